/*
 * Keeps a window's list of shown lines as ascending store numbers, and runs filter, find, count,
 * copy and save over it. Appended lines reach m_rows through linesAppended(), but the row
 * accessors see just the first m_published of them until publishNewRows(). The long tasks are
 * jobs: a start call sets one up, step calls advance it for a time budget, and its position is
 * kept as a line number, so rows may be dropped or published between steps. A filter job gathers
 * its own rows, which finishFilter() swaps in whole. The binary searches rely on the rows staying
 * sorted.
 */
#include "display/HistoryView.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

TextMatcher TextMatcher::compiledAgain() const
{
    TextMatcher again;
    if (m_pattern)
        again.m_pattern = Pattern::compile(m_pattern->text(), m_pattern->options(), nullptr);
    // It compiled once: it compiles again, barring memory.
    if (m_pattern && !again.m_pattern)
        again.m_pattern = m_pattern;
    return again;
}

// Compiles into a local first, so a pattern that fails leaves the matcher as it was. An empty
// pattern is not compiled but clears the matcher, which makes isEmpty() true and lets the view
// take its paths that read no text.
bool TextMatcher::set(std::string_view pattern, bool regex, bool matchCase, std::string *error)
{
    if (pattern.empty()) {
        m_pattern.reset();
        return true;
    }
    Pattern::Options options;
    options.caseSensitive = matchCase;
    options.literal = !regex;
    std::optional<Pattern> compiled = Pattern::compile(pattern, options, error);
    if (!compiled)
        return false;
    m_pattern = std::move(compiled);
    return true;
}

namespace {
// Adds the budget to the present time without overflow: a budget of duration::max(), as
// finishFilter() passes, gives time_point::max(), a deadline the clock does not reach.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::duration budget)
{
    const auto now = std::chrono::steady_clock::now();
    return budget < std::chrono::steady_clock::time_point::max() - now ? now + budget
                                                                        : std::chrono::steady_clock::time_point::max();
}
} // namespace

// m_ownStore is declared before m_store, so the reference binds to a store that already exists; it
// also outlives the destructor's body, which still unsubscribes from it.
HistoryView::HistoryView(History &history)
    : m_ownStore(std::make_unique<HistoryLineStore>(history)), m_store(*m_ownStore)
{
}

HistoryView::HistoryView(LineStore &store) : m_store(store) {}

HistoryView::~HistoryView()
{
    cancelSave();
    m_store.unsubscribe(this);
}

void HistoryView::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        m_store.subscribe(this);
        rebuild();
    } else {
        // A filter on its way in is the filter from now on; the rows are
        // built anew when the view is active again.
        if (m_job)
            m_filter = std::move(m_job->filter);
        m_job.reset();
        m_store.unsubscribe(this);
        m_rows = {};
        m_published = 0;
        m_longest = 0;
    }
}

const HistoryEntry *HistoryView::entry(std::size_t row) const
{
    const std::optional<std::uint64_t> number = rowNumber(row);
    return number ? m_store.historyEntry(*number) : nullptr;
}

std::optional<std::uint64_t> HistoryView::rowNumber(std::size_t row) const
{
    if (row >= m_published || !m_store.holds(m_rows[row]))
        return std::nullopt;
    return m_rows[row];
}

std::optional<std::size_t> HistoryView::rowOfLine(std::uint64_t number) const
{
    if (m_published == 0)
        return std::nullopt;
    const auto publishedEnd = m_rows.begin() + static_cast<std::ptrdiff_t>(m_published);
    const auto at = std::lower_bound(m_rows.begin(), publishedEnd, number);
    const auto row = static_cast<std::size_t>(at - m_rows.begin());
    return std::min(row, m_published - 1);
}

std::string HistoryView::logLine(std::uint64_t number) const
{
    std::string text = formatLine(m_store.text(number), TimestampForm::Iso, m_store.time(number));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

std::size_t HistoryView::droppedRows() const
{
    // The rows are in number order: the dropped ones are a run at the front.
    const auto publishedEnd = m_rows.begin() + static_cast<std::ptrdiff_t>(m_published);
    return static_cast<std::size_t>(std::lower_bound(m_rows.begin(), publishedEnd, m_store.firstNumber())
                                    - m_rows.begin());
}

void HistoryView::removeDroppedRows()
{
    const std::size_t dropped = droppedRows();
    // Dropped rows are counted among the published ones only, so the same count comes off
    // m_published and the boundary stays on the same row. m_longest is left alone and may outlast
    // the line that set it.
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropped));
    m_published -= dropped;
    // New rows whose entries went before anyone saw them leave quietly.
    if (m_published == 0) {
        while (!m_rows.empty() && m_rows.front() < m_store.firstNumber())
            m_rows.pop_front();
    }
}

