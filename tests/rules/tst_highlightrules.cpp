// Highlight rules: reading the file, how a rule set shows a line, and the
// counts and searches the history uses.

#include "display/FileWatch.h"
#include "record/HighlightRules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace highlight;

namespace {

// Takes highlight rules from TOML text to the looks, counts and files made from them. Rules come
// from RuleSet::parse() or from small builder functions, and describe() flattens rules and spans
// to strings, so that one comparison covers many fields and a failure prints them. Tables of cases
// drive the parsing, colour and matching tests, while the counting and searching tests share one
// constant list of lines read through a callback. The file tests work in temporary directories,
// and the default path test changes the process environment, which guards put back afterwards. No
// test needs another to have run first.
const Colour kRed = Colour::ansi(1);
const Colour kGreen = Colour::ansi(2);
const Colour kYellow = Colour::ansi(3);
const Colour kBlue = Colour::ansi(4);
const Colour kWhite = Colour::ansi(7);

// Name, case option and file position keep Rule's own defaults. A nullopt colour means the rule
// does not set it, which leaves that colour open to other rules.
Rule lineRule(std::string pattern, std::optional<Colour> fg, std::optional<Colour> bg = std::nullopt, bool bold = false)
{
    Rule r;
    r.pattern = std::move(pattern);
    r.foreground = fg;
    r.background = bg;
    r.bold = bold;
    r.scope = Scope::Line;
    return r;
}

// Built on lineRule() so that both kinds share their defaults and differ in scope alone.
Rule matchRule(std::string pattern, std::optional<Colour> fg, std::optional<Colour> bg = std::nullopt, bool bold = false)
{
    Rule r = lineRule(std::move(pattern), fg, bg, bold);
    r.scope = Scope::Match;
    return r;
}

// Takes a copy and hands it back, so it can wrap either builder inside a list of rules.
Rule ignoringCase(Rule r)
{
    r.caseSensitive = false;
    return r;
}

// An unset colour is written as "-", and " bad" is added when the pattern does not apply. An
// expected string without " bad" therefore also asserts that the pattern compiled. A field left
// out here, such as notify, is not compared by the tests that rely on this text.
std::string describe(const Rule &r)
{
    return "name=" + r.name + " pattern=" + r.pattern + " case=" + (r.caseSensitive ? "1" : "0")
        + " fg=" + (r.foreground ? r.foreground->text() : "-") + " bg=" + (r.background ? r.background->text() : "-")
        + " bold=" + (r.bold ? "1" : "0") + " scope=" + (r.scope == Scope::Match ? "match" : "line")
        + " at=" + std::to_string(r.line) + ":" + std::to_string(r.column) + (r.applies() ? "" : " bad");
}

// The range is half-open: [20,23) covers bytes 20, 21 and 22. The rule number is an index into the
// rule set's list.
std::string describe(const Span &s)
{
    return "[" + std::to_string(s.begin) + "," + std::to_string(s.end) + ") fg=" + (s.foreground ? s.foreground->text() : "-")
        + " bg=" + (s.background ? s.background->text() : "-") + " bold=" + (s.bold ? "1" : "0")
        + " rule=" + std::to_string(s.rule);
}

// --- Parsing ----------------------------------------------------------------

struct ParseCase {
    // Names the case in a failure's trace.
    const char *what;
    const char *text;
    // Accepted: the rules as describe() writes them. Rejected: the errors'
    // places and a part of each message.
    std::vector<std::string> rules;
    // Line and column count from 1. Says is a part of the message, so the rest of the wording may
    // change without touching the table.
    struct Error {
        int line;
        int column;
        const char *says;
    };
    // When this is not empty, the case expects no rules at all and its rules list is not looked
    // at.
    std::vector<Error> errors;
};

// A rule's place is where its pattern's value starts, quote included: "pattern = " takes ten
// columns, so the value stands at column 11, or at 13 when the line is indented by two. Errors
// about a key stand at the key, those about a value at the value, and those about something absent
// at the table's header. Literals such as "\xc3\x9c" "berlauf" are split because a hex escape
// would otherwise swallow the letters b and e as further digits.
const ParseCase kParseCases[] = {
    {"an empty file", "", {}, {}},
    {"comments and the format alone", "# mine\nformat = 1\n", {}, {}},
    {"every key",
     "format = 1\n"
     "[[rule]]\n"
     "name = \"I2C failures\"\n"
     "pattern = 'nak|timeout'\n"
     "ignore_case = true\n"
     "foreground = \"bright-white\"\n"
     "background = \"#C00000\"\n"
     "bold = true\n"
     "scope = \"match\"\n",
     {"name=I2C failures pattern=nak|timeout case=0 fg=bright-white bg=#c00000 bold=1 scope=match at=4:11"},
     {}},
    {"defaults: case-sensitive whole line, no colour; order kept; names in any case",
     "[[rule]]\npattern = \"b\"\n[[rule]]\npattern = \"a\"\nforeground = \"Bright-Red\"\n",
     {"name= pattern=b case=1 fg=- bg=- bold=0 scope=line at=2:11",
      "name= pattern=a case=1 fg=bright-red bg=- bold=0 scope=line at=4:11"},
     {}},
    {"a bad pattern marks its rule only",
     "[[rule]]\npattern = 'a(b'\nforeground = \"red\"\n[[rule]]\n  pattern = ''\n[[rule]]\npattern = 'ok'\n",
     {"name= pattern=a(b case=1 fg=red bg=- bold=0 scope=line at=2:11 bad",
      "name= pattern= case=1 fg=- bg=- bold=0 scope=line at=5:13 bad",
      "name= pattern=ok case=1 fg=- bg=- bold=0 scope=line at=7:11"},
     {}},

    // toml++'s own errors: at the line feed that ends the string, at the
    // value of the key given again.
    {"TOML syntax: an unterminated string", "[[rule]]\npattern = \"abc\n", {}, {{2, 15, "string"}}},
    {"TOML syntax: a key twice", "[[rule]]\npattern = 'a'\npattern = 'b'\n", {}, {{3, 11, "pattern"}}},
    {"an unknown key at the top", "format = 1\ncolour = \"red\"\n", {}, {{2, 1, "unknown key colour"}}},
    {"an unknown key in a rule, a bad colour and a bad scope, in the file's order",
     "[[rule]]\npattern = 'x'\nscope = \"word\"\nforground = \"red\"\nbackground = \"orange\"\n",
     {},
     {{3, 9, "scope"}, {4, 1, "unknown key forground"}, {5, 14, "unknown colour \"orange\""}}},
    {"a rule without a pattern", "[[rule]]\nname = 'x'\n\n[[rule]]\nbold = true\n", {}, {{1, 1, "needs a pattern"}, {4, 1, "needs a pattern"}}},
    {"values of the wrong type",
     "[[rule]]\npattern = 5\nbold = \"yes\"\nforeground = 1\n",
     {},
     {{2, 11, "pattern must be a string"}, {3, 8, "bold must be true or false"}, {4, 14, "foreground must be a string"}}},
    {"a colour that is almost hex", "[[rule]]\npattern = 'x'\nforeground = \"#12345g\"\n", {}, {{3, 14, "unknown colour"}}},
    {"rule is not a list of tables", "rule = 3\n", {}, {{1, 8, "[[rule]]"}}},
    {"[rule] instead of [[rule]]", "[rule]\npattern = 'x'\n", {}, {{1, 1, "[[rule]]"}}},
    {"non-ASCII text in comments and strings",
     "# \xc3\x9c" "berlauf\n[[rule]]\nname = \"\xc3\x9c" "berlauf \xe3\x80\x82\"\npattern = '\xc3\xa9+'\n",
     {"name=\xc3\x9c" "berlauf \xe3\x80\x82 pattern=\xc3\xa9+ case=1 fg=- bg=- bold=0 scope=line at=4:11"},
     {}},
    // Characters that toml++ 3.3 asks a question about that it marks
    // unreachable (display/Toml.h mends it): read as any other.
    {"a non-ASCII character outside a string", "[[rule]]\npattern = 'x' \xc3\xa9\n", {}, {{2, 15, "saw '\xc3\xa9'"}}},
    {"one after a line-ending backslash in a multi-line string",
     "[[rule]]\npattern = 'x'\nname = \"\"\"a \\\n  \xe3\x80\x82\"\"\"\n",
     {"name=a \xe3\x80\x82 pattern=x case=1 fg=- bg=- bold=0 scope=line at=2:11"},
     {}},
    {"an earlier error of the reader's", "x = = 1\n\xc3\xa9\n", {}, {{1, 5, "value"}}},
    {"a newer format is the one error", "format = 2\n[[rule]]\npattern = 'x'\nunderline = true\n", {}, {{1, 10, "format 2"}}},
};

TEST(HighlightRulesParse, Table)
{
    for (const ParseCase &c : kParseCases) {
        SCOPED_TRACE(c.what);
        const ParseResult result = RuleSet::parse(c.text);
        // The loop below indexes both lists, so unequal sizes must end the test here. The message
        // checks for an empty list because a missing error fails this line too.
        ASSERT_EQ(result.errors.size(), c.errors.size()) << (result.errors.empty() ? "" : result.errors[0].text());
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            EXPECT_EQ(result.errors[i].line, c.errors[i].line) << result.errors[i].text();
            EXPECT_EQ(result.errors[i].column, c.errors[i].column) << result.errors[i].text();
            EXPECT_NE(result.errors[i].message.find(c.errors[i].says), std::string::npos) << result.errors[i].text();
        }
        if (!c.errors.empty()) {
            // One error withholds the whole file's rules, also the good ones: the format 2 case
            // holds a valid pattern 'x' and still yields nothing.
            EXPECT_TRUE(result.rules.empty());
            continue;
        }
        std::vector<std::string> got;
        for (const Rule &r : result.rules.rules())
            got.push_back(describe(r));
        // Comparing whole lists checks the number of rules and their order along with their
        // fields.
        EXPECT_EQ(got, c.rules);
    }
}

