// Writing a rules file back: the user's text kept wherever the rules did not
// change, and the one writer of TOML strings.

#include "record/HighlightRulesWrite.h"

#include "display/Toml.h"
#include "display/TomlWrite.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace highlight;

namespace {

// The text that many of the merge cases start from: patterns in single and in double quotes, a
// comment behind a value, a key commented out, and a section comment between blank lines. It
// equals kHead + kFirst + a line feed + kSecond + kValues + kThird, so a change here needs the
// same change in those pieces, or the cases that put the file together from them fail.
const char kLab[] = "# The lab's highlight rules\n"
                    "format = 1\n"
                    "\n"
                    "# Our lab: keep this rule on top!\n"
                    "[[rule]]\n"
                    "name = \"I2C failures\"\n"
                    "pattern = 'nak|timeout'   # the bus's own words\n"
                    "ignore_case = true\n"
                    "background = \"#a00000\"\n"
                    "foreground = \"bright-white\"\n"
                    "\n"
                    "[[rule]]\n"
                    "pattern = \"^Error - \"\n"
                    "foreground = \"#b00000\"\n"
                    "# bold = true\n"
                    "\n"
                    "# --- values ---\n"
                    "\n"
                    "# hex bytes\n"
                    "[[rule]]\n"
                    "pattern = '0x[0-9A-F]{2}'\n"
                    "foreground = \"#7a5200\"\n"
                    "scope = \"match\"\n";

// The three rules of kLab, each as a text of its own.
const char kFirst[] = "# Our lab: keep this rule on top!\n"
                      "[[rule]]\n"
                      "name = \"I2C failures\"\n"
                      "pattern = 'nak|timeout'   # the bus's own words\n"
                      "ignore_case = true\n"
                      "background = \"#a00000\"\n"
                      "foreground = \"bright-white\"\n";
// The commented-out key belongs to this rule because no blank line parts it from the values. It
// travels with the rule, and keys added to the rule go above it.
const char kSecond[] = "[[rule]]\n"
                       "pattern = \"^Error - \"\n"
                       "foreground = \"#b00000\"\n"
                       "# bold = true\n";
const char kThird[] = "# hex bytes\n"
                      "[[rule]]\n"
                      "pattern = '0x[0-9A-F]{2}'\n"
                      "foreground = \"#7a5200\"\n"
                      "scope = \"match\"\n";
const char kHead[] = "# The lab's highlight rules\nformat = 1\n\n";
// Kept apart from kThird because a blank line stands between it and the comment of the third rule.
// It stays above that rule when another is put in before it, but is gone from the wanted text when
// the third rule is removed or moved to the top.
const char kValues[] = "\n# --- values ---\n\n";

// Replaces the first occurrence only. A text that is not found fails the running test and comes
// back unchanged, so a mistyped search in a case is reported by name and not just as a puzzling
// difference.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// The rules of a file as the editor starts with them: each from its place.
std::vector<RuleEdit> unedited(std::string_view text)
{
    // An empty text has to parse without errors too: the case with the empty file starts from the
    // empty list this gives.
    const ParseResult parsed = RuleSet::parse(text);
    EXPECT_TRUE(parsed.ok());
    std::vector<RuleEdit> edits;
    // The second member is the rule's index in the file. It stays with the rule when a case
    // erases, swaps or rotates the list, which is how mergeRules can tell where the rule's old
    // text is; -1 marks a rule with no text yet.
    for (std::size_t i = 0; i < parsed.rules.size(); ++i)
        edits.push_back({parsed.rules.rules()[i], static_cast<int>(i)});
    return edits;
}

// Sets only pattern and foreground and leaves the rest at its defaults. The wanted text of such a
// rule still ends in a scope line, as the writer puts that out for a new rule even at its default.
Rule newRule(std::string pattern, Colour fg)
{
    Rule r;
    r.pattern = std::move(pattern);
    r.foreground = fg;
    return r;
}

// One row of the merge table: edit changes the parsed list of file in place, and want is the whole
// text expected back, byte for byte.
struct MergeCase {
    const char *what;
    std::string file;
    std::function<void(std::vector<RuleEdit> &)> edit;
    std::string want;
    // False only for the inline tables that were edited, where the old layout is given up. The
    // empty file, though written afresh as well, still counts as kept.
    bool layoutKept = true;
};

// A function and not a constant, so that the checks inside replaced() run, and report, within the
// test that asks for the table.
std::vector<MergeCase> mergeCases()
{
    const std::string lab = kLab;
    return {
        {"nothing changed: the same bytes", lab, [](auto &) {}, lab},
        {"a colour changed: only its value, in place", lab,
         [](auto &e) { e[1].rule.foreground = Colour::rgb(0xc0, 0, 0); },
         replaced(lab, "foreground = \"#b00000\"", "foreground = \"#c00000\"")},
        {"a changed value keeps the comment on its line; a colour taken away loses its line", lab,
         [](auto &e) {
             // The apostrophe cannot stand in a single-quoted TOML string, which has no escapes,
             // so the new value is wanted in double quotes although the old one was in single
             // quotes.
             e[0].rule.pattern = "nak|timeout|it's busy";
             e[0].rule.background.reset();
         },
         replaced(replaced(lab, "'nak|timeout'   #", "\"nak|timeout|it's busy\"   #"), "background = \"#a00000\"\n", "")},
        {"a key the rule did not have: after its last value, before the comments below it", lab,
         [](auto &e) {
             // Set before the name on purpose or not, bold is wanted after it: new keys come in
             // the writer's own order, not in the order of these assignments.
             e[1].rule.bold = true;
             e[1].rule.name = "Errors";
         },
         replaced(lab, "foreground = \"#b00000\"\n", "foreground = \"#b00000\"\nname = \"Errors\"\nbold = true\n")},
        {"a default set again: the key stays, with its new value", lab,
         [](auto &e) {
             // The file holds the opposite of this field: caseSensitive true is written as
             // ignore_case = false.
             e[0].rule.caseSensitive = true;
             e[2].rule.scope = Scope::Line;
         },
         replaced(replaced(lab, "ignore_case = true", "ignore_case = false"), "scope = \"match\"", "scope = \"line\"")},
        {"a rule added at the end", lab,
         [](auto &e) { e.push_back({newRule("VR_Get\\w+", Colour::rgb(0x40, 0x40, 0xa0)), -1}); },
         lab + "\n[[rule]]\npattern = 'VR_Get\\w+'\nforeground = \"#4040a0\"\nscope = \"line\"\n"},
        {"a rule added between two: the section comment stays above the rule it was above", lab,
         [](auto &e) { e.insert(e.begin() + 2, RuleEdit{newRule("busy", Colour::ansi(4)), -1}); },
         std::string(kHead) + kFirst + "\n" + kSecond + "\n[[rule]]\npattern = 'busy'\nforeground = \"blue\"\nscope = \"line\"\n"
             + kValues + kThird},
        {"the first rule removed, with the comment above it", lab, [](auto &e) { e.erase(e.begin()); },
         std::string(kHead) + kSecond + kValues + kThird},
        {"the last rule removed, with its comment and its section", lab, [](auto &e) { e.pop_back(); },
         std::string(kHead) + kFirst + "\n" + kSecond},
        {"every rule removed: the head stays", lab, [](auto &e) { e.clear(); }, "# The lab's highlight rules\nformat = 1\n"},
        {"two rules swapped take their text along", lab, [](auto &e) { std::swap(e[0], e[1]); },
         std::string(kHead) + kSecond + "\n" + kFirst + kValues + kThird},
        {"the last rule moved to the top, the others unchanged", lab,
         [](auto &e) { std::rotate(e.begin(), e.begin() + 2, e.end()); },
         std::string(kHead) + kThird + "\n" + kFirst + "\n" + kSecond},
        {"line ends of the file's own kind", "format = 1\r\n\r\n[[rule]] # mine\r\npattern = 'a'\r\n",
         [](auto &e) {
             // Both the key put into an old rule and the whole new rule, with the blank line
             // before it, must end their lines in CR LF like the rest of the file.
             e[0].rule.bold = true;
             e.push_back({newRule("b", Colour::ansi(0)), -1});
         },
         "format = 1\r\n\r\n[[rule]] # mine\r\npattern = 'a'\r\nbold = true\r\n\r\n[[rule]]\r\npattern = 'b'\r\n"
         "foreground = \"black\"\r\nscope = \"line\"\r\n"},
        {"no line feed at the end", "[[rule]]\npattern = 'a'",
         [](auto &e) { e.push_back({newRule("b", Colour::ansi(0)), -1}); },
         "[[rule]]\npattern = 'a'\n\n[[rule]]\npattern = 'b'\nforeground = \"black\"\nscope = \"line\"\n"},
        {"rules with no blank lines between them get none", "[[rule]]\npattern = 'a'\n[[rule]]\npattern = 'b'\n",
         [](auto &e) { e.push_back({newRule("c", Colour::ansi(0)), -1}); },
         "[[rule]]\npattern = 'a'\n[[rule]]\npattern = 'b'\n[[rule]]\npattern = 'c'\nforeground = \"black\"\nscope = \"line\"\n"},
        {"a [[rule]] line inside a multi-line string is text, not a rule",
         "[[rule]]\nname = '''two\n[[rule]]\nlines'''\npattern = 'a'\n\n[[rule]]\npattern = 'b'\n",
         [](auto &e) { e[1].rule.pattern = "c"; },
         "[[rule]]\nname = '''two\n[[rule]]\nlines'''\npattern = 'a'\n\n[[rule]]\npattern = 'c'\n"},
        {"values in odd forms are kept where unchanged; a changed value of non-ASCII text replaced whole",
         "[[rule]]\nname = \"caf\xc3\xa9 \xe2\x90\x9b\"  # \xc3\xa9\n\"pattern\" = \"\\u00e9t\\u00e9\"\n  foreground\t=\t\"RED\"\n",
         [](auto &e) {
             // Only the quoted value goes; the comment behind it stays. The quoted key, the
             // escapes in the pattern and the tabs around the equals sign are not touched, since
             // those values did not change.
             e[0].rule.name = "tea";
             // The new line goes below the indented foreground line but does not take over its
             // indent.
             e[0].rule.background = Colour::ansi(7);
         },
         "[[rule]]\nname = \"tea\"  # \xc3\xa9\n\"pattern\" = \"\\u00e9t\\u00e9\"\n  foreground\t=\t\"RED\"\nbackground = \"white\"\n"},
        {"a file with comments and no rules gets its first rule after a blank line", "# mine\nformat = 1\n",
         [](auto &e) { e.push_back({newRule("a", Colour::ansi(1)), -1}); },
         "# mine\nformat = 1\n\n[[rule]]\npattern = 'a'\nforeground = \"red\"\nscope = \"line\"\n"},
        {"an empty file: the rules written afresh", "",
         [](auto &e) { e.push_back({newRule("a", Colour::ansi(1)), -1}); },
         "# Glintwatch highlight rules (docs/highlight-rules.md)\nformat = 1\n\n[[rule]]\npattern = 'a'\nforeground = \"red\"\nscope = \"line\"\n"},
        {"rules as inline tables, unchanged: the same bytes", "rule = [{pattern = 'a'}]\n", [](auto &) {},
         "rule = [{pattern = 'a'}]\n"},
        {"a byte order mark before the first rule", "\xEF\xBB\xBF[[rule]]\npattern = 'a'\n",
         [](auto &e) { e[0].rule.bold = true; }, "\xEF\xBB\xBF[[rule]]\npattern = 'a'\nbold = true\n"},
        {"rules as inline tables cannot be followed: written afresh", "rule = [{pattern = 'a'}]\n",
         [](auto &e) { e[0].rule.bold = true; },
         "# Glintwatch highlight rules (docs/highlight-rules.md)\nformat = 1\n\n[[rule]]\npattern = 'a'\nbold = true\nscope = \"line\"\n",
         false},
    };
}

// Runs each case through the same steps: parse, edit, merge, compare the text and both flags, then
// parse the result again and compare the rules. The last step catches a wanted text that is itself
// wrong.
TEST(RulesMerge, Table)
{
    for (const MergeCase &c : mergeCases()) {
        SCOPED_TRACE(c.what);
        std::vector<RuleEdit> edits = unedited(c.file);
        c.edit(edits);
        const MergeResult result = mergeRules(c.file, edits);
        EXPECT_EQ(result.text, c.want);
        // The flag must follow the bytes: it is false for the cases whose wanted text is the file
        // itself, and true for the others.
        EXPECT_EQ(result.changed, c.want != c.file);
        EXPECT_EQ(result.layoutKept, c.layoutKept);
        // Whatever was written reads back as the rules edited.
        const ParseResult again = RuleSet::parse(result.text);
        // Ends the whole table at the first text that does not parse, as the comparison below
        // would mean nothing. The streamed part is evaluated only on failure, so errors[0] is not
        // read from an empty list.
        ASSERT_TRUE(again.ok()) << again.errors[0].text() << "\n" << result.text;
        std::vector<Rule> want;
        // Origins are dropped here: they say where a rule came from and are not part of what is
        // read back.
        for (const RuleEdit &e : edits)
            want.push_back(e.rule);
        EXPECT_TRUE(sameRules(again.rules.rules(), want));
    }
}

// withOrigins has to find each rule's old index from the rules alone, for callers that hold a
// plain list without places.
TEST(RulesMerge, OriginsFoundForAListWithout)
{
    // Copied into a vector of its own, because the parse result is a temporary that ends with this
    // statement.
    const std::vector<Rule> before = RuleSet::parse(kLab).rules.rules();
    // The order is third, first, second, new, so the origins wanted are 2, 0, 1 and -1; taking the
    // position in the new list as the origin would fail.
    std::vector<Rule> after = {before[2], before[0], before[1], newRule("new", Colour::ansi(1))};
    after[2].foreground = Colour::ansi(1); // changed, known by its pattern
    const std::vector<RuleEdit> edits = withOrigins(before, after);
    // Must stop the test on a wrong size, since the lines below index up to 3.
    ASSERT_EQ(edits.size(), 4U);
    EXPECT_EQ(edits[0].origin, 2);
    EXPECT_EQ(edits[1].origin, 0);
    EXPECT_EQ(edits[2].origin, 1);
    EXPECT_EQ(edits[3].origin, -1);
    // Unchanged rules given without origins write nothing new.
    EXPECT_FALSE(mergeRules(kLab, withOrigins(before, before)).changed);
}

// Gives each test a folder of its own under the system's temporary folder and removes it
// afterwards with all it holds.
class RulesFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock's tick count in the name keeps one test's folder apart from that of the next.
        m_dir = std::filesystem::temp_directory_path()
            / ("glintwatch-merge-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(m_dir);
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::filesystem::path path(const char *leaf) const { return m_dir / leaf; }
    static void write(const std::filesystem::path &p, std::string_view text)
    {
        // Binary, so that line feeds are not turned into CR LF on Windows; the tests compare the
        // bytes. The stream closes on return, so the text is in the file before a test reads it.
        std::ofstream out(p, std::ios::binary);
        out << text;
    }

    std::filesystem::path m_dir;
};

TEST_F(RulesFile, SaveKeepsTheUsersTextAndWritesNothingUnchanged)
{
    const auto file = path("rules.toml");
    write(file, kLab);
    // Narrowed to the owner so that the last check can tell a kept mode from the default one of a
    // newly created file.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Taken after the file is written and its mode set, so that only the save can move it.
    const auto stamp = std::filesystem::last_write_time(file);
    const RuleSet rules = RuleSet::parse(kLab).rules;
    std::string error;
    // The same rules: not written at all.
    ASSERT_TRUE(saveRulesFile(file, rules, &error)) << error;
    EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
    EXPECT_EQ(readRulesText(file).text, kLab);

    std::vector<Rule> changed = rules.rules();
    // Index 1 is the rule with #b00000, a value that occurs once in kLab, so replaced() below
    // changes the same rule.
    changed[1].foreground = Colour::rgb(0xc0, 0, 0);
    ASSERT_TRUE(saveRulesFile(file, RuleSet(changed), &error)) << error;
    EXPECT_EQ(readRulesText(file).text, replaced(kLab, "#b00000", "#c00000"));
    // The mask leaves just the read, write and execute bits to compare.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

#ifndef _WIN32
// A user may keep the rules elsewhere and link to them. Writing must go through to the target; a
// new file renamed over the link's own path would turn the link into a regular file and leave the
// target old.
TEST_F(RulesFile, ALinkStaysALink)
{
    const auto target = path("real.toml");
    const auto link = path("link.toml");
    write(target, "[[rule]]\npattern = 'a'\n");
    std::filesystem::create_symlink(target, link);
    std::string error;
    ASSERT_TRUE(writeRulesFile(link, "[[rule]]\npattern = 'b'\n", &error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readRulesText(target).text, "[[rule]]\npattern = 'b'\n");
}

// A missing file is no error: exists is false and ok() still true. A folder and a file that is too
// big do give an error, each with its own words.
TEST_F(RulesFile, ReadsOnlyARegularFileOfABoundedSize)
{
    EXPECT_FALSE(readRulesText(path("missing.toml")).exists);
    EXPECT_TRUE(readRulesText(path("missing.toml")).ok());
    const RulesText folder = readRulesText(m_dir);
    EXPECT_TRUE(folder.exists);
    EXPECT_NE(folder.error.find("not a regular file"), std::string::npos) << folder.error;
    const auto big = path("big.toml");
    // One byte over the limit: 1024 * 1024 + 1 = 1048577.
    write(big, std::string(1024 * 1024 + 1, '#'));
    EXPECT_NE(readRulesText(big).error.find("1 MiB"), std::string::npos);
}
#endif

// --- TOML strings ------------------------------------------------------------

TEST(TomlWrite, StringsReadBackAsWritten)
{
    const struct {
        // A std::string and not a char pointer, so that the case with a zero byte keeps all its 13
        // bytes.
        std::string text;
        const char *basic;
        // Single quotes are wanted where they can hold the text, so backslashes stay single. An
        // apostrophe, a control character other than tab, or bytes that are not UTF-8 bring back
        // the double-quoted form.
        const char *pattern;
    } cases[] = {
        {"plain", "\"plain\"", "'plain'"},
        {"", "\"\"", "''"},
        {"tab\there", "\"tab\\there\"", "'tab\there'"},
        {"it's", "\"it's\"", "\"it's\""},
        {"say \"hi\" \\d", "\"say \\\"hi\\\" \\\\d\"", "'say \"hi\" \\d'"},
        {"\b\f\n\r", "\"\\b\\f\\n\\r\"", "\"\\b\\f\\n\\r\""},
        {std::string("nul\0esc\x1b del\x7f", 13), "\"nul\\u0000esc\\u001B del\\u007F\"", "\"nul\\u0000esc\\u001B del\\u007F\""},
        {"\xc3\xa9t\xc3\xa9 \xe2\x90\x9b \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xe2\x90\x9b \xf0\x9f\x98\x80\"",
         "'\xc3\xa9t\xc3\xa9 \xe2\x90\x9b \xf0\x9f\x98\x80'"},
        // Not UTF-8 (a lone byte, a cut sequence, an overlong form, a
        // surrogate): U+FFFD for each byte, so the file still reads.
        {"a\x80z \xc3", "\"a\xef\xbf\xbdz \xef\xbf\xbd\"", "\"a\xef\xbf\xbdz \xef\xbf\xbd\""},
        {"\xc0\xaf \xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
         "\"\xef\xbf\xbd\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const std::string basic = tomlwrite::basicString(c.text);
        const std::string pattern = tomlwrite::patternString(c.text);
        EXPECT_EQ(basic, c.basic);
        EXPECT_EQ(pattern, c.pattern);
        // Both read back (as the text, where it was UTF-8).
        for (const std::string &written : {basic, pattern}) {
            toml::table table;
            ASSERT_NO_THROW(table = toml::parse("v = " + written + "\n")) << written;
            // The fallback is a text no case uses. An empty one would let the case of the empty
            // string pass even if no value had been read.
            const std::string back = table["v"].value_or(std::string("(none)"));
            // U+FFFD in the wanted form marks input that could not be kept, so the value is
            // compared with that form and not with the input. Adding the quotes back is enough
            // because these cases contain no escapes.
            if (std::string_view(c.basic).find("\xef\xbf\xbd") == std::string_view::npos)
                EXPECT_EQ(back, c.text);
            else
                EXPECT_EQ("\"" + back + "\"", c.basic);
        }
    }
}

} // namespace
