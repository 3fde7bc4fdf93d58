#pragma once

#include "display/ListenerList.h"
#include "display/LineStore.h"
#include "record/RecordingFormat.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a recording as a window shows them, every one of them: one
// text buffer for all, and per line where its text begins, its record time
// and its kind (13 bytes a line beside the text). Lines are only appended.
class RecordingLines final : public LineStore {
public:
    RecordingLines() = default;
    RecordingLines(const RecordingLines &) = delete;
    RecordingLines &operator=(const RecordingLines &) = delete;

    // Starts a session: the lines appended from now on have their times
    // counted from its start.
    void beginSession(const RecordingSession &session);
    // A line (its session begun; before any, an empty header stands for it).
    void append(RecordTimeUs time, HistoryKind kind, std::string_view text);
    // Tells the listeners of the lines appended since the last call.
    void announce();

    const std::vector<RecordingSession> &sessions() const { return m_sessionHeaders; }
    RecordTimeUs recordTime(std::uint64_t number) const { return m_times[number]; }
    // Bytes the store holds: text, per-line data and their spare room.
    std::size_t memoryBytes() const;
    // Room for this much text, for a store about to be filled.
    void reserve(std::size_t textBytes) { m_text.reserve(textBytes); }
    // Gives back the spare room the growing left.
    void shrink();

    std::uint64_t firstNumber() const override { return 0; }
    std::uint64_t endNumber() const override { return m_times.size(); }
    std::string_view text(std::uint64_t number) const override;
    HistoryKind kind(std::uint64_t number) const override
    {
        return m_kinds[number] != 0 ? HistoryKind::Event : HistoryKind::Line;
    }
    LineTime time(std::uint64_t number) const override;
    void subscribe(LineStoreListener *listener) override;
    void unsubscribe(LineStoreListener *listener) override;

private:
    // Text offsets are 32 bits within a block of lines, each block's base 64.
    static constexpr unsigned kBlockShift = 12;
    std::uint64_t beginOf(std::uint64_t number) const
    {
        return m_blockBase[number >> kBlockShift] + m_offsets[number];
    }
    const RecordingSession &sessionOf(std::uint64_t number) const;

    std::string m_text;
    std::vector<std::uint64_t> m_blockBase;
    std::vector<std::uint32_t> m_offsets;
    std::vector<RecordTimeUs> m_times;
    std::vector<std::uint8_t> m_kinds;
    // Each session's header and the number of its first line.
    std::vector<RecordingSession> m_sessionHeaders;
    std::vector<std::uint64_t> m_sessionFirst;
    ListenerList<LineStoreListener> m_listeners;
    std::uint64_t m_announced = 0;
};
