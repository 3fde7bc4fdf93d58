#pragma once

#include "display/History.h"
#include "display/LineStore.h"

#include "display/Pattern.h"
#include "display/RowNumbers.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether a line contains a pattern: plain text or a regular expression,
// matching case or not, both through RE2 (display/Pattern.h), so testing a
// line takes time linear in it whatever the pattern. An empty pattern
// matches every line.
class TextMatcher {
public:
    // false and RE2's reason when the pattern does not compile; the matcher
    // then stays as it was.
    bool set(std::string_view pattern, bool regex, bool matchCase, std::string *error);
    bool isEmpty() const { return !m_pattern.has_value(); }
    bool matches(std::string_view text) const { return !m_pattern || m_pattern->search(text); }
    // The same test with a compiled program of its own (copies share one):
    // for another thread, which then never waits on this one's.
    TextMatcher compiledAgain() const;

private:
    std::optional<Pattern> m_pattern;
};

enum class FindDirection { Forward, Backward };

// What the history window shows of a line store (the run's history, a
// recording's lines): the rows (the held entries
// that pass the filter), whether it follows the newest line, find, and the
// text of copies and saved files. New and dropped entries are taken in as
// changes that the window applies in batches: between two batches its rows
// stay as they were, and a row whose entry the store dropped meanwhile reads
// as gone (entry() is nullptr) until the next batch removes it.
class HistoryView final : private LineStoreListener {
public:
    explicit HistoryView(History &history);
    explicit HistoryView(LineStore &store);
    ~HistoryView() override;
    HistoryView(const HistoryView &) = delete;
    HistoryView &operator=(const HistoryView &) = delete;

    // An active view follows the store, with every held entry that passes
    // the filter a row; an inactive one holds no rows and costs nothing.
    // Made active with a filter, it builds its rows as a filter job (see
    // startFilter), and shows only the lines that come until the job is
    // finished; without one, it shows all at once.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // The rows as last published.
    std::size_t rowCount() const { return m_published; }
    const HistoryEntry *entry(std::size_t row) const;
    // The number in the store of a row's line; nothing for a row whose line
    // the store dropped meanwhile.
    std::optional<std::uint64_t> rowNumber(std::size_t row) const;
    const LineStore &store() const { return m_store; }
    // The published row of the line with this number, or of the nearest
    // one shown after it (the last row when none is); nothing without rows.
    std::optional<std::size_t> rowOfLine(std::uint64_t number) const;
    // One line as Copy and Save As write it: formatLogLine's form, in the
    // time zone the line's time names.
    std::string logLine(std::uint64_t number) const;
    // Length of the longest line among the rows taken in since the last rebuild.
    std::size_t longestLine() const { return m_longest; }

    // Rows at the front whose entries the store dropped; removed together.
    std::size_t droppedRows() const;
    void removeDroppedRows();
    // Rows that came since the last batch; published together at the end.
    std::size_t newRows() const { return m_rows.size() - m_published; }
    void publishNewRows() { m_published = m_rows.size(); }

