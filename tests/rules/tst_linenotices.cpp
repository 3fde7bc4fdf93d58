// Which lines call for a desktop notification: the notifying rules'
// matches, one per rule in each five seconds, nothing without such a rule.
#include "record/LineNotices.h"

#include <gtest/gtest.h>

TEST(LineNotices, OnePerRuleInEachInterval)
{
    const highlight::ParseResult parsed = highlight::RuleSet::parse(R"(format = 1
[[rule]]
pattern = 'nak'
foreground = "red"

[[rule]]
pattern = 'HardFault'
notify = true

[[rule]]
pattern = 'Fault|watchdog'
notify = true

[[rule]]
pattern = '('
notify = true
)");
    ASSERT_TRUE(parsed.ok());
    LineNotices notices;
    EXPECT_FALSE(notices.active());
    EXPECT_FALSE(notices.take("HardFault", LineNotices::Clock::now()));
    notices.setRules(&parsed.rules);
    ASSERT_TRUE(notices.active());

    const LineNotices::Clock::time_point t0{};
    using std::chrono::seconds;
    struct Case {
        const char *line;
        LineNotices::Clock::time_point at;
        std::optional<std::size_t> rule;
    } cases[] = {
        {"a nak", t0, std::nullopt},                        // matched, but the rule does not notify
        {"HardFault", t0, 1},                               // the first notifying rule
        {"HardFault", t0 + seconds(1), 2},                  // the first is told: the next that matches
        {"HardFault", t0 + seconds(2), std::nullopt},       // both told within 5 s
        {"watchdog", t0 + seconds(4), std::nullopt},        // rule 2 still within its 5 s
        {"watchdog", t0 + seconds(6), 2},                   // its interval is over
        {"HardFault", t0 + seconds(7), 1},                  // rule 1's too
        {"nothing here", t0 + seconds(60), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(notices.take(c.line, c.at), c.rule);
    }
    // New rules start afresh.
    notices.setRules(&parsed.rules);
    EXPECT_EQ(notices.take("HardFault", t0 + seconds(6)), std::optional<std::size_t>(1));
    notices.setRules(nullptr);
    EXPECT_FALSE(notices.active());
}
