#include "record/RecordingLines.h"

#include "core/HistoryRecorder.h"
#include "core/SessionRecording.h"
#include "record/RecordingPlayer.h"

#include <algorithm>
#include <limits>

void RecordingLines::beginSession(const RecordingSession &session)
{
    // A session with no lines yet gives its place to the next one.
    if (!m_sessionFirst.empty() && m_sessionFirst.back() == m_times.size()) {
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
    m_announced = end;
    for (LineStoreListener *listener : m_listeners)
        listener->linesAppended(first, end);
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
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void RecordingLines::unsubscribe(LineStoreListener *listener)
{
    std::erase(m_listeners, listener);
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

// What the player decodes, into the lines.
class RecordingLoad::Collector final : public RecordingPlayer::Listener {
public:
    Collector(RecordingLoad &load, std::span<const std::uint8_t> bytes)
        : m_load(load), player(bytes, load.m_table, *this)
    {
    }

    void sessionStarted(const RecordingSession &session) override
    {
        m_load.m_lines.beginSession(session);
        const std::string own = m_load.m_table.identity();
        if (!session.tokenTable.empty() && session.tokenTable != own
            && std::find(m_load.m_otherTables.begin(), m_load.m_otherTables.end(), session.tokenTable)
                   == m_load.m_otherTables.end())
            m_load.m_otherTables.push_back(session.tokenTable);
    }
    void line(RecordTimeUs time, std::string_view text) override
    {
        m_load.m_lines.append(time, HistoryKind::Line, text);
    }
    void event(const RecordingEvent &event) override
    {
        const std::string text = recordedEventText(event);
        if (text.empty())
            return;
        m_marked.assign(kEventMark);
        m_marked += text;
        m_load.m_lines.append(event.time, HistoryKind::Event, m_marked);
    }
    void problem(const RecordingProblem &problem) override { m_load.m_problems.push_back(problem); }

private:
    RecordingLoad &m_load;
    std::string m_marked;

public:
    RecordingPlayer player;
};

RecordingLoad::RecordingLoad(RecordingLines &lines, TokenTable table) : m_lines(lines), m_table(std::move(table)) {}

RecordingLoad::~RecordingLoad() = default;

bool RecordingLoad::open(const std::string &path, std::string *error)
{
    if (!m_file.open(path, error))
        return false;
    openBytes(m_file.bytes());
    return true;
}

void RecordingLoad::openBytes(std::span<const std::uint8_t> bytes)
{
    m_bytes = bytes;
    m_done = false;
    // The text is about as long as the file: most bytes are characters.
    m_lines.reserve(bytes.size());
    m_collector = std::make_unique<Collector>(*this, bytes);
}

bool RecordingLoad::step(std::chrono::steady_clock::duration budget)
{
    if (m_done || !m_collector)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + budget;
    // The clock is read every few records: a record costs less than a reading.
    constexpr unsigned kRecordsPerReading = 64;
    for (;;) {
        for (unsigned i = 0; i < kRecordsPerReading; ++i) {
            if (!m_collector->player.step()) {
                m_done = true;
                break;
            }
        }
        if (m_done || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    m_lines.announce();
    if (m_done) {
        m_collector.reset();
        m_file.close();
        m_bytes = {};
        m_lines.shrink();
    }
    return m_done;
}

double RecordingLoad::progress() const
{
    if (m_done)
        return 1.0;
    if (!m_collector || m_bytes.empty())
        return 0.0;
    return static_cast<double>(m_collector->player.reader().recordOffset()) / static_cast<double>(m_bytes.size());
}

std::string RecordingLoad::problemNotice() const
{
    if (m_problems.empty())
        return {};
    std::string notice = m_problems.size() == 1 ? std::string("The recording is damaged: ")
                                                : "The recording is damaged (" + std::to_string(m_problems.size())
                                                      + " places); the first: ";
    notice += m_problems.front().what;
    return notice;
}

std::string RecordingLoad::tableNotice() const
{
    if (m_otherTables.empty())
        return {};
    std::string tables;
    for (const std::string &table : m_otherTables)
        tables += (tables.empty() ? "" : ", ") + table;
    return "Recorded with the token table " + tables + ", decoded with " + m_table.identity()
           + ": token texts may differ from the run's";
}