    // Shows only the lines that match (an empty pattern shows all). All rows
    // are rebuilt and published, at once. false and a reason when the
    // pattern is not a valid regular expression; the rows then stay as they
    // were.
    bool setFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error);
    bool isFiltered() const { return !m_filter.isEmpty(); }

    // The same a slice at a time, for a window that must not stop for it:
    // startFilter compiles the pattern (false and RE2's reason, with nothing
    // changed, when it does not compile) and begins a filter job, which
    // takes the place of one already running. Until the job is finished the
    // rows, the filter and the batches stay as they were; stepFilter tests
    // held lines for about budget at most (the line it is on is finished)
    // and says whether all are tested, lines that came meanwhile included;
    // finishFilter then puts the job's rows in place of the rows, all
    // published. On an inactive view the filter takes effect at once, with
    // no job.
    bool startFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error);
    bool isFiltering() const { return m_job.has_value(); }
    bool stepFilter(std::chrono::steady_clock::duration budget);
    // Tests what is left, if anything, and puts the job's rows in place.
    void finishFilter();
    // Drops the job; the rows and the filter stay as they were.
    void cancelFilter() { m_job.reset(); }
    // Held lines the job has still to test (0 without a job).
    std::uint64_t filterLinesLeft() const;

    // Following: the window keeps the newest row in sight. Paused, the rows
    // stay where they are and the lines that arrive are counted.
    bool isFollowing() const { return m_following; }
    void pause();
    void follow();
    std::uint64_t linesSincePause() const { return m_sincePause; }

    // The next row, after from (or before it) and around the end, whose line
    // contains text (or matches the pattern); from itself comes last.
    // Without from, the search starts at the first (or last) row.
    std::optional<std::size_t> find(std::string_view text, bool matchCase, std::optional<std::size_t> from,
                                    FindDirection direction) const;
    std::optional<std::size_t> find(const Pattern &pattern, std::optional<std::size_t> from,
                                    FindDirection direction) const;

    // The same a slice at a time: startFind begins a search (in place of one
    // running); stepFind tests rows for about budget at most and gives the
    // row found, which ends the search. It ends without a row when every row
    // is tested: isFinding() is false then. Batches may come between two
    // steps: rows that came are searched too where the search has not been,
    // rows that went are passed over.
    void startFind(const Pattern &pattern, std::optional<std::size_t> from, FindDirection direction);
    bool isFinding() const { return m_find.has_value(); }
    std::optional<std::size_t> stepFind(std::chrono::steady_clock::duration budget);
    void cancelFind() { m_find.reset(); }

    // How many rows contain the pattern, and how many of them come up to and
    // including row (the find bar's "N of M"), a slice at a time: the count
    // follows the rows by their lines, so batches may come between two steps
    // (rows that came are counted, rows that went before the count reached
    // them are not). stepFindCount counts for about budget at most and says
    // whether it is finished; the figures are final then.
    struct FindCount {
        std::size_t upTo = 0;
        std::size_t total = 0;
    };
    void startFindCount(const Pattern &pattern, std::size_t row);
    bool isCountingFinds() const { return m_findCount.has_value(); }
    bool stepFindCount(std::chrono::steady_clock::duration budget, FindCount *count);
    void cancelFindCount() { m_findCount.reset(); }

    // The lines of these rows, one a line, with their times or without.
    std::string rowsText(const std::vector<std::size_t> &rows, bool withTime) const;
    // The whole history, or only the lines that pass the filter, each as
    // formatLogLine makes it and ended by a line feed.
    void writeText(std::ostream &out, bool filteredOnly) const;
    // writeText to a file made anew; false and a reason when it fails.
    bool save(const std::string &path, bool filteredOnly, std::string *error) const;

    // The same a slice at a time, for a store too large to write at once:
    // startSave makes the file (false and a reason when it cannot), takes
    // the lines there are now, and begins a save job in place of one
    // running; stepSave writes for about budget and says whether the job is
    // over: then the file is closed, and false in *ok with a reason in
    // *error when writing failed. cancelSave stops it and removes the file.
    bool startSave(const std::string &path, bool filteredOnly, std::string *error);
    bool isSaving() const { return m_save != nullptr; }
    bool stepSave(std::chrono::steady_clock::duration budget, bool *ok, std::string *error);
    void cancelSave();
    // How far the save job is, 0..1.
    double saveProgress() const;

    // Copy of many rows, a slice at a time: the text rowsText gives for the
    // published rows in the runs [first, last], in place of a copy on its
    // way. stepCopy works for about budget and says whether the job is done;
    // the text is then takeCopy()'s. A text that would grow past maxBytes
    // stops the job (tooLarge() then tells so, and the text is empty).
    void startCopy(const std::vector<std::pair<std::size_t, std::size_t>> &runs, bool withTime,
                   std::size_t maxBytes);
    bool isCopying() const { return m_copy != nullptr; }
    bool stepCopy(std::chrono::steady_clock::duration budget);
    std::string takeCopy();
    bool copyTooLarge() const { return m_copyTooLarge; }
    void cancelCopy();
    double copyProgress() const;

private:
    void linesAppended(std::uint64_t first, std::uint64_t end) override;

    // The rows of a filter on its way in.
    struct FilterJob {
        TextMatcher filter;
        std::uint64_t next = 0; // the number of the next entry to test
        // The store's own search ahead of next, when it has one.
        std::unique_ptr<LineSearch> search;
        RowNumbers rows;
        std::size_t longest = 0;
    };

    // A search through the published rows, kept by the numbers of their
    // entries, which stay while the rows' places move.
    struct FindJob {
        std::optional<Pattern> pattern;
        bool forward = true;
        // Before it wraps around the end: forward, the rows from number
        // `next` on; backward, the rows below number `next`.
        bool wrapped = false;
        std::uint64_t next = 0;
        // After it: up to and including the row it started at (limit).
        std::uint64_t limit = 0;
    };
    struct FindCountJob {
        std::optional<Pattern> pattern;
        std::uint64_t next = 0; // the number of the next line to count
        std::uint64_t mark = 0; // the number of the row that the count is up to
        FindCount count;
    };
    FindJob findJob(const Pattern &pattern, std::optional<std::size_t> from, FindDirection direction) const;
    // The row found; nothing, with done set, when there is none.
    std::optional<std::size_t> search(FindJob &job, std::chrono::steady_clock::time_point deadline,
                                      bool *done) const;

    struct SaveJob;
    struct CopyJob;
    void appendRowText(std::string &text, std::uint64_t number, bool withTime) const;

    void rebuild();
    void take(std::uint64_t number);
    void beginJob(TextMatcher filter);

    std::unique_ptr<HistoryLineStore> m_ownStore;
    LineStore &m_store;
    bool m_active = false;
    TextMatcher m_filter;
    std::optional<FilterJob> m_job;
    std::optional<FindJob> m_find;
    std::optional<FindCountJob> m_findCount;
    std::unique_ptr<SaveJob> m_save;
    std::unique_ptr<CopyJob> m_copy;
    std::string m_copied;
    bool m_copyTooLarge = false;
    // Numbers of the rows' entries, published ones first.
    RowNumbers m_rows;
    std::size_t m_published = 0;
    std::size_t m_longest = 0;
    bool m_following = true;
    std::uint64_t m_sincePause = 0;
};