// Takes one new line in under the present filter. Lines must come in ascending order, as the row
// goes at the end of m_rows and the searches need it sorted. The row stays unpublished, yet a
// paused view counts it at once.
void HistoryView::take(std::uint64_t number)
{
    // A store that decodes on demand is not read for rows it shows all of.
    if (m_filter.isEmpty()) {
        if (const std::optional<std::size_t> longest = m_store.longestLine()) {
            m_rows.push_back(number);
            m_longest = *longest;
            if (!m_following)
                ++m_sincePause;
            return;
        }
    }
    const std::string_view text = m_store.text(number);
    if (!m_filter.matches(text))
        return;
    m_rows.push_back(number);
    m_longest = std::max(m_longest, text.size());
    if (!m_following)
        ++m_sincePause;
}

void HistoryView::linesAppended(std::uint64_t first, std::uint64_t end)
{
    // A store that decodes on demand is not read for rows it shows all of.
    if (m_filter.isEmpty() && first < end) {
        if (const std::optional<std::size_t> longest = m_store.longestLine()) {
            m_rows.appendRange(first, end);
            m_longest = *longest;
            if (!m_following)
                m_sincePause += end - first;
            return;
        }
    }
    for (std::uint64_t number = first; number < end; ++number)
        take(number);
}

void HistoryView::rebuild()
{
    m_rows = {};
    m_published = 0;
    m_longest = 0;
    m_job.reset();
    // m_filter stays set while the job runs, so lines arriving meanwhile are tested by it and
    // shown; the job reaches them too, and its rows then replace m_rows, so none appears twice.
    if (!m_filter.isEmpty()) {
        // Testing every held line may take a while: a job, a slice at a time.
        beginJob(m_filter);
        return;
    }
    const std::optional<std::size_t> longest = m_store.longestLine();
    for (std::uint64_t n = m_store.firstNumber(); n < m_store.endNumber(); ++n) {
        m_rows.push_back(n);
        if (!longest)
            m_longest = std::max(m_longest, m_store.text(n).size());
    }
    if (longest)
        m_longest = *longest;
    m_published = m_rows.size();
}

void HistoryView::beginJob(TextMatcher filter)
{
    // A new job takes the place of a running one along with its search. Testing begins at the
    // oldest held line.
    m_job.emplace(FilterJob{});
    m_job->filter = std::move(filter);
    m_job->next = m_store.firstNumber();
    if (!m_job->filter.isEmpty()) {
        // The search gets a factory rather than a matcher: each call compiles the pattern anew, so
        // matchers used on different threads need not wait for each other.
        m_job->search = m_store.search([filter = m_job->filter] {
            return [own = filter.compiledAgain()](std::string_view text) { return own.matches(text); };
        });
    }
}

bool HistoryView::startFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error)
{
    TextMatcher filter;
    if (!filter.set(pattern, regex, matchCase, error))
        return false;
    if (!m_active) {
        m_filter = std::move(filter);
        m_job.reset();
        m_sincePause = 0;
        return true;
    }
    // m_filter is untouched until finishFilter(), so the old filter still decides on lines that
    // arrive during the job.
    beginJob(std::move(filter));
    return true;
}