// A pattern that does not compile is the rule's own error, not the file's: ok() stays true, the
// rule is kept with its message, and hasErrors() reports it.
TEST(HighlightRulesParse, BadPatternSaysWhy)
{
    const ParseResult result = RuleSet::parse("[[rule]]\npattern = 'a(b'\n");
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.rules.hasErrors());
    EXPECT_NE(result.rules.rules()[0].error.find("missing )"), std::string::npos) << result.rules.rules()[0].error;
    // The line is the pattern's very text, so this would fail if a bad pattern were searched for
    // as plain text instead.
    EXPECT_TRUE(result.rules.match("a(b").plain());
}

TEST(HighlightRulesParse, SavedTextReadsBackTheSameRules)
{
    // The text is hard to quote: the apostrophe rules out a single-quoted TOML string, and the
    // backslash, the tab and the double quotes call for escapes in a double-quoted one.
    Rule named = matchRule("it's \\d+\t\"q\"", Colour::rgb(0x1e, 0x90, 0xff), kWhite, true);
    named.name = "quote ' and \"";
    // The third pattern does not compile, yet saving has to keep it, or a user's unfinished rule
    // would be lost.
    const RuleSet rules({named, ignoringCase(lineRule("NAK", std::nullopt, kRed)), lineRule("a(b", kGreen)});
    const ParseResult again = RuleSet::parse(rules.toToml());
    // The streamed part is evaluated on failure alone, when there is an error to index.
    ASSERT_TRUE(again.ok()) << again.errors[0].text() << "\n" << rules.toToml();
    ASSERT_EQ(again.rules.size(), rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        Rule want = rules.rules()[i];
        // Rules built in code have no place in a file, so the copy takes over the place that was
        // read back; the remaining fields must then agree by themselves.
        want.line = again.rules.rules()[i].line;
        want.column = again.rules.rules()[i].column;
        EXPECT_EQ(describe(again.rules.rules()[i]), describe(want));
    }
}

