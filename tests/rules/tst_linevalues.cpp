// Values in lines: the [[value]] tables of a rules file read, their numbers
// taken out of lines, and the rules' notify and journal_priority; the
// editor's merge keeps what it does not edit.

#include "record/HighlightRules.h"
#include "record/HighlightRulesWrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace highlight;

namespace {

ValueSpec spec(std::string name, std::string pattern, std::string unit = {}, double scale = 1.0, double offset = 0.0)
{
    ValueSpec s;
    s.name = std::move(name);
    s.pattern = std::move(pattern);
    s.unit = std::move(unit);
    s.scale = scale;
    s.offset = offset;
    return s;
}

RuleSet parsed(const std::string &text)
{
    ParseResult result = RuleSet::parse(text);
    EXPECT_TRUE(result.ok()) << (result.errors.empty() ? "" : result.errors.front().text());
    return result.rules;
}

} // namespace

TEST(LineValues, ExtractionTable)
{
    const struct {
        const char *what;
        ValueSpec spec;
        const char *line;
        std::optional<double> value; // nothing: no value from the line
    } cases[] = {
        {"decimal", spec("temp", R"(temp=(\S+))"), "sensor temp=23.4 ok", 23.4},
        {"integer", spec("n", R"(n=(\d+))"), "n=17", 17.0},
        {"negative", spec("t", R"(t=(\S+))"), "t=-4.5", -4.5},
        {"hex", spec("count", R"(Count = (0x[0-9A-Fa-f]+))"), "Count = 0x02", 2.0},
        {"hex, upper X", spec("p", R"(: (\S+)$)"), "VR_GetProperty: 0X0A", 10.0},
        {"negative hex", spec("d", R"(d=(\S+))"), "d=-0x10", -16.0},
        {"exponent", spec("e", R"(e=(\S+))"), "e=1e3", 1000.0},
        {"scale and offset", spec("mv", R"(adc=(\d+))", "mV", 0.5, -10.0), "adc=100", 40.0},
        {"hex, scaled", spec("r", R"(reg (0x\w+))", "", 0.25), "reg 0x10", 4.0},
        {"the group named value", spec("v", R"((\w+)=(?P<value>\d+))"), "speed=88", 88.0},
        {"the first match only", spec("x", R"(x=(\d+))"), "x=1 x=2", 1.0},
        {"no match", spec("temp", R"(temp=(\S+))"), "pressure=3", std::nullopt},
        {"a group that is not a number", spec("temp", R"(temp=(\S+))"), "temp=warm", std::nullopt},
        {"half a number", spec("temp", R"(temp=(\S+))"), "temp=23.4C", std::nullopt},
        {"hex without digits", spec("h", R"(h=(\S+))"), "h=0x", std::nullopt},
        {"a sign alone", spec("s", R"(s=(\S+))"), "s=-", std::nullopt},
        {"two signs", spec("s", R"(s=(\S+))"), "s=--5", std::nullopt},
        {"an optional group that took no part", spec("o", R"(o(=(\d+))?)"), "o", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const ValueTable table({c.spec});
        ASSERT_TRUE(table.specs()[0].applies()) << table.specs()[0].error;
        const std::vector<ValueMatch> found = table.extract(c.line);
        if (!c.value) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].spec, 0u);
        EXPECT_DOUBLE_EQ(found[0].value, *c.value);
    }
}

TEST(LineValues, SeveralValuesALineInTheTablesOrderAndALog)
{
    const RuleSet rules = parsed("[[value]]\nname = \"b\"\npattern = 'b=(\\d+)'\n"
                                 "[[value]]\nname = \"a\"\npattern = 'a=(\\d+)'\nunit = \"V\"\n"
                                 "[[value]]\nname = \"bad\"\npattern = 'no group'\n"
                                 "[[value]]\nname = \"broken\"\npattern = '(unclosed'\n");
    const ValueTable &table = rules.values();
    ASSERT_EQ(table.specs().size(), 4u);
    EXPECT_EQ(table.specs()[1].unit, "V");
    EXPECT_EQ(table.specs()[2].error, "the pattern has no capture group for the value");
    EXPECT_FALSE(table.specs()[3].applies());
    EXPECT_EQ(table.extract("a=1 b=2 no group"), (std::vector<ValueMatch>{{0, 2.0}, {1, 1.0}}));

    ValueLog log(table);
    LineTime t;
    t.wall = std::chrono::system_clock::time_point(std::chrono::seconds(100));
    EXPECT_EQ(log.take(t, "a=5"), 1u);
    EXPECT_EQ(log.take(t, "nothing"), 0u);
    EXPECT_EQ(log.take(t, "b=7 a=6"), 2u);
    ASSERT_EQ(log.points().size(), 3u);
    EXPECT_EQ(log.points()[2].spec, 1u);
    EXPECT_EQ(log.points()[2].value, 6.0);
    EXPECT_EQ(log.points()[2].line, "b=7 a=6");
    EXPECT_EQ(log.points()[2].time.wall, t.wall);
}

