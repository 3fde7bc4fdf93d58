// Colours that read: the contrast figure, and the rules the docs show.

#include "record/ColourContrast.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace highlight;

namespace {

TEST(ColourContrast, Table)
{
    const struct {
        std::uint32_t a;
        std::uint32_t b;
        double ratio;
    } cases[] = {
        {0x000000, 0xFFFFFF, 21.0},  // the most there is
        {0xFFFFFF, 0x000000, 21.0},  // in either order
        {0x777777, 0x777777, 1.0},   // the same colour
        {0x767676, 0xFFFFFF, 4.54},  // the lightest grey that reads on white
        {0x777777, 0xFFFFFF, 4.48},  // and one step lighter, which does not
        {0x000000, 0xE0E0E0, 15.91}, // the debug area's plain text
        {0xCD0000, 0xE0E0E0, 4.42},  // xterm's red on the debug area: just under
        {0xCD0000, 0xFFFFFF, 5.84},  // and on the history's white: enough
        {0xCDCD00, 0xE0E0E0, 1.29},  // xterm's yellow: unreadable
        {0x0000FF, 0x000000, 2.44},  // only blue: its small share of the luminance
        {0x00FF00, 0x000000, 15.30}, // only green: its large one
        {0x080808, 0x000000, 1.05},  // near black: the linear part of the curve
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " on " + std::to_string(c.b));
        EXPECT_NEAR(contrastRatio(c.a, c.b), c.ratio, 0.01);
    }
    EXPECT_DOUBLE_EQ(relativeLuminance(0x000000), 0.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(0xFFFFFF), 1.0);
}

TEST(ColourContrast, WhereARuleLands)
{
    Rule none;
    EXPECT_FALSE(ruleContrast(none, kDebugAreaBackground));

    Rule text; // a foreground only: on the window's own background
    text.foreground = Colour::ansi(3);
    EXPECT_NEAR(*ruleContrast(text, kDebugAreaBackground), 1.29, 0.01);
    EXPECT_NEAR(*ruleContrast(text, kHistoryBackground), 1.70, 0.01);

    Rule behind; // a background only: the plain text on it, the same everywhere
    behind.background = Colour::ansi(4);
    EXPECT_NEAR(*ruleContrast(behind, kDebugAreaBackground), 2.23, 0.01);
    EXPECT_EQ(ruleContrast(behind, kDebugAreaBackground), ruleContrast(behind, kHistoryBackground));

    Rule both;
    both.foreground = Colour::ansi(15);
    both.background = Colour::rgb(0xa0, 0, 0);
    EXPECT_NEAR(*ruleContrast(both, kDebugAreaBackground), 8.42, 0.01);
}

// Every rule in the examples of docs/highlight-rules.md reads on both of the
// GUI's backgrounds, so that a user who copies one gets readable lines.
TEST(ColourContrast, TheDocumentedRulesRead)
{
    std::ifstream in(std::string(GLINTWATCH_SOURCE_DIR) + "/docs/highlight-rules.md");
    ASSERT_TRUE(in);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t examples = 0;
    std::size_t rules = 0;
    for (std::size_t begin = doc.find("```toml\n"); begin != std::string::npos; begin = doc.find("```toml\n", begin)) {
        begin += 8;
        const std::size_t end = doc.find("```", begin);
        ASSERT_NE(end, std::string::npos);
        const ParseResult parsed = RuleSet::parse(doc.substr(begin, end - begin));
        ASSERT_TRUE(parsed.ok()) << parsed.errors[0].text();
        ++examples;
        for (const Rule &rule : parsed.rules.rules()) {
            ++rules;
            for (const std::uint32_t area : {kDebugAreaBackground, kHistoryBackground}) {
                const std::optional<double> ratio = ruleContrast(rule, area);
                if (ratio) {
                    EXPECT_GE(*ratio, kReadableContrast) << rule.label() << " on " << std::hex << area;
                }
            }
        }
        begin = end + 3;
    }
    EXPECT_GE(examples, 1U);
    EXPECT_GE(rules, 4U);
}

} // namespace