TEST(HighlightRulesParse, TheDocumentedExample)
{
    // Reads the document from the source tree, so the tree must be present when the test runs.
    std::ifstream in(std::string(GLINTWATCH_SOURCE_DIR) + "/docs/highlight-rules.md");
    ASSERT_TRUE(in);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Finds the first toml block of the document. The rules example has to stay ahead of other
    // toml blocks, or this test reads the wrong one.
    const std::size_t begin = doc.find("```toml\n");
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = doc.find("```", begin + 8);
    // The opening fence with its line feed is 8 characters long, so the example starts at begin +
    // 8 and its length is what remains up to the closing fence.
    const ParseResult result = RuleSet::parse(doc.substr(begin + 8, end - begin - 8));
    ASSERT_TRUE(result.ok()) << result.errors[0].text();
    ASSERT_EQ(result.rules.size(), 4U);
    EXPECT_FALSE(result.rules.hasErrors());
    // This line must be decided by the example's first rule, so reordering the rules in the
    // document can break the check below.
    const LineLook look = result.rules.match("VR_GetReadI2C: I2C_TRANS_8ADR 0x51 nak");
    EXPECT_EQ(look.lineRule, 0);
    EXPECT_EQ(look.spans.size(), 2U); // VR_GetReadI2C and 0x51
}

