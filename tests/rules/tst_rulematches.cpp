#include "display/History.h"
#include "display/HistoryView.h"
#include "record/RuleMatches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The rules' counts and the search for a rule's next or previous row, over a
// history view as the history window and the recording window use them.

namespace {

constexpr std::chrono::steady_clock::duration kAll = std::chrono::hours(1);
constexpr std::chrono::steady_clock::duration kNone{0};

highlight::Rule rule(std::string pattern, bool caseSensitive = true)
{
    highlight::Rule r;
    r.pattern = std::move(pattern);
    r.caseSensitive = caseSensitive;
    return r;
}

void add(History &history, const std::vector<std::string> &lines)
{
    for (const std::string &line : lines)
        history.append(RecordTime{}, HistoryKind::Line, line);
}

void publish(HistoryView &view)
{
    view.removeDroppedRows();
    view.publishNewRows();
}

std::vector<std::size_t> countAll(RuleMatches &matches)
{
    EXPECT_TRUE(matches.stepCount(kAll));
    EXPECT_FALSE(matches.isCounting());
    return matches.counts();
}

// The rows a whole search finds, stepping on from each one found.
std::vector<std::size_t> jumps(RuleMatches &matches, std::size_t rule, std::size_t start, bool backwards)
{
    std::vector<std::size_t> found;
    for (int guard = 0; guard < 100; ++guard) {
        matches.startJump(rule, start, backwards);
        bool done = false;
        const std::optional<std::size_t> row = matches.stepJump(kAll, &done);
        EXPECT_FALSE(matches.isJumping());
        if (!row) {
            EXPECT_TRUE(done);
            break;
        }
        found.push_back(*row);
        start = backwards ? *row : *row + 1;
    }
    return found;
}

TEST(RuleMatches, CountsFollowTheLinesAndTheRules)
{
    History history(6);
    add(history, {"I2C read NAK", "ok", "i2c nak", "NAK NAK", "timeout"});
    HistoryView view(history);
    view.setActive(true);
    RuleMatches matches(view);
    EXPECT_TRUE(matches.counts().empty());
    EXPECT_FALSE(matches.isCounting());

    // A line is counted once however often it matches; a rule that does not
    // apply counts nothing.
    matches.setRules(highlight::RuleSet({rule("NAK"), rule("nak", false), rule("(bad"), rule("never")}));
    EXPECT_TRUE(matches.isCounting());
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{2, 3, 0, 0}));

    // The lines that come are counted at the next step.
    add(history, {"late NAK"});
    EXPECT_TRUE(matches.isCounting());
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{3, 4, 0, 0}));

    // Rules that keep pattern and case keep their counts wherever they move;
    // a new pattern is counted over the same lines.
    matches.setRules(highlight::RuleSet({rule("timeout"), rule("nak", false), rule("NAK")}));
    EXPECT_EQ(matches.counts(), (std::vector<std::size_t>{0, 4, 3}));
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{1, 4, 3}));

    // Lines the store drops stay counted until everything is counted again.
    EXPECT_FALSE(matches.countsHoldDropped());
    add(history, {"x", "y"});
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{1, 4, 3}));
    EXPECT_TRUE(matches.countsHoldDropped());
    matches.recountAll();
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{1, 3, 2}));
    EXPECT_FALSE(matches.countsHoldDropped());

    // No rules: nothing to count.
    matches.setRules(highlight::RuleSet());
    EXPECT_TRUE(matches.counts().empty());
    add(history, {"NAK"});
    EXPECT_FALSE(matches.isCounting());
}

TEST(RuleMatches, LongStoreIsCountedInSlices)
{
    History history(10000);
    std::vector<std::string> lines;
    for (int i = 0; i < 10000; ++i)
        lines.push_back(i % 4 == 0 ? "NAK " + std::to_string(i) : "ok " + std::to_string(i));
    add(history, lines);
    HistoryView view(history);
    view.setActive(true);
    RuleMatches matches(view);
    matches.setRules(highlight::RuleSet({rule("NAK")}));
    // A step with no time left still gets on by a chunk, and says more is left.
    EXPECT_FALSE(matches.stepCount(kNone));
    EXPECT_TRUE(matches.isCounting());
    EXPECT_LT(matches.counts()[0], 2500u);
    // A rule set changed during a count is counted anew, whole.
    matches.setRules(highlight::RuleSet({rule("NAK"), rule("ok 99")}));
    EXPECT_EQ(countAll(matches), (std::vector<std::size_t>{2500, 84}));
}

TEST(RuleMatches, JumpsForwardAndBackOverTheShownRows)
{
    History history;
    add(history, {"NAK 0", "ok 1", "NAK 2", "ok 3", "NAK 4", "other NAK 5"});
    HistoryView view(history);
    view.setActive(true);
    RuleMatches matches(view);
    matches.setRules(highlight::RuleSet({rule("NAK"), rule("(bad"), rule("never")}));

    struct Case {
        const char *label;
        std::size_t rule;
        std::size_t start;
        bool backwards;
        std::vector<std::size_t> found;
    };
    const std::vector<Case> cases{
        {"forward from the first row", 0, 0, false, {0, 2, 4, 5}},
        {"forward, the start row included", 0, 2, false, {2, 4, 5}},
        {"backward from the end", 0, 6, true, {5, 4, 2, 0}},
        {"backward, the start row left out", 0, 4, true, {2, 0}},
        {"backward from past the rows", 0, 100, true, {5, 4, 2, 0}},
        {"forward from past the rows", 0, 100, false, {}},
        {"a rule that does not apply", 1, 0, false, {}},
        {"a rule that matches nothing", 2, 6, true, {}},
        {"no such rule", 7, 0, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(jumps(matches, c.rule, c.start, c.backwards), c.found);
    }

    // Over a filtered view the rows are the filter's.
    std::string error;
    ASSERT_TRUE(view.setFilter("NAK [24]|ok", true, true, &error));
    EXPECT_EQ(jumps(matches, 0, 0, false), (std::vector<std::size_t>{1, 3}));
}

TEST(RuleMatches, JumpKeepsItsPlaceWhileRowsGoAndEndsWithNewRules)
{
    History history(4000);
    std::vector<std::string> lines(4000, "ok");
    lines[3990] = "NAK";
    add(history, lines);
    HistoryView view(history);
    view.setActive(true);
    RuleMatches matches(view);
    matches.setRules(highlight::RuleSet({rule("NAK")}));

    // A search that has not got far when 1000 rows go from the front: it
    // goes on from where it was among the rows that stay.
    matches.startJump(0, 2000, false);
    add(history, std::vector<std::string>(1000, "ok"));
    publish(view);
    matches.rowsRemoved(1000);
    bool done = false;
    EXPECT_EQ(matches.stepJump(kAll, &done), std::optional<std::size_t>(2990));

    // New rules end a search on its way.
    matches.startJump(0, 0, false);
    matches.setRules(highlight::RuleSet({rule("NAK")}));
    EXPECT_FALSE(matches.isJumping());
    EXPECT_EQ(matches.stepJump(kAll, &done), std::nullopt);
    EXPECT_TRUE(done);
}

} // namespace
