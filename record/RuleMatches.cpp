/*
 * Counts, for each highlight rule, the lines of a growing line store that match it, and searches a
 * view's rows for a rule's next or previous match, both in time-limited slices. Setting rules or
 * asking for a recount only queues a job; the counts advance while stepCount is called repeatedly,
 * and a jump while stepJump is. Counting works on line numbers, which stay valid as old lines drop
 * out, whereas a jump works on row positions, which rowsRemoved must shift. Replacing the rules
 * discards both jobs, because they refer to rules by index.
 */
#include "record/RuleMatches.h"

#include "display/HistoryView.h"

#include <algorithm>
#include <utility>

RuleMatches::RuleMatches(const HistoryView &view) : m_view(view) {}

void RuleMatches::setRules(const highlight::RuleSet &rules)
{
    const LineStore &store = m_view.store();
    const highlight::RuleSet before = std::move(m_rules);
    const std::vector<std::size_t> beforeCounts = std::move(m_counts);
    // A count on its way is of the rules before: everything is counted again.
    const bool reusable = !m_countJob;
    m_countJob.reset();
    m_jump.reset();
    m_rules = rules;

    m_counts.assign(m_rules.size(), 0);
    std::vector<std::size_t> target;
    for (std::size_t i = 0; i < m_rules.size(); ++i) {
        const highlight::Rule &rule = m_rules.rules()[i];
        if (!rule.applies())
            continue;
        bool kept = false;
        for (std::size_t j = 0; reusable && j < before.size() && j < beforeCounts.size(); ++j) {
            const highlight::Rule &old = before.rules()[j];
            // The old rule must have applied too: one that did not was given no count of the lines
            // so far, so its number cannot be carried over. Other differences between the rules
            // keep the count.
            if (old.applies() && old.pattern == rule.pattern && old.caseSensitive == rule.caseSensitive) {
                m_counts[i] = beforeCounts[j];
                kept = true;
                break;
            }
        }
        if (!kept)
            target.push_back(i);
    }
    // With no rules before, nothing has been counted. Both marks go to the oldest held line, so
    // the check below starts no job and stepCount takes all held lines as new.
    if (before.empty())
        m_countedEnd = m_countedFirst = store.firstNumber();
    // Only rules without a carried-over count go over the lines already counted; later lines are
    // counted for all rules together by stepCount.
    if (!target.empty() && m_countedEnd > store.firstNumber())
        startCount(std::move(target), store.firstNumber(), m_countedEnd);
    if (m_rules.empty())
        m_counts.clear();
}

bool RuleMatches::isCounting() const
{
    return !m_rules.empty() && (m_countJob.has_value() || m_countedEnd < m_view.store().endNumber());
}

// True once the store has dropped lines from the counted range, so the counts may include lines
// that can no longer be shown; recountAll starts afresh from the oldest held line.
bool RuleMatches::countsHoldDropped() const
{
    return !m_rules.empty() && m_view.store().firstNumber() > m_countedFirst;
}

std::vector<std::size_t> RuleMatches::allRules() const
{
    std::vector<std::size_t> all(m_counts.size());
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    return all;
}

void RuleMatches::startCount(std::vector<std::size_t> target, std::uint64_t from, std::uint64_t end)
{
    std::vector<highlight::Rule> subset;
    subset.reserve(target.size());
    for (const std::size_t index : target)
        subset.push_back(m_rules.rules()[index]);
    CountJob job;
    job.rules = highlight::RuleSet(std::move(subset));
    job.target = std::move(target);
    job.first = from;
    job.next = from;
    job.end = end;
    // Results gather here and reach m_counts only when the job ends, so an abandoned job leaves no
    // half-added counts.
    job.partial.assign(job.target.size(), 0);
    m_countJob = std::move(job);
}

void RuleMatches::recountAll()
{
    if (m_rules.empty())
        return;
    m_countJob.reset();
    m_counts.assign(m_rules.size(), 0);
    m_countedFirst = m_view.store().firstNumber();
    startCount(allRules(), m_countedFirst, std::max(m_countedEnd, m_countedFirst));
}