TEST(HighlightRulesColour, Names)
{
    // Names are read in any case, and bright colours are the plain ones plus 8. The refused inputs
    // are near misses: a missing hyphen, three or seven hex digits, a trailing space.
    const struct {
        const char *text;
        std::optional<Colour> colour;
    } cases[] = {
        {"black", Colour::ansi(0)},          {"WHITE", Colour::ansi(7)},     {"bright-black", Colour::ansi(8)},
        {"bright-white", Colour::ansi(15)}, {"#00ff7F", Colour::rgb(0, 255, 127)},
        {"", std::nullopt},                  {"brightred", std::nullopt},    {"#fff", std::nullopt},
        {"#0000000", std::nullopt},          {"red ", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Colour::parse(c.text), c.colour);
        if (c.colour) {
            // The colour must survive the round trip, not its spelling: "WHITE" may be written
            // back in another case.
            EXPECT_EQ(Colour::parse(c.colour->text()), c.colour);
        }
    }
    // Red takes the highest of the three bytes and blue the lowest.
    EXPECT_EQ(Colour::rgb(0x12, 0x34, 0x56).toRgb(), 0x123456U);
}

// --- Matching ---------------------------------------------------------------

struct MatchCase {
    const char *what;
    std::vector<Rule> rules;
    std::string line;
    // Index of the line rule that decides the whole line's look, or -1 when none matches.
    int lineRule;
    std::optional<Colour> fg;
    std::optional<Colour> bg;
    bool bold;
    // Spans are in order and do not overlap. Each carries the lowest index among the match rules
    // that cover it, even where a later rule supplied the colour.
    std::vector<Span> spans;
};

