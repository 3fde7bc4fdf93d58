#pragma once

#include "record/HighlightRules.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// Which lines call for a desktop notification: those that a rule with
// notify = true matches, at most one per rule in each interval, so that a
// fault repeated a thousand times is one notification, not a thousand. With
// no such rule a line costs nothing.
class LineNotices {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kInterval{5};

    // The rules to follow: a new set starts every rule's interval afresh.
    // The set must outlive its use here (the rule store's own).
    void setRules(const highlight::RuleSet *rules);
    bool active() const { return !m_notifying.empty(); }

    // The rule (its index in the set) that a notification of this line is
    // due for now: the first notifying rule that matches and was not told
    // within the interval. Nothing otherwise.
    std::optional<std::size_t> take(std::string_view line, Clock::time_point now);

private:
    const highlight::RuleSet *m_rules = nullptr;
    std::vector<std::size_t> m_notifying;
    std::vector<std::optional<Clock::time_point>> m_lastTold; // per rule of the set
    std::vector<int> m_matching;
};