// A pass over many lines at once finds what extract() finds in each line
// alone: for patterns with strings to look for (in either case), without
// any, with several, one spec that does not apply, and for patterns that
// each begin with a text of their own; lines whose strings run across their
// ends into the next line, empty lines, bytes past ASCII, letters at every
// place of the eight-byte words the search lowers, a prefix whose first
// place holds no match.
TEST(LineValues, AScanOfManyLinesFindsWhatEachLineGives)
{
    std::vector<std::string> lines = {
        "Eeprom Nak Polling Success, Count = 0x03",
        "TEMP=23.5 and Count = 0x1F",
        "",
        "42",
        "cou",
        "nt = 0x11", // "count = " only across the two lines: no value
        "rpm=88 speed:7",
        "nothing here at all, not even a digit",
        "temp=warm",
        "\xC9T\xC9=5",
        "x1 x2",
        "TEMP=1.2.3 temp=4", // the first match's group is no number
        "Count = 0xZZ, Count = 0x05 Count = 0x06", // the first place of the prefix holds no match
        "value 5",
        "a value 6",
        "tEmP=-4",
    };
    // Letters at every place of the words the search lowers.
    for (int pad = 0; pad < 9; ++pad)
        lines.push_back(std::string(static_cast<std::size_t>(pad), '.') + "TeMp=" + std::to_string(pad) + "Count = 0x0"
                        + std::to_string(pad));
    for (int i = 0; i < 300; ++i)
        lines.push_back(i % 3 == 0 ? "speed=" + std::to_string(i) : "x" + std::to_string(i % 10) + " tick");
    std::string text;
    std::vector<std::uint32_t> begins;
    for (const std::string &line : lines) {
        begins.push_back(static_cast<std::uint32_t>(text.size()));
        text += line;
    }

    // Patterns with strings to look for (in either case), without any, with
    // several, one spec that does not apply; then patterns that each begin
    // with a text of their own, looked for as it is.
    const ValueTable mixed({
        spec("count", R"(Count = (0x[0-9A-F]+))"),
        spec("temp", R"((?i)temp=(?P<value>-?[\d.]+))", "C", 0.5, 1.0),
        spec("any number", R"(^(\d+)$)"),
        spec("either", R"((?:speed|rpm)[:=](\d+))"),
        spec("latin", "(?i)\xE9t\xE9=(\\d+)"),
        spec("broken", R"(no group)"),
        spec("short", R"(x(\d))"),
        spec("at the start", R"(^value (\d+))"),
    });
    ASSERT_FALSE(mixed.specs()[5].applies());
    const ValueTable prefixed({
        spec("count", R"(Count = (0x[0-9A-F]+))"),
        spec("at the start", R"(^value (\d+))"),
        spec("speed", R"(speed=(\d+))", "", 2.0),
        spec("also count", R"(Count = 0x(\d))"),
    });
    for (const ValueTable *table : {&mixed, &prefixed}) {
        std::vector<ValueScanner::Found> expected;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            for (const ValueMatch &m : table->extract(lines[i]))
                expected.push_back({static_cast<std::uint32_t>(i), m});
        }
        // The cases give values of every spec that applies.
        for (std::size_t spec = 0; spec < table->specs().size(); ++spec) {
            if (!table->specs()[spec].applies())
                continue;
            EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](const auto &f) { return f.match.spec == spec; }))
                << spec;
        }
        ValueScanner scanner(*table);
        std::vector<ValueScanner::Found> found;
        // Twice: what one scan keeps for the next changes nothing.
        for (int round = 0; round < 2; ++round) {
            scanner.scan(text, begins, &found);
            ASSERT_EQ(found.size(), expected.size());
            for (std::size_t i = 0; i < found.size(); ++i) {
                EXPECT_EQ(found[i].line, expected[i].line) << i;
                EXPECT_EQ(found[i].match, expected[i].match) << "line " << found[i].line << ": " << lines[found[i].line];
            }
        }
        scanner.scan({}, {}, &found);
        EXPECT_TRUE(found.empty());
    }

    // A table with nothing that applies finds nothing.
    ValueScanner none(ValueTable({spec("broken", "(unclosed")}));
    std::vector<ValueScanner::Found> found;
    none.scan(text, begins, &found);
    EXPECT_TRUE(found.empty());
}