const std::vector<MatchCase> &matchCases()
{
    // Overlapping matches are cut where the set of covering rules changes. In "0x51 nak", rule 0
    // covers [5,8) and rule 1 covers [0,6), which gives [0,5) from rule 1 alone, [5,6) with red
    // from rule 1 on white from rule 0, and [6,8) from rule 0 alone. In "abxxcx", x* also matches
    // emptily at 0, and such matches must leave no span behind.
    static const std::vector<MatchCase> cases = {
        {"no rules", {}, "I2C_TRANS_8ADR 0x51 nak", -1, {}, {}, false, {}},
        {"the first line rule that matches decides",
         {lineRule("timeout", kYellow), lineRule("nak", kRed, std::nullopt, true), lineRule("I2C", kGreen, kWhite)},
         "VR_GetReadI2C: I2C_TRANS_8ADR 0x51 nak",
         1, kRed, {}, true, {}},
        {"a later line rule when the first does not match",
         {lineRule("nak", kRed), lineRule("I2C", kGreen, kWhite)},
         "VR_SetWriteI2C: I2C_TRANS_8ADR 0x50 no error",
         1, kGreen, kWhite, false, {}},
        {"a rule with a bad pattern is skipped",
         {lineRule("I2C(", kRed), lineRule("I2C", kGreen)},
         "I2C( I2C",
         1, kGreen, {}, false, {}},
        {"case: a case-sensitive rule misses, an ignore-case one matches",
         {lineRule("NAK", kRed), ignoringCase(lineRule("NAK", kYellow))},
         "0x51 nak",
         1, kYellow, {}, false, {}},
        {"a match rule colours every match, not the line",
         {matchRule("0x[0-9A-F]+", kYellow)},
         "I2C_TRANS_8ADR 0x50 0x51",
         -1, {}, {}, false, {{15, 19, kYellow, {}, false, 0}, {20, 24, kYellow, {}, false, 0}}},
        {"match rules stack: each colour from the first rule that sets it, bold from any",
         {matchRule("0x[0-9A-F]+", kYellow), matchRule("0x5", kRed, kBlue, true)},
         "VR_SetWriteIoPorts: 0x5A",
         -1, {}, {}, false, {{20, 23, kYellow, kBlue, true, 0}, {23, 24, kYellow, {}, false, 0}}},
        {"a later rule fills in where an earlier one covers part",
         {matchRule("nak", std::nullopt, kWhite), matchRule("0x51 n", kRed)},
         "0x51 nak",
         -1, {}, {}, false, {{0, 5, kRed, {}, false, 1}, {5, 6, kRed, kWhite, false, 0}, {6, 8, {}, kWhite, false, 0}}},
        {"line and match rules together",
         {matchRule("0x[0-9A-F]+", kYellow), lineRule("timeout", std::nullopt, kRed)},
         "I2C_TRANS_16ADR 0xA0 timeout",
         1, {}, kRed, false, {{16, 20, kYellow, {}, false, 0}}},
        {"empty matches colour nothing; adjacent matches of a rule join",
         {matchRule("x*", kRed)},
         "abxxcx",
         -1, {}, {}, false, {{2, 4, kRed, {}, false, 0}, {5, 6, kRed, {}, false, 0}}},
        {"^ anchors at the line's start only, also after a match",
         {matchRule("^a", kRed)},
         "aaa",
         -1, {}, {}, false, {{0, 1, kRed, {}, false, 0}}},
        {"a case-insensitive match rule",
         {ignoringCase(matchRule("busy", kRed))},
         "BUSY busy Busy",
         -1, {}, {}, false, {{0, 4, kRed, {}, false, 0}, {5, 9, kRed, {}, false, 0}, {10, 14, kRed, {}, false, 0}}},
        {"any byte is a character: . matches 0xFF and a line feed",
         {matchRule("a.b", kRed)},
         std::string("a\xff" "b a\nb"),
         -1, {}, {}, false, {{0, 3, kRed, {}, false, 0}, {4, 7, kRed, {}, false, 0}}},
    };
    return cases;
}

TEST(HighlightRulesMatch, Table)
{
    for (const MatchCase &c : matchCases()) {
        SCOPED_TRACE(c.what);
        const RuleSet rules(c.rules);
        const LineLook look = rules.match(c.line);
        EXPECT_EQ(look.lineRule, c.lineRule);
        EXPECT_EQ(look.foreground, c.fg);
        EXPECT_EQ(look.background, c.bg);
        EXPECT_EQ(look.bold, c.bold);
        // Joining the spans into one text shows a missing, extra or differing span in a single
        // comparison, with no size check needed before indexing.
        std::string got;
        std::string want;
        for (const Span &s : look.spans)
            got += describe(s) + "\n";
        for (const Span &s : c.spans)
            want += describe(s) + "\n";
        EXPECT_EQ(got, want);
    }
}

