// Highlighted lines on a terminal: only the program's own escape sequences,
// the firmware's bytes always as control pictures, and when colour is on.

#include "record/AnsiRender.h"

#include "display/ControlPictures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using namespace highlight;

namespace {

// The text without the SGR sequences that rendering writes (ESC [ digits and
// semicolons m); any other ESC stays.
std::string withoutSgr(const std::string &text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            // The cast is needed because isdigit is undefined for negative values, which bytes
            // from 0x80 up become where char is signed.
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';'))
                ++j;
            // Only a sequence that ends in m is dropped. For ESC [2J the scan stops at the J, so
            // the ESC is copied like any other byte and the walk goes on from the bracket.
            if (j < text.size() && text[j] == 'm') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// Builds a rule in one expression for the tables below; a colour left as nullopt stays unset, so
// the rule does not touch that side.
Rule rule(Scope scope, std::string pattern, std::optional<Colour> fg, std::optional<Colour> bg = std::nullopt, bool bold = false)
{
    Rule r;
    r.pattern = std::move(pattern);
    r.scope = scope;
    r.foreground = fg;
    r.background = bg;
    r.bold = bold;
    return r;
}

const Colour kRed = Colour::ansi(1);
const Colour kBlue = Colour::ansi(4);

TEST(AnsiRender, Table)
{
    const std::string esc = "\x1b";
    // Each expected sequence starts with 0, so it resets whatever came before and states its full
    // look: bold, then foreground, then background. Colours 0 to 7 count from 30 or 40, and 8 to
    // 15 from 90 or 100: 11 as a foreground gives 93, and 12 as a background gives 104.
    const struct {
        const char *what;
        std::vector<Rule> rules;
        std::string line;
        std::string terminal;
    } cases[] = {
        {"no rule: the control pictures alone", {}, esc + "[31mred\x07", "\xe2\x90\x9b[31mred\xe2\x90\x87"},
        {"a line rule: the line in its colour, reset at the end",
         {rule(Scope::Line, "nak", kRed)},
         "0x51 nak",
         esc + "[0;31m0x51 nak" + esc + "[0m"},
        {"the firmware's ESC in a coloured line is its picture",
         {rule(Scope::Line, "nak", std::nullopt, kBlue, true)},
         esc + "[2Jnak",
         esc + "[0;1;44m\xe2\x90\x9b[2Jnak" + esc + "[0m"},
        {"a match over the line's colours: its own colour on the line's background",
         {rule(Scope::Match, "nak", kRed), rule(Scope::Line, "0x", std::nullopt, kBlue)},
         "0x51 nak!",
         esc + "[0;44m0x51 " + esc + "[0;31;44mnak" + esc + "[0;44m!" + esc + "[0m"},
        {"a match on a plain line: back to plain after it",
         {rule(Scope::Match, "0x[0-9A-F]+", Colour::ansi(11))},
         "read 0x3C\tok",
         "read " + esc + "[0;93m0x3C" + esc + "[0m\xe2\x90\x89ok"},
        {"rgb and bright background colours",
         {rule(Scope::Match, "b", Colour::rgb(255, 128, 0), Colour::ansi(12))},
         "abc",
         "a" + esc + "[0;38;2;255;128;0;104mb" + esc + "[0mc"},
        {"a match's edge inside a UTF-8 character moves to its start",
         {rule(Scope::Match, "\xa9!", kRed)},
         "\xc3\xa9!",
         esc + "[0;31m\xc3\xa9!" + esc + "[0m"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RuleSet rules(c.rules);
        const std::string out = ansiLine(c.line, rules.match(c.line));
        EXPECT_EQ(out, c.terminal);
        // Holds for each row whatever its colours: highlighting may add sequences but must not
        // change, drop or reorder the text.
        EXPECT_EQ(withoutSgr(out), controlPictures(c.line));
    }
}

TEST(AnsiRender, OnlyOwnSequencesWhateverTheBytes)
{
    // Every byte value in a line, with overlapping match rules and a line
    // rule: taking out the sequences rendering writes leaves exactly the
    // control pictures, and so no ESC of the line's.
    std::string line;
    // The counter is an int because an 8-bit one could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b)
        line += static_cast<char>(b);
    // Adds whole characters of three and four bytes for a match to cut into, and ends with a lead
    // byte whose second byte never comes.
    line += "\xe2\x82\xac\xf0\x9f\x98\x80 trailing \xc3";
    // The first two patterns share the range 0x1b to 0x40, so both rules want some of the same
    // bytes. The line rule matches because the line holds an ESC.
    const RuleSet rules({rule(Scope::Match, "[\\x00-\\x40]+", kRed), rule(Scope::Match, "[\\x1b-\\xa0]{3}", std::nullopt, kBlue, true),
                         rule(Scope::Match, "\\x82|\\x98", Colour::rgb(1, 2, 3)), rule(Scope::Line, "\\x1b", Colour::ansi(10))});
    const LineLook look = rules.match(line);
    // Without spans the checks below would pass with no match ever drawn, so the test stops here
    // if there are none.
    ASSERT_FALSE(look.spans.empty());
    const std::string out = ansiLine(line, look);
    const std::string plain = withoutSgr(out);
    EXPECT_EQ(plain, controlPictures(line));
    // Needed beside the comparison above, which would also hold if both sides let an ESC through.
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    // The line rule colours up to the last byte, so the output has to end with the four bytes of
    // the reset.
    EXPECT_EQ(out.substr(out.size() - 4), "\x1b[0m");
}

TEST(AnsiRender, WhenToColour)
{
    // Auto needs a terminal and a noColor that is null or empty; "1" turns colour off. Always and
    // Never win over both: Always colours even without a terminal, and with "1" set.
    const struct {
        ColourMode mode;
        bool terminal;
        const char *noColor;
        bool colour;
    } cases[] = {
        {ColourMode::Auto, true, nullptr, true},    {ColourMode::Auto, true, "", true},
        {ColourMode::Auto, true, "1", false},       {ColourMode::Auto, false, nullptr, false},
        {ColourMode::Always, false, nullptr, true}, {ColourMode::Always, true, "1", true},
        {ColourMode::Never, true, nullptr, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(useColour(c.mode, c.terminal, c.noColor), c.colour)
            << static_cast<int>(c.mode) << " " << c.terminal << " " << (c.noColor ? c.noColor : "(unset)");
    EXPECT_EQ(colourModeNamed("auto"), ColourMode::Auto);
    EXPECT_EQ(colourModeNamed("always"), ColourMode::Always);
    EXPECT_EQ(colourModeNamed("never"), ColourMode::Never);
    // A name that is not a mode gives no value rather than falling back to Auto, so the caller can
    // tell a wrong word from a choice.
    EXPECT_EQ(colourModeNamed("yes"), std::nullopt);
    EXPECT_EQ(colourModeNamed(""), std::nullopt);
}

} // namespace
