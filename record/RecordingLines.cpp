/*
 * Keeps the text of the lines end to end in one buffer, and finds a line again by a 64-bit base
 * for its block of 4096 lines plus a 32-bit offset of its own. append() grows the parallel vectors
 * together, so a line's number is its index in them, and a line ends where the next one begins.
 * Listeners hear nothing until announce(), which reports what was appended since as one range.
 */
#include "record/RecordingLines.h"

#include "record/RecordedEvents.h"

#include <algorithm>
#include <limits>

void RecordingLines::beginSession(const RecordingSession &session)
{
    // A session with no lines yet gives its place to the next one.
    if (!m_sessionFirst.empty() && m_sessionFirst.back() == m_times.size()) {
        // Replacing the empty session keeps m_sessionFirst strictly rising, which sessionOf()
        // searches by.
        m_sessionHeaders.back() = session;
        return;
    }
    m_sessionHeaders.push_back(session);
    m_sessionFirst.push_back(m_times.size());
}

void RecordingLines::append(RecordTimeUs time, HistoryKind kind, std::string_view text)
{
    if (m_sessionHeaders.empty()) {
        RecordingSession lost;
        lost.formatVersion = 0;
        beginSession(lost);
    }
    const std::uint64_t number = m_times.size();
    if ((number & ((1u << kBlockShift) - 1)) == 0)
        m_blockBase.push_back(m_text.size());
    // A block's lines together hold far less than 4 GiB (4096 lines of at most
    // a few kilobytes each).
    m_offsets.push_back(static_cast<std::uint32_t>(m_text.size() - m_blockBase.back()));
    m_text.append(text);
    m_times.push_back(time);
    m_kinds.push_back(kind == HistoryKind::Event ? 1 : 0);
}

void RecordingLines::announce()
{
    const std::uint64_t end = endNumber();
    if (end == m_announced)
        return;
    const std::uint64_t first = m_announced;
    // Moved on before the listeners run, so an announce() made from inside one does not report the
    // same lines again.
    m_announced = end;
    m_listeners.forEach([&](LineStoreListener &l) { l.linesAppended(first, end); });
}

std::string_view RecordingLines::text(std::uint64_t number) const
{
    const std::uint64_t begin = beginOf(number);
    const std::uint64_t end = number + 1 < m_times.size() ? beginOf(number + 1) : m_text.size();
    return std::string_view(m_text).substr(begin, end - begin);
}

const RecordingSession &RecordingLines::sessionOf(std::uint64_t number) const
{
    const auto after = std::upper_bound(m_sessionFirst.begin(), m_sessionFirst.end(), number);
    return m_sessionHeaders[static_cast<std::size_t>(after - m_sessionFirst.begin()) - 1];
}

LineTime RecordingLines::time(std::uint64_t number) const
{
    return recordedLineTime(sessionOf(number), m_times[number]);
}

void RecordingLines::subscribe(LineStoreListener *listener)
{
    m_listeners.add(listener);
}

void RecordingLines::unsubscribe(LineStoreListener *listener)
{
    m_listeners.remove(listener);
}

std::size_t RecordingLines::memoryBytes() const
{
    return m_text.capacity() + m_blockBase.capacity() * sizeof(std::uint64_t)
           + m_offsets.capacity() * sizeof(std::uint32_t) + m_times.capacity() * sizeof(RecordTimeUs)
           + m_kinds.capacity();
}

void RecordingLines::shrink()
{
    m_text.shrink_to_fit();
    m_blockBase.shrink_to_fit();
    m_offsets.shrink_to_fit();
    m_times.shrink_to_fit();
    m_kinds.shrink_to_fit();
}