TEST(HighlightRulesMatch, ManyRulesAgreeWithEachRuleAlone)
{
    // 60 rules in one automaton: which rules match must be exactly what each
    // pattern says on its own.
    std::vector<Rule> list;
    for (int i = 0; i < 60; ++i) {
        // Mixes case-sensitive line rules with case-insensitive match rules. The trailing ? makes
        // the last digit optional: i2c_trans_8? finds any i2c_trans_, while i2c_trans_12? needs
        // the 1 and so finds i2c_trans_16adr but not I2C_TRANS_8ADR.
        Rule r = lineRule("0x" + std::to_string(i % 10) + "[0-9A-F]", kRed);
        if (i % 3 == 0)
            r = ignoringCase(matchRule("i2c_trans_" + std::to_string(i % 16) + "?", kGreen));
        // A bad pattern in the middle must not shift the indices of the rules after it.
        if (i == 7)
            r.pattern = "(";
        list.push_back(r);
    }
    const RuleSet rules(list);
    const std::string lines[] = {"I2C_TRANS_8ADR 0x51 nak", "VR_SetProperty: 0x0A", "", "i2c_trans_16adr 0x7A", "0x7 0x70"};
    std::vector<int> which;
    for (const std::string &line : lines) {
        SCOPED_TRACE(line);
        // The same vector serves all the lines, so the call has to replace its contents; results
        // left from the line before would show at the empty line.
        rules.matchingRules(line, &which);
        std::vector<int> alone;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            if (rules.matches(i, line))
                alone.push_back(static_cast<int>(i));
        }
        // The indices must also come in ascending order, since the list built one by one does.
        EXPECT_EQ(which, alone);
    }
}

// --- Counts and searches ------------------------------------------------

const std::vector<std::string> kHistory = {
    "VR_SetProperty: 0x0A",
    "I2C_TRANS_8ADR 0x51 nak",
    "VR_GetReadIoPorts: 0x3C",
    "I2C_TRANS_16ADR 0xA0 timeout",
    "I2C_TRANS_8ADR 0x50 NAK",
    "VR_GetVersion: 1.4.2",
};

// The view points into kHistory, which outlives the tests. The index is not checked, so callers
// must stay below the count they are given.
std::string_view historyAt(std::size_t i)
{
    return kHistory[i];
}

TEST(HighlightRulesHistory, CountsPerRule)
{
    const RuleSet rules({lineRule("I2C", kRed), ignoringCase(matchRule("nak", kRed)), lineRule("nak", kRed),
                         lineRule("(", kRed), lineRule("nothing", kRed)});
    const std::vector<std::size_t> counts = countMatchingLines(rules, kHistory.size(), historyAt);
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 2, 1, 0, 0}));
    // The one-rule overload has to agree with the count over all rules.
    for (std::size_t i = 0; i < rules.size(); ++i)
        EXPECT_EQ(countMatchingLines(rules, i, kHistory.size(), historyAt), counts[i]) << i;
    // An index past the last rule gives 0 instead of reading beyond the list.
    EXPECT_EQ(countMatchingLines(rules, 99, kHistory.size(), historyAt), 0U);
}

TEST(HighlightRulesHistory, RecountAfterAChangeEqualsAFullCount)
{
    const std::vector<Rule> base = {lineRule("I2C", kRed), matchRule("nak", kRed), lineRule("0x5", kRed)};
    const RuleSet before(base);
    // These counts are 3, 1 and 2 for I2C, nak and 0x5.
    const std::vector<std::size_t> beforeCounts = countMatchingLines(before, kHistory.size(), historyAt);

    std::vector<std::vector<Rule>> changes;
    changes.push_back(base);
    changes.back()[1].foreground = kBlue; // colours only
    changes.push_back(base);
    changes.back()[1].pattern = "NAK"; // a pattern
    changes.push_back(base);
    changes.back()[1].caseSensitive = false; // the case option
    // The counts must follow their rules: the right answer is 2, 3, 1, and carrying them over by
    // index would give 3, 1, 2.
    changes.push_back({base[2], base[0], base[1]}); // moved
    changes.push_back({base[0], lineRule("0x", kRed), base[1], base[2]}); // one added
    // With nak gone, the count at index 1 has to be the 2 of 0x5, not the 1 that stood there
    // before.
    changes.push_back({base[0], base[2]}); // one removed
    changes.push_back(base);
    changes.back()[0].pattern = "I2C("; // made bad
    for (std::size_t k = 0; k < changes.size(); ++k) {
        SCOPED_TRACE(k);
        const RuleSet after(changes[k]);
        // Compares results alone; how many lines the recount reads is not checked.
        EXPECT_EQ(recountMatchingLines(before, beforeCounts, after, kHistory.size(), historyAt),
                  countMatchingLines(after, kHistory.size(), historyAt));
    }
}

