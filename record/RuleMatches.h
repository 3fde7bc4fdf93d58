#pragma once

#include "record/HighlightRules.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class HistoryView;

// The highlight rules over the lines of a history view (the run's history, a
// recording's lines): how many lines of the store each rule matches, and the
// next or previous row of the view that a rule matches. Both are made a slice
// at a time, so that a window over a long history never stops for them.
//
// The counts cover the store's lines, filter or not. Lines that come are
// counted as the owner steps the count; lines the store drops stay in the
// counts until recountAll, which an owner calls now and then (countsHoldDropped).
class RuleMatches {
public:
    explicit RuleMatches(const HistoryView &view);
    RuleMatches(const RuleMatches &) = delete;
    RuleMatches &operator=(const RuleMatches &) = delete;

    // The rules to count and search. A rule whose pattern and case stay keeps
    // its count, wherever it moved (unless a count was on its way); the others
    // are counted again over the lines counted so far. A search on its way ends.
    void setRules(const highlight::RuleSet &rules);
    const highlight::RuleSet &rules() const { return m_rules; }

    // Lines of the store each rule matches, as counted so far (0 for a rule
    // that does not apply).
    const std::vector<std::size_t> &counts() const { return m_counts; }
    // Whether there is something left to count: a count on its way, or lines
    // that came since.
    bool isCounting() const;
    // Counts for about budget at most (the chunk it is on is finished), the
    // lines that came meanwhile included; false while something is left.
    bool stepCount(std::chrono::steady_clock::duration budget);
    // How far the counting is through the lines it counts, 0..1 (1 when
    // nothing is left).
    double countProgress() const;
    // Whether the counts still hold lines the store has dropped since.
    bool countsHoldDropped() const;
    // Counts every rule again over the lines held now (a slice at a time).
    void recountAll();

    // A search for a row that rule matches: forward from row start on
    // (start itself included), or backward from the row before start.
    void startJump(std::size_t rule, std::size_t start, bool backwards);
    bool isJumping() const { return m_jump.has_value(); }
    void cancelJump() { m_jump.reset(); }
    // Searches for about budget at most. The row found ends the search; so
    // does the end of the rows, with *done set and no row.
    std::optional<std::size_t> stepJump(std::chrono::steady_clock::duration budget, bool *done);
    // How far the search is through the rows it may look at, 0..1.
    double jumpProgress() const;
    // Rows that went from the front of the view: a search on its way keeps
    // its place among the rows that stay.
    void rowsRemoved(std::size_t count);

private:
    // Counting a rule set over the store's lines [next, end): which of the
    // rules each of its rules is.
    struct CountJob {
        highlight::RuleSet rules;
        std::vector<std::size_t> target;
        std::uint64_t first = 0;
        std::uint64_t next = 0;
        std::uint64_t end = 0;
        std::vector<std::size_t> partial;
    };
    struct JumpJob {
        std::size_t rule = 0;
        bool backwards = false;
        std::size_t next = 0; // forward: the next row; backward: past the next row
        std::size_t start = 0;
    };

    void startCount(std::vector<std::size_t> target, std::uint64_t from, std::uint64_t end);
    std::vector<std::size_t> allRules() const;

    const HistoryView &m_view;
    highlight::RuleSet m_rules;
    std::vector<std::size_t> m_counts;
    // The store's lines in [m_countedFirst, m_countedEnd) are counted (or
    // being counted).
    std::uint64_t m_countedEnd = 0;
    std::uint64_t m_countedFirst = 0;
    std::optional<CountJob> m_countJob;
    std::optional<JumpJob> m_jump;
};