bool HistoryView::stepFilter(std::chrono::steady_clock::duration budget)
{
    if (!m_job)
        return true;
    FilterJob &job = *m_job;
    // Lines the store dropped meanwhile are not tested, nor kept as rows.
    job.next = std::max(job.next, m_store.firstNumber());
    while (!job.rows.empty() && job.rows.front() < m_store.firstNumber())
        job.rows.pop_front();
    const std::uint64_t end = m_store.endNumber();
    // No filter over a store that decodes on demand: every line a row, none read.
    if (job.filter.isEmpty()) {
        if (const std::optional<std::size_t> longest = m_store.longestLine()) {
            for (; job.next < end; ++job.next)
                job.rows.push_back(job.next);
            job.longest = *longest;
            return true;
        }
    }
    const auto deadline = deadlineAfter(budget);
    // The store's search hands over matches with their lengths from job.next on; job.next then
    // moves to where it got, and the loop below tests what remains.
    if (job.search) {
        const LineSearch::Taken taken = job.search->take(job.next, deadline, [&job](std::uint64_t number, std::size_t length) {
            job.rows.push_back(number);
            job.longest = std::max(job.longest, length);
        });
        job.next = taken.next;
        // The rest, the store's search has not reached yet: the lines after
        // it are tested here once it has nothing on its way.
        if (taken.pending)
            return false;
    }
    // The clock is read every few lines: a line costs less than a reading.
    constexpr unsigned kLinesPerReading = 16;
    unsigned sinceReading = 0;
    while (job.next < end) {
        const std::string_view text = m_store.text(job.next);
        if (job.filter.matches(text)) {
            job.rows.push_back(job.next);
            job.longest = std::max(job.longest, text.size());
        }
        ++job.next;
        if (++sinceReading == kLinesPerReading) {
            sinceReading = 0;
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
    }
    // Judged by position, not by why the loop stopped: a slice whose time ran out on the last line
    // is finished.
    return job.next >= end;
}

void HistoryView::finishFilter()
{
    if (!m_job)
        return;
    stepFilter(std::chrono::steady_clock::duration::max());
    FilterJob job = std::move(*m_job);
    m_job.reset();
    m_filter = std::move(job.filter);
    m_rows = std::move(job.rows);
    m_published = m_rows.size();
    m_longest = job.longest;
    // Lines that came while the job ran were counted by the filter before.
    m_sincePause = 0;
}

std::uint64_t HistoryView::filterLinesLeft() const
{
    if (!m_job)
        return 0;
    // Lines dropped ahead of the job need no test: with next at 50 and the store holding 80 up to
    // 200, 120 are left.
    return m_store.endNumber() - std::max(m_job->next, m_store.firstNumber());
}

bool HistoryView::setFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error)
{
    if (!startFilter(pattern, regex, matchCase, error))
        return false;
    finishFilter();
    return true;
}

void HistoryView::pause()
{
    // Pausing again must not restart the count of lines missed.
    if (!m_following)
        return;
    m_following = false;
    m_sincePause = 0;
}

void HistoryView::follow()
{
    m_following = true;
    m_sincePause = 0;
}

std::optional<std::size_t> HistoryView::find(std::string_view text, bool matchCase, std::optional<std::size_t> from,
                                             FindDirection direction) const
{
    if (text.empty())
        return std::nullopt;
    Pattern::Options options;
    options.caseSensitive = matchCase;
    options.literal = true;
    const std::optional<Pattern> pattern = Pattern::compile(text, options, nullptr);
    if (!pattern)
        return std::nullopt;
    return find(*pattern, from, direction);
}

std::optional<std::size_t> HistoryView::find(const Pattern &pattern, std::optional<std::size_t> from,
                                             FindDirection direction) const
{
    FindJob job = findJob(pattern, from, direction);
    bool done = false;
    return search(job, std::chrono::steady_clock::time_point::max(), &done);
}

HistoryView::FindJob HistoryView::findJob(const Pattern &pattern, std::optional<std::size_t> from,
                                          FindDirection direction) const
{
    FindJob job;
    job.pattern = pattern;
    job.forward = direction == FindDirection::Forward;
    if (from && *from < m_published) {
        // From the row after (or before) the one it stands at, around the
        // end, to that row itself.
        const std::uint64_t start = m_rows[*from];
        job.next = job.forward ? start + 1 : start;
        job.limit = start;
    } else {
        // Every row, from the first (or the last).
        job.wrapped = true;
        // Already marked as wrapped, so one pass ends the search; the limits are the extreme
        // numbers and cut nothing off.
        job.next = job.forward ? 0 : std::numeric_limits<std::uint64_t>::max();
        job.limit = job.forward ? std::numeric_limits<std::uint64_t>::max() : 0;
    }
    return job;
}