TEST(HighlightRulesHistory, NextAndPreviousMatch)
{
    const RuleSet rules({ignoringCase(lineRule("nak", kRed)), lineRule("(", kRed)});
    const std::size_t n = kHistory.size();
    // The matching lines are 1 and 4. The start itself is searched, so going on from a match means
    // starting one past it, as the search from 2 does.
    EXPECT_EQ(nextMatch(rules, 0, 0, n, historyAt), 1U);
    EXPECT_EQ(nextMatch(rules, 0, 1, n, historyAt), 1U);
    EXPECT_EQ(nextMatch(rules, 0, 2, n, historyAt), 4U);
    EXPECT_EQ(nextMatch(rules, 0, 5, n, historyAt), std::nullopt);
    EXPECT_EQ(nextMatch(rules, 0, 2, 4, historyAt), std::nullopt); // count bounds the search
    EXPECT_EQ(previousMatch(rules, 0, n, historyAt), 4U);
    EXPECT_EQ(previousMatch(rules, 0, 4, historyAt), 1U);
    EXPECT_EQ(previousMatch(rules, 0, 1, historyAt), std::nullopt);
    EXPECT_EQ(previousMatch(rules, 0, 0, historyAt), std::nullopt);
    // A rule with a bad pattern, or none at that index, finds nothing.
    EXPECT_EQ(nextMatch(rules, 1, 0, n, historyAt), std::nullopt);
    EXPECT_EQ(previousMatch(rules, 5, n, historyAt), std::nullopt);
}

// --- Files ------------------------------------------------------------------

