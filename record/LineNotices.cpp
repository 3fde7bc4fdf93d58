/*
 * Picks the rule a line's notification is due for: setRules lists the notifying rules and clears
 * their times, and take checks a line's matches against both.
 */
#include "record/LineNotices.h"

#include <algorithm>

void LineNotices::setRules(const highlight::RuleSet *rules)
{
    m_rules = rules;
    m_notifying.clear();
    m_lastTold.clear();
    if (rules == nullptr)
        return;
    for (std::size_t i = 0; i < rules->size(); ++i) {
        const highlight::Rule &rule = rules->rules()[i];
        if (rule.notify && rule.applies())
            m_notifying.push_back(i);
    }
    m_lastTold.assign(rules->size(), std::nullopt);
}

std::optional<std::size_t> LineNotices::take(std::string_view line, Clock::time_point now)
{
    if (m_notifying.empty())
        return std::nullopt;
    m_rules->matchingRules(line, &m_matching);
    for (const int index : m_matching) {
        const auto rule = static_cast<std::size_t>(index);
        // The binary search needs m_notifying ascending, which setRules ensures by adding indexes
        // in rising order.
        if (!std::binary_search(m_notifying.begin(), m_notifying.end(), rule))
            continue;
        std::optional<Clock::time_point> &last = m_lastTold[rule];
        // Told at 10 s, a rule is passed over at 14 s.
        if (last && now - *last < kInterval)
            continue;
        last = now;
        return rule;
    }
    return std::nullopt;
}