TEST(LineValues, ValueTextReadsBackAsTheSameNumber)
{
    for (const double v : {0.0, 23.4, -16.0, 0.1 + 0.2, 1e20, 1e-7, 255.0})
        EXPECT_EQ(std::stod(valueText(v)), v) << valueText(v);
    EXPECT_EQ(valueText(2.0), "2");
    EXPECT_EQ(valueText(-0.5), "-0.5");
}

TEST(LineValues, FileErrorsAndTheNewRuleKeys)
{
    const RuleSet rules = parsed("format = 1\n[[rule]]\npattern = 'HardFault'\nnotify = true\njournal_priority = \"crit\"\n"
                                 "[[rule]]\npattern = 'Fault'\njournal_priority = \"debug\"\n"
                                 "[[value]]\nname = \"t\"\npattern = 't=(\\d+)'\nscale = 2\noffset = 0.5\n");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_TRUE(rules.rules()[0].notify);
    EXPECT_FALSE(rules.rules()[1].notify);
    EXPECT_EQ(rules.rules()[0].journalPriority, 2);
    EXPECT_EQ(rules.journalPriority("HardFault at 0x0800"), 2); // the first rule that matches decides
    EXPECT_EQ(rules.journalPriority("Fault"), 7);
    EXPECT_EQ(rules.journalPriority("fine"), std::nullopt);
    EXPECT_EQ(rules.values().extract("t=3"), (std::vector<ValueMatch>{{0, 6.5}}));

    const struct {
        const char *text;
        const char *error;
    } bad[] = {
        {"[[rule]]\npattern = 'x'\njournal_priority = \"loud\"\n",
         "3:20: journal_priority must be one of emerg, alert, crit, err, warning, notice, info, debug, not \"loud\""},
        {"[[rule]]\npattern = 'x'\nnotify = 1\n", "3:10: notify must be true or false, not an integer"},
        {"[[value]]\npattern = 'x=(\\d)'\n", "1:1: a value needs a name"},
        {"[[value]]\nname = \"x\"\n", "1:1: a value needs a pattern"},
        {"[[value]]\nname = \"x\"\npattern = 'x=(\\d)'\nscale = \"2\"\n", "4:9: scale must be a number, not a string"},
        {"[[value]]\nname = \"x\"\npattern = 'x=(\\d)'\ncolour = \"red\"\n", "4:1: unknown key colour in a value"},
        {"value = 3\n", "1:9: value must be a list of tables, each written [[value]]"},
    };
    for (const auto &c : bad) {
        const ParseResult result = RuleSet::parse(c.text);
        ASSERT_FALSE(result.ok()) << c.text;
        EXPECT_EQ(result.errors.front().text(), c.error) << c.text;
    }
}