// An empty result has two meanings: with done set no row matches, without it the deadline came and
// job holds the place to go on from.
std::optional<std::size_t> HistoryView::search(FindJob &job, std::chrono::steady_clock::time_point deadline,
                                               bool *done) const
{
    *done = false;
    const auto begin = m_rows.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(m_published);
    // Signed, since a backward search steps to row -1 before it wraps.
    const std::ptrdiff_t count = end - begin;
    // Where the search stands among the rows as they are now: forward the
    // first row from number next on, backward the last row below it.
    const auto place = [&] {
        const std::ptrdiff_t at = std::lower_bound(begin, end, job.next) - begin;
        return job.forward ? at : at - 1;
    };
    std::ptrdiff_t row = place();
    constexpr unsigned kRowsPerReading = 16;
    unsigned sinceReading = 0;
    for (;;) {
        // Running off either end wraps once; a second time means every row has been passed. With
        // no rows at all, the second turn of the loop ends it.
        if (row < 0 || row >= count) {
            if (job.wrapped) {
                *done = true;
                return std::nullopt;
            }
            job.wrapped = true;
            job.next = job.forward ? 0 : std::numeric_limits<std::uint64_t>::max();
            row = place();
            continue;
        }
        const std::uint64_t number = m_rows[static_cast<std::size_t>(row)];
        // After the wrap the limit is compared by line number, so it holds even if the starting
        // row was removed meanwhile: the search ends at the first row beyond it.
        if (job.wrapped && (job.forward ? number > job.limit : number < job.limit)) {
            *done = true;
            return std::nullopt;
        }
        if (m_store.holds(number) && job.pattern->search(m_store.text(number))) {
            *done = true;
            return static_cast<std::size_t>(row);
        }
        // Saved so that place() finds the following row: forward it takes the first row from next
        // on, backward the last one below next, so the line just tested is excluded either way.
        job.next = job.forward ? number + 1 : number;
        row += job.forward ? 1 : -1;
        if (++sinceReading == kRowsPerReading) {
            sinceReading = 0;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
        }
    }
}

void HistoryView::startFind(const Pattern &pattern, std::optional<std::size_t> from, FindDirection direction)
{
    m_find = findJob(pattern, from, direction);
}

std::optional<std::size_t> HistoryView::stepFind(std::chrono::steady_clock::duration budget)
{
    if (!m_find)
        return std::nullopt;
    bool done = false;
    const std::optional<std::size_t> row = search(*m_find, deadlineAfter(budget), &done);
    // The job is kept when only time ran out, so isFinding() tells an unfinished search from one
    // without a match.
    if (done)
        m_find.reset();
    return row;
}

void HistoryView::startFindCount(const Pattern &pattern, std::size_t row)
{
    FindCountJob job;
    job.pattern = pattern;
    // A row out of range sets the mark to the largest number, which makes upTo equal total.
    job.mark = row < m_published ? m_rows[row] : std::numeric_limits<std::uint64_t>::max();
    m_findCount = std::move(job);
}

bool HistoryView::stepFindCount(std::chrono::steady_clock::duration budget, FindCount *count)
{
    if (!m_findCount)
        return true;
    FindCountJob &job = *m_findCount;
    const auto deadline = deadlineAfter(budget);
    const auto begin = m_rows.begin();
    const auto end = begin + static_cast<std::ptrdiff_t>(m_published);
    // The iterator is found anew each step, since batches may have shifted the rows; job.next
    // names the line after the last one tested.
    auto row = std::lower_bound(begin, end, job.next);
    constexpr unsigned kRowsPerReading = 16;
    unsigned sinceReading = 0;
    for (; row != end; ++row) {
        const std::uint64_t number = *row;
        if (m_store.holds(number) && job.pattern->search(m_store.text(number))) {
            ++job.count.total;
            if (number <= job.mark)
                ++job.count.upTo;
        }
        job.next = number + 1;
        if (++sinceReading == kRowsPerReading) {
            sinceReading = 0;
            if (std::chrono::steady_clock::now() >= deadline) {
                *count = job.count;
                return false;
            }
        }
    }
    *count = job.count;
    m_findCount.reset();
    return true;
}

void HistoryView::appendRowText(std::string &text, std::uint64_t number, bool withTime) const
{
    if (!text.empty())
        text += '\n';
    text += withTime ? logLine(number) : shownLine(m_store.text(number));
}

std::string HistoryView::rowsText(const std::vector<std::size_t> &rows, bool withTime) const
{
    std::string text;
    for (const std::size_t row : rows) {
        if (const std::optional<std::uint64_t> number = rowNumber(row))
            appendRowText(text, *number, withTime);
    }
    return text;
}

// The rows by the numbers of their lines, which stay while the rows' places
// move (the oldest lines dropped): each run from the number of its first row
// to that of its last.
struct HistoryView::CopyJob {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    std::size_t run = 0;
    std::uint64_t next = 0; // the number of the next line to copy in runs[run]
    bool withTime = false;
    std::size_t maxBytes = 0;
    std::uint64_t rows = 0; // all the runs hold
    std::uint64_t done = 0;
    std::string text;
};