bool RuleMatches::stepCount(std::chrono::steady_clock::duration budget)
{
    if (m_rules.empty())
        return true;
    const LineStore &store = m_view.store();
    const auto deadline = std::chrono::steady_clock::now() + budget;
    constexpr std::uint64_t kChunk = 2048;
    // The deadline is checked after a chunk, so even a zero budget makes progress.
    do {
        if (!m_countJob) {
            // The lines that came since: every rule, over them.
            const std::uint64_t from = std::max(m_countedEnd, store.firstNumber());
            if (from >= store.endNumber())
                break;
            startCount(allRules(), from, store.endNumber());
            // Moved when the job starts, not when it ends: if setRules discards the job midway,
            // its recount up to this mark still covers these lines.
            m_countedEnd = store.endNumber();
        }
        CountJob &job = *m_countJob;
        // Lines dropped meanwhile are skipped: with next at 2048 and the oldest line now 3000, the
        // chunk is 3000 to 5047. If the whole range is gone, the job ends below with what it has.
        job.next = std::max(job.next, store.firstNumber());
        const std::uint64_t end = std::min(job.end, job.next + kChunk);
        if (job.next < end) {
            const std::uint64_t base = job.next;
            const std::vector<std::size_t> counted = highlight::countMatchingLines(
                job.rules, static_cast<std::size_t>(end - base),
                [&store, base](std::size_t i) { return store.text(base + i); });
            for (std::size_t i = 0; i < counted.size() && i < job.partial.size(); ++i)
                job.partial[i] += counted[i];
            job.next = end;
        }
        if (job.next >= job.end) {
            for (std::size_t i = 0; i < job.target.size(); ++i)
                m_counts[job.target[i]] += job.partial[i];
            m_countJob.reset();
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return !isCounting();
}

void RuleMatches::startJump(std::size_t rule, std::size_t start, bool backwards)
{
    m_jump = JumpJob{rule, backwards, start, start};
}

double RuleMatches::jumpProgress() const
{
    if (!m_jump)
        return 1.0;
    const std::size_t rows = m_view.rowCount();
    if (m_jump->backwards)
        return m_jump->start > 0 ? 1.0 - static_cast<double>(std::min(m_jump->next, m_jump->start)) / static_cast<double>(m_jump->start)
                                 : 1.0;
    const std::size_t span = rows > m_jump->start ? rows - m_jump->start : 0;
    return span > 0 ? static_cast<double>(std::min(m_jump->next, rows) - std::min(m_jump->start, rows)) / static_cast<double>(span)
                    : 1.0;
}

double RuleMatches::countProgress() const
{
    if (!isCounting())
        return 1.0;
    // Lines wait but no job has taken them yet, or the job's range is empty.
    if (!m_countJob || m_countJob->end <= m_countJob->first)
        return 0.0;
    return static_cast<double>(std::min(m_countJob->next, m_countJob->end) - m_countJob->first)
           / static_cast<double>(m_countJob->end - m_countJob->first);
}

void RuleMatches::rowsRemoved(std::size_t count)
{
    // The removed rows are taken to lie before the position: next 5000 with 300 removed becomes
    // 4700, the same row as before.
    if (m_jump)
        m_jump->next = m_jump->next > count ? m_jump->next - count : 0;
}

std::optional<std::size_t> RuleMatches::stepJump(std::chrono::steady_clock::duration budget, bool *done)
{
    *done = false;
    if (!m_jump) {
        *done = true;
        return std::nullopt;
    }
    JumpJob &job = *m_jump;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    constexpr std::size_t kChunk = 4096;
    const std::size_t rows = m_view.rowCount();
    const auto rowText = [this](std::size_t row) {
        const std::optional<std::uint64_t> number = m_view.rowNumber(row);
        // A row without a line number is searched as empty text.
        return number ? m_view.store().text(*number) : std::string_view();
    };
    std::optional<std::size_t> found;
    while (!found) {
        if (!job.backwards) {
            const std::size_t end = std::min(rows, job.next + kChunk);
            if (job.next >= end) {
                *done = true;
                break;
            }
            found = highlight::nextMatch(m_rules, job.rule, job.next, end, rowText);
            job.next = end;
        } else {
            if (job.next == 0) {
                *done = true;
                break;
            }
            // The view may have shrunk since the last step.
            job.next = std::min(job.next, rows);
            const std::size_t base = job.next > kChunk ? job.next - kChunk : 0;
            const std::optional<std::size_t> at = highlight::previousMatch(
                m_rules, job.rule, job.next - base, [&rowText, base](std::size_t i) { return rowText(base + i); });
            // The match is relative to the chunk: with next at 10000, base is 5904, and a match at
            // 3 is row 5907.
            if (at)
                found = base + *at;
            job.next = base;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // A jump ends at its first match, with *done still false; running out of rows sets *done and
    // returns nothing. Neither means the budget ran out and the job stays for the next call.
    if (found || *done)
        m_jump.reset();
    return found;
}