// The editor knows rules only: value tables stay as written, wherever they
// stand, and the keys it has no column for go along with their rule.
TEST(LineValues, MergeKeepsValueTablesAndTheNewKeys)
{
    const std::string file = "format = 1\n"
                             "\n"
                             "[[rule]]\n"
                             "pattern = 'HardFault'   # stop everything\n"
                             "notify = true\n"
                             "journal_priority = 'crit'\n"
                             "\n"
                             "# temperature, from the sensor task\n"
                             "[[value]]\n"
                             "name = \"temp\"   # in C\n"
                             "pattern = 'temp=(\\S+)'\n"
                             "\n"
                             "[[rule]]\n"
                             "pattern = '^Error'\n"
                             "\n"
                             "[[value]]\n"
                             "name = 'count'\n"
                             "pattern = 'Count = (0x\\w+)'\n";
    const RuleSet before = parsed(file);
    ASSERT_EQ(before.values().specs().size(), 2u);
    const std::vector<Rule> &rules = before.rules();

    // A colour added to the first rule: its other keys and both values stay.
    std::vector<Rule> edited = rules;
    edited[0].foreground = Colour::parse("red");
    MergeResult merged = mergeRules(file, withOrigins(rules, edited));
    ASSERT_TRUE(merged.layoutKept);
    EXPECT_EQ(merged.text, "format = 1\n"
                           "\n"
                           "[[rule]]\n"
                           "pattern = 'HardFault'   # stop everything\n"
                           "notify = true\n"
                           "journal_priority = 'crit'\n"
                           "foreground = \"red\"\n"
                           "\n"
                           "# temperature, from the sensor task\n"
                           "[[value]]\n"
                           "name = \"temp\"   # in C\n"
                           "pattern = 'temp=(\\S+)'\n"
                           "\n"
                           "[[rule]]\n"
                           "pattern = '^Error'\n"
                           "\n"
                           "[[value]]\n"
                           "name = 'count'\n"
                           "pattern = 'Count = (0x\\w+)'\n");

    // The second rule removed: the value table above it stays, as written.
    edited = {rules[0]};
    merged = mergeRules(file, withOrigins(rules, edited));
    const RuleSet after = parsed(merged.text);
    EXPECT_EQ(after.size(), 1u);
    ASSERT_EQ(after.values().specs().size(), 2u);
    EXPECT_NE(merged.text.find("# temperature, from the sensor task\n[[value]]\nname = \"temp\"   # in C\n"),
              std::string::npos)
        << merged.text;

    // The rules swapped, every rule removed: no value is lost.
    for (const std::vector<Rule> &list : {std::vector<Rule>{rules[1], rules[0]}, std::vector<Rule>{}}) {
        merged = mergeRules(file, withOrigins(rules, list));
        const RuleSet again = parsed(merged.text);
        EXPECT_EQ(again.size(), list.size());
        ASSERT_EQ(again.values().specs().size(), 2u) << merged.text;
        EXPECT_EQ(again.values().specs()[0].name, "temp");
        EXPECT_EQ(again.values().specs()[1].name, "count");
        if (!list.empty()) {
            EXPECT_TRUE(again.rules()[1].notify);
        }
    }

    // notify and journal_priority changed and taken away in place.
    edited = rules;
    edited[0].notify = false;
    edited[0].journalPriority.reset();
    edited[1].journalPriority = 4;
    merged = mergeRules(file, withOrigins(rules, edited));
    EXPECT_NE(merged.text.find("pattern = 'HardFault'   # stop everything\nnotify = false\n\n"), std::string::npos)
        << merged.text;
    EXPECT_NE(merged.text.find("pattern = '^Error'\njournal_priority = \"warning\"\n"), std::string::npos) << merged.text;

    // A file written afresh (its text cannot be followed) keeps its values too.
    const std::string inline_ = "rule = [{pattern = 'x', notify = true}]\n[[value]]\nname = \"v\"\npattern = 'v=(\\d+)'\nscale = 0.5\n";
    const RuleSet inlineRules = parsed(inline_);
    std::vector<Rule> more = inlineRules.rules();
    Rule added;
    added.pattern = "y";
    more.push_back(added);
    merged = mergeRules(inline_, withOrigins(inlineRules.rules(), more));
    EXPECT_FALSE(merged.layoutKept);
    const RuleSet fresh = parsed(merged.text);
    EXPECT_EQ(fresh.size(), 2u);
    EXPECT_TRUE(fresh.rules()[0].notify);
    ASSERT_EQ(fresh.values().specs().size(), 1u);
    EXPECT_EQ(fresh.values().specs()[0].scale, 0.5);
    EXPECT_EQ(fresh.values().extract("v=8"), (std::vector<ValueMatch>{{0, 4.0}}));
}

// The value tables of docs/highlight-rules.md read and find what it says.
TEST(LineValues, TheDocumentedExample)
{
    std::ifstream in(std::string(GLINTWATCH_SOURCE_DIR) + "/docs/highlight-rules.md");
    ASSERT_TRUE(in);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t begin = doc.find("```toml\n[[value]]");
    ASSERT_NE(begin, std::string::npos);
    const std::size_t end = doc.find("```", begin + 8);
    const RuleSet rules = parsed(doc.substr(begin + 8, end - begin - 8));
    ASSERT_EQ(rules.values().specs().size(), 3u);
    EXPECT_EQ(rules.values().extract("sensor temp=23.4"), (std::vector<ValueMatch>{{0, 23.4}}));
    EXPECT_EQ(rules.values().extract("Eeprom Nak Polling Success, Count = 0x03"), (std::vector<ValueMatch>{{1, 3.0}}));
    const std::vector<ValueMatch> supply = rules.values().extract("adc=1000");
    ASSERT_EQ(supply.size(), 1u);
    EXPECT_NEAR(supply[0].value, 793.9, 1e-9);
}