void HistoryView::startCopy(const std::vector<std::pair<std::size_t, std::size_t>> &runs, bool withTime,
                            std::size_t maxBytes)
{
    auto job = std::make_unique<CopyJob>();
    job->withTime = withTime;
    job->maxBytes = maxBytes;
    for (const auto &[first, last] : runs) {
        // The last row is inclusive and clamped: a run of 2 to 5 with 4 published rows becomes
        // rows 2 and 3, and a run starting past the end is left out.
        const std::size_t end = std::min(last + 1, m_published);
        if (first >= end)
            continue;
        const std::uint64_t firstNumber = m_rows[first];
        const std::uint64_t lastNumber = m_rows[end - 1];
        job->runs.emplace_back(firstNumber, lastNumber);
        job->rows += end - first;
    }
    // With no runs the job has nothing to do, and the first step finishes it with an empty text.
    if (!job->runs.empty())
        job->next = job->runs.front().first;
    m_copied.clear();
    m_copyTooLarge = false;
    m_copy = std::move(job);
}

bool HistoryView::stepCopy(std::chrono::steady_clock::duration budget)
{
    if (!m_copy)
        return true;
    CopyJob &job = *m_copy;
    const auto deadline = deadlineAfter(budget);
    const auto publishedEnd = m_rows.begin() + static_cast<std::ptrdiff_t>(m_published);
    constexpr unsigned kLinesPerReading = 16;
    unsigned sinceReading = 0;
    while (job.run < job.runs.size()) {
        const auto [first, last] = job.runs[job.run];
        // The row of the next line: found once a slice, then one after another.
        auto row = std::lower_bound(m_rows.begin(), publishedEnd, std::max(job.next, m_store.firstNumber()));
        // Ends at the run's last number rather than at a row, so the run keeps its extent when
        // rows have moved.
        for (; row != publishedEnd && *row <= last; ++row) {
            const std::uint64_t number = *row;
            job.next = number + 1;
            // Counted before the check below, so progress advances over dropped lines too.
            ++job.done;
            if (!m_store.holds(number))
                continue;
            appendRowText(job.text, number, job.withTime);
            // Checked after the line is added: the text may equal maxBytes but not exceed it.
            // m_copied was cleared by startCopy(), so takeCopy() then gives an empty text.
            if (job.text.size() > job.maxBytes) {
                m_copyTooLarge = true;
                m_copy.reset();
                return true;
            }
            if (++sinceReading == kLinesPerReading) {
                sinceReading = 0;
                if (std::chrono::steady_clock::now() >= deadline)
                    return false;
            }
        }
        ++job.run;
        if (job.run < job.runs.size())
            job.next = job.runs[job.run].first;
    }
    m_copied = std::move(job.text);
    m_copy.reset();
    return true;
}

void HistoryView::cancelCopy()
{
    m_copy.reset();
}

std::string HistoryView::takeCopy()
{
    return std::exchange(m_copied, std::string());
}

double HistoryView::copyProgress() const
{
    if (!m_copy || m_copy->rows == 0)
        return 1.0;
    // done is capped at rows, since after a change of filter the number ranges may hold more rows
    // than were counted at the start.
    return static_cast<double>(std::min(m_copy->done, m_copy->rows)) / static_cast<double>(m_copy->rows);
}

