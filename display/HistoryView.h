#pragma once

#include "display/History.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// Whether a line contains a pattern: plain text or an ECMAScript regular
// expression, matching case or not. An empty pattern matches every line.
class TextMatcher {
public:
    // false and a reason when the regular expression does not compile; the
    // matcher then stays as it was.
    bool set(std::string_view pattern, bool regex, bool matchCase, std::string *error);
    bool isEmpty() const { return m_pattern.empty(); }
    bool matches(std::string_view text) const;

private:
    std::string m_pattern;
    bool m_regex = false;
    bool m_matchCase = false;
    std::regex m_compiled;
};

enum class FindDirection { Forward, Backward };

// What the history window shows of the history: the rows (the held entries
// that pass the filter), whether it follows the newest line, find, and the
// text of copies and saved files. New and dropped entries are taken in as
// changes that the window applies in batches: between two batches its rows
// stay as they were, and a row whose entry the store dropped meanwhile reads
// as gone (entry() is nullptr) until the next batch removes it.
class HistoryView final : public HistoryListener {
public:
    explicit HistoryView(History &history);
    ~HistoryView() override;
    HistoryView(const HistoryView &) = delete;
    HistoryView &operator=(const HistoryView &) = delete;

    // An active view follows the store, with every held entry that passes
    // the filter a row; an inactive one holds no rows and costs nothing.
    void setActive(bool active);
    bool isActive() const { return m_active; }

    // The rows as last published.
    std::size_t rowCount() const { return m_published; }
    const HistoryEntry *entry(std::size_t row) const;
    // Length of the longest line among the rows taken in since the last rebuild.
    std::size_t longestLine() const { return m_longest; }

    // Rows at the front whose entries the store dropped; removed together.
    std::size_t droppedRows() const;
    void removeDroppedRows();
    // Rows that came since the last batch; published together at the end.
    std::size_t newRows() const { return m_rows.size() - m_published; }
    void publishNewRows() { m_published = m_rows.size(); }

    // Shows only the lines that match (an empty pattern shows all). All rows
    // are rebuilt and published. false and a reason when the pattern is not
    // a valid regular expression; the rows then stay as they were.
    bool setFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error);
    bool isFiltered() const { return !m_filter.isEmpty(); }

    // Following: the window keeps the newest row in sight. Paused, the rows
    // stay where they are and the lines that arrive are counted.
    bool isFollowing() const { return m_following; }
    void pause();
    void follow();
    std::uint64_t linesSincePause() const { return m_sincePause; }

    // The next row, after from (or before it) and around the end, whose line
    // contains text; from itself comes last. Without from, the search starts
    // at the first (or last) row.
    std::optional<std::size_t> find(std::string_view text, bool matchCase, std::optional<std::size_t> from,
                                    FindDirection direction) const;

    // The lines of these rows, one a line, with their times or without.
    std::string rowsText(const std::vector<std::size_t> &rows, bool withTime) const;
    // The whole history, or only the lines that pass the filter, each as
    // formatLogLine makes it and ended by a line feed.
    void writeText(std::ostream &out, bool filteredOnly) const;
    // writeText to a file made anew; false and a reason when it fails.
    bool save(const std::string &path, bool filteredOnly, std::string *error) const;

    void historyAppended(std::uint64_t number, const HistoryEntry &entry) override;

private:
    void rebuild();
    void take(std::uint64_t number, const HistoryEntry &entry);

    History &m_history;
    bool m_active = false;
    TextMatcher m_filter;
    // Numbers of the rows' entries, published ones first.
    std::deque<std::uint64_t> m_rows;
    std::size_t m_published = 0;
    std::size_t m_longest = 0;
    bool m_following = true;
    std::uint64_t m_sincePause = 0;
};
