#include "display/HistoryView.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool containsFolded(std::string_view text, std::string_view folded)
{
    const auto found = std::search(text.begin(), text.end(), folded.begin(), folded.end(),
                                   [](char a, char b) { return foldCase(a) == b; });
    return found != text.end() || folded.empty();
}

std::string folded(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), foldCase);
    return out;
}

} // namespace

bool TextMatcher::set(std::string_view pattern, bool regex, bool matchCase, std::string *error)
{
    std::regex compiled;
    if (regex && !pattern.empty()) {
        auto flags = std::regex::ECMAScript;
        if (!matchCase)
            flags |= std::regex::icase;
        try {
            compiled.assign(pattern.begin(), pattern.end(), flags);
        } catch (const std::regex_error &e) {
            if (error != nullptr)
                *error = e.what();
            return false;
        }
    }
    m_regex = regex;
    m_matchCase = matchCase;
    m_pattern = matchCase || regex ? std::string(pattern) : folded(pattern);
    m_compiled = std::move(compiled);
    return true;
}

bool TextMatcher::matches(std::string_view text) const
{
    if (m_pattern.empty())
        return true;
    if (m_regex) {
        try {
            return std::regex_search(text.begin(), text.end(), m_compiled);
        } catch (const std::regex_error &) {
            // Too complex for this line: it does not match.
            return false;
        }
    }
    if (m_matchCase)
        return text.find(m_pattern) != std::string_view::npos;
    return containsFolded(text, m_pattern);
}

HistoryView::HistoryView(History &history) : m_history(history) {}

HistoryView::~HistoryView()
{
    m_history.unsubscribe(this);
}

void HistoryView::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    if (active) {
        m_history.subscribe(this);
        rebuild();
    } else {
        m_history.unsubscribe(this);
        m_rows = {};
        m_published = 0;
        m_longest = 0;
    }
}

const HistoryEntry *HistoryView::entry(std::size_t row) const
{
    if (row >= m_published || !m_history.holds(m_rows[row]))
        return nullptr;
    return &m_history.at(m_rows[row]);
}

std::size_t HistoryView::droppedRows() const
{
    // The rows are in number order: the dropped ones are a run at the front.
    const auto publishedEnd = m_rows.begin() + static_cast<std::ptrdiff_t>(m_published);
    return static_cast<std::size_t>(std::lower_bound(m_rows.begin(), publishedEnd, m_history.firstNumber())
                                    - m_rows.begin());
}

void HistoryView::removeDroppedRows()
{
    const std::size_t dropped = droppedRows();
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(dropped));
    m_published -= dropped;
    // New rows whose entries went before anyone saw them leave quietly.
    if (m_published == 0) {
        while (!m_rows.empty() && m_rows.front() < m_history.firstNumber())
            m_rows.pop_front();
    }
}

void HistoryView::take(std::uint64_t number, const HistoryEntry &entry)
{
    if (!m_filter.matches(entry.text))
        return;
    m_rows.push_back(number);
    m_longest = std::max(m_longest, entry.text.size());
    if (!m_following)
        ++m_sincePause;
}

void HistoryView::historyAppended(std::uint64_t number, const HistoryEntry &entry)
{
    take(number, entry);
}

void HistoryView::rebuild()
{
    m_rows = {};
    m_longest = 0;
    const bool following = m_following;
    // Lines already held are not new.
    m_following = true;
    for (std::uint64_t n = m_history.firstNumber(); n < m_history.endNumber(); ++n)
        take(n, m_history.at(n));
    m_following = following;
    m_published = m_rows.size();
}

bool HistoryView::setFilter(std::string_view pattern, bool regex, bool matchCase, std::string *error)
{
    if (!m_filter.set(pattern, regex, matchCase, error))
        return false;
    m_sincePause = 0;
    if (m_active)
        rebuild();
    return true;
}

void HistoryView::pause()
{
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
    const std::size_t count = m_published;
    if (count == 0 || text.empty())
        return std::nullopt;
    TextMatcher matcher;
    matcher.set(text, false, matchCase, nullptr);
    const bool forward = direction == FindDirection::Forward;
    std::size_t row;
    if (from && *from < count)
        row = forward ? (*from + 1) % count : (*from + count - 1) % count;
    else
        row = forward ? 0 : count - 1;
    for (std::size_t step = 0; step < count; ++step) {
        if (const HistoryEntry *e = entry(row); e != nullptr && matcher.matches(e->text))
            return row;
        row = forward ? (row + 1) % count : (row + count - 1) % count;
    }
    return std::nullopt;
}

std::string HistoryView::rowsText(const std::vector<std::size_t> &rows, bool withTime) const
{
    std::string text;
    for (const std::size_t row : rows) {
        const HistoryEntry *e = entry(row);
        if (e == nullptr)
            continue;
        if (!text.empty())
            text += '\n';
        text += withTime ? formatLogLine(e->time, e->text) : shownLine(e->text);
    }
    return text;
}

void HistoryView::writeText(std::ostream &out, bool filteredOnly) const
{
    const auto write = [&out](const HistoryEntry &e) { out << formatLogLine(e.time, e.text) << '\n'; };
    if (!filteredOnly) {
        for (std::uint64_t n = m_history.firstNumber(); n < m_history.endNumber(); ++n)
            write(m_history.at(n));
        return;
    }
    if (m_active) {
        for (const std::uint64_t n : m_rows) {
            if (m_history.holds(n))
                write(m_history.at(n));
        }
        return;
    }
    for (std::uint64_t n = m_history.firstNumber(); n < m_history.endNumber(); ++n) {
        if (m_filter.matches(m_history.at(n).text))
            write(m_history.at(n));
    }
}

bool HistoryView::save(const std::string &path, bool filteredOnly, std::string *error) const
{
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        writeText(out, filteredOnly);
        out.flush();
        out.close();
    }
    if (!out) {
        if (error != nullptr)
            *error = errno != 0 ? std::strerror(errno) : "the file could not be written";
        return false;
    }
    return true;
}