void HistoryView::writeText(std::ostream &out, bool filteredOnly) const
{
    std::string buffer;
    const auto write = [&](std::uint64_t n) {
        appendFormattedLine(buffer, m_store.text(n), TimestampForm::Iso, m_store.time(n));
        // Lines gather in a buffer that goes out once it reaches 64 KiB, which saves a stream call
        // for each line; the remainder follows at the end.
        if (buffer.size() >= 64 * 1024) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    };
    if (!filteredOnly) {
        for (std::uint64_t n = m_store.firstNumber(); n < m_store.endNumber(); ++n)
            write(n);
    } else if (m_active) {
        // Walks all of m_rows, so lines taken in but not yet published are written too.
        for (const std::uint64_t n : m_rows) {
            if (m_store.holds(n))
                write(n);
        }
    } else {
        for (std::uint64_t n = m_store.firstNumber(); n < m_store.endNumber(); ++n) {
            if (m_filter.matches(m_store.text(n)))
                write(n);
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
}

bool HistoryView::save(const std::string &path, bool filteredOnly, std::string *error) const
{
    // Cleared first so that a stale error from an earlier call is not given as the reason.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        writeText(out, filteredOnly);
        out.flush();
        // Closing before the test below lets a failure in the last flush show in the stream's
        // state.
        out.close();
    }
    if (!out) {
        if (error != nullptr)
            *error = errno != 0 ? std::strerror(errno) : "the file could not be written";
        return false;
    }
    return true;
}

struct HistoryView::SaveJob {
    std::ofstream out;
    std::string path;
    // The rows of the filter, or every line (tested against an inactive
    // view's filter); by number, from next up to end.
    bool rows = false;
    bool test = false;
    std::uint64_t next = 0;
    std::uint64_t end = 0;
    std::uint64_t first = 0;
    std::string buffer;
};

bool HistoryView::startSave(const std::string &path, bool filteredOnly, std::string *error)
{
    // The old job goes first: were the path the same, removing its file after the open would take
    // away the new one.
    cancelSave();
    auto job = std::make_unique<SaveJob>();
    errno = 0;
    job->out.open(path, std::ios::binary | std::ios::trunc);
    if (!job->out) {
        if (error != nullptr)
            *error = errno != 0 ? std::strerror(errno) : "the file could not be written";
        return false;
    }
    job->path = path;
    job->rows = filteredOnly && m_active;
    job->test = filteredOnly && !m_active;
    job->first = m_store.firstNumber();
    job->next = job->first;
    job->end = job->rows ? (m_published > 0 ? m_rows[m_published - 1] + 1 : job->first) : m_store.endNumber();
    m_save = std::move(job);
    return true;
}

bool HistoryView::stepSave(std::chrono::steady_clock::duration budget, bool *ok, std::string *error)
{
    *ok = true;
    if (!m_save)
        return true;
    SaveJob &job = *m_save;
    const auto deadline = deadlineAfter(budget);
    const auto write = [&](std::uint64_t n) {
        appendFormattedLine(job.buffer, m_store.text(n), TimestampForm::Iso, m_store.time(n));
        if (job.buffer.size() >= 64 * 1024) {
            job.out.write(job.buffer.data(), static_cast<std::streamsize>(job.buffer.size()));
            job.buffer.clear();
        }
    };
    constexpr unsigned kLinesPerReading = 16;
    unsigned sinceReading = 0;
    job.next = std::max(job.next, m_store.firstNumber());
    std::size_t row = 0;
    if (job.rows) {
        const auto publishedEnd = m_rows.begin() + static_cast<std::ptrdiff_t>(m_published);
        row = static_cast<std::size_t>(std::lower_bound(m_rows.begin(), publishedEnd, job.next) - m_rows.begin());
    }
    while (job.next < job.end && job.out) {
        std::uint64_t n = job.next;
        if (job.rows) {
            if (row >= m_published)
                break;
            n = m_rows[row++];
            if (n >= job.end)
                break;
        }
        if (m_store.holds(n) && (!job.test || m_filter.matches(m_store.text(n))))
            write(n);
        // Follows the row taken, jumping over numbers the filter left out, so the next step's
        // search lands on the next row.
        job.next = n + 1;
        if (++sinceReading == kLinesPerReading) {
            sinceReading = 0;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }
    job.out.write(job.buffer.data(), static_cast<std::streamsize>(job.buffer.size()));
    job.out.flush();
    job.out.close();
    if (!job.out) {
        *ok = false;
        if (error != nullptr)
            *error = errno != 0 ? std::strerror(errno) : "the file could not be written";
    }
    // Once the job is gone, a later cancelSave() finds nothing to stop and the finished file
    // stays.
    m_save.reset();
    return true;
}

void HistoryView::cancelSave()
{
    if (!m_save)
        return;
    // Closed before the removal, because Windows does not normally delete a file that is still
    // open.
    m_save->out.close();
    std::remove(m_save->path.c_str());
    m_save.reset();
}

double HistoryView::saveProgress() const
{
    if (!m_save || m_save->end <= m_save->first)
        return 1.0;
    // next is capped at end because dropped lines can push it further. A first of 100, an end of
    // 300 and a next of 150 give 0.25.
    return static_cast<double>(std::min(m_save->next, m_save->end) - m_save->first)
        / static_cast<double>(m_save->end - m_save->first);
}