#ifndef _WIN32
class EnvironmentGuard {
public:
    // Copies the value, because the pointer from getenv() may not stay valid once the variable is
    // set again.
    explicit EnvironmentGuard(const char *name) : m_name(name)
    {
        if (const char *v = std::getenv(name))
            m_value = v;
    }
    // Runs however the test is left. A variable that was set but empty comes back empty, and one
    // that was not set is removed again.
    ~EnvironmentGuard()
    {
        if (m_value)
            setenv(m_name, m_value->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    // Not copied, so the name must outlive the guard; the literals used here do.
    const char *m_name;
    // Empty when the variable was not set, which is distinct from holding an empty string.
    std::optional<std::string> m_value;
};

TEST(HighlightRulesFiles, DefaultPath)
{
    // Both guards stand before the loop, so the variables are put back once, after the last case.
    // The environment belongs to the whole process, so nothing else in it should read these
    // variables meanwhile.
    const EnvironmentGuard xdg("XDG_CONFIG_HOME");
    const EnvironmentGuard home("HOME");
    const struct {
        const char *xdg;
        const char *home;
        const char *path;
    } cases[] = {
        {"/cfg", "/home/u", "/cfg/glintwatch/highlight-rules.toml"},
        {nullptr, "/home/u", "/home/u/.config/glintwatch/highlight-rules.toml"},
        {"", "/home/u", "/home/u/.config/glintwatch/highlight-rules.toml"},
        {"relative/cfg", "/home/u", "/home/u/.config/glintwatch/highlight-rules.toml"},
        {nullptr, nullptr, ""},
    };
    // Each pass sets or removes both variables, so no case inherits a value from the one before.
    // An XDG_CONFIG_HOME that is empty or relative counts as not set and HOME decides; with
    // neither usable the path is empty.
    for (const auto &c : cases) {
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        EXPECT_EQ(defaultRulesPath().string(), c.path);
    }
}
#endif

TEST(HighlightRulesFiles, SaveLoadAndWatch)
{
    // The clock's ticks in the name keep runs apart. The directory is not created here.
    const auto dir = std::filesystem::temp_directory_path()
        / ("glintwatch-rules-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Neither level exists yet, so the save further down has to create both.
    const auto path = dir / "nested" / "highlight-rules.toml";

    // The watch starts before the file exists, and absence is its starting state: the first
    // question answers no change.
    FileWatch watch(path.string());
    EXPECT_FALSE(watch.changed());
    // A missing file is no error: it reads as an empty rule set, and exists tells it apart from an
    // empty file.
    const LoadResult missing = loadRulesFile(path);
    EXPECT_FALSE(missing.exists);
    EXPECT_TRUE(missing.parse.ok());
    EXPECT_TRUE(missing.parse.rules.empty());

    const RuleSet rules({matchRule("nak", kRed, std::nullopt, true), lineRule("timeout", std::nullopt, kYellow)});
    std::string error;
    ASSERT_TRUE(saveRulesFile(path, rules, &error)) << error;
    EXPECT_TRUE(watch.changed());
    // Asking takes the new state as seen, so one save is reported once.
    EXPECT_FALSE(watch.changed());
    const LoadResult loaded = loadRulesFile(path);
    EXPECT_TRUE(loaded.exists);
    ASSERT_TRUE(loaded.parse.ok());
    // Compares the written form, since the loaded rules carry places in the file that the built
    // ones lack.
    EXPECT_EQ(loaded.parse.rules.toToml(), rules.toToml());
    // A finished save must leave nothing behind under the .part name.
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));

    {
        // The inner block closes the stream, so the text is on disk before the watch and the load
        // look at it.
        std::ofstream out(path, std::ios::app);
        out << "[[rule]]\npattern = 'x\n";
    }
    EXPECT_TRUE(watch.changed());
    const LoadResult broken = loadRulesFile(path);
    ASSERT_EQ(broken.parse.errors.size(), 1U);
    EXPECT_EQ(broken.parse.errors[0].line, 15);

    std::filesystem::remove_all(dir);
    // The file's disappearance counts as a change too.
    EXPECT_TRUE(watch.changed());
}

} // namespace

// Whatever stands under the rules file's name gives an error that says what
// it is: no throw, no wait on a FIFO, no reading /dev/zero to the end.
TEST(HighlightRulesFiles, NotARulesFile)
{
    const auto dir = std::filesystem::temp_directory_path()
        / ("glintwatch-notrules-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Creates the test's directory and, inside it, a directory that bears a rules file's name.
    std::filesystem::create_directories(dir / "folder.toml");
    {
        std::ofstream big(dir / "big.toml", std::ios::binary);
        // The line feed takes the file one byte over the limit. The # signs make it a valid TOML
        // comment, so size is the one reason to refuse it; binary mode keeps the line feed a
        // single byte on each platform.
        big << std::string(kMaxRulesFileSize, '#') << "\n";
    }
    struct Case {
        std::filesystem::path path;
        // The end of the expected message, after the path and a colon.
        const char *why;
    };
    std::vector<Case> cases = {
        {dir / "folder.toml", "is a directory"},
        {dir / "big.toml", "is larger than 1 MiB"},
    };
#if !defined(_WIN32)
    // Nothing ever writes to this FIFO, so opening it for reading in the ordinary way would block.
    ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    cases.push_back({dir / "fifo.toml", "is not a regular file"});
    cases.push_back({"/dev/zero", "is not a regular file"});
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.string());
        const LoadResult loaded = loadRulesFile(c.path);
        // Something does stand at the path, which sets this apart from a missing file: there is an
        // error to show as well as no rules.
        EXPECT_TRUE(loaded.exists);
        EXPECT_TRUE(loaded.parse.rules.empty());
        ASSERT_EQ(loaded.parse.errors.size(), 1U);
        // Compares the whole text. An error about the file itself has no line and column in front,
        // unlike one about its contents.
        EXPECT_EQ(loaded.parse.errors[0].text(), "cannot read " + c.path.string() + ": " + c.why);
    }
    std::filesystem::remove_all(dir);
}
