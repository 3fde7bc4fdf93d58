#pragma once

#include "capture/TokenTable.h"
#include "display/LineStore.h"
#include "record/RecordingFormat.h"
#include "record/RecordingReader.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    std::vector<LineStoreListener *> m_listeners;
    std::uint64_t m_announced = 0;
};

// Loads a recording file into RecordingLines, decoding it with a token table,
// a slice at a time (step), so that a window shows the lines as they come.
// The file stays mapped while it loads and is let go once it is loaded.
class RecordingLoad {
public:
    RecordingLoad(RecordingLines &lines, TokenTable table);
    ~RecordingLoad();
    RecordingLoad(const RecordingLoad &) = delete;
    RecordingLoad &operator=(const RecordingLoad &) = delete;

    // Opens the file; false and a sentence in *error when it cannot be read.
    bool open(const std::string &path, std::string *error);
    // The same over bytes that outlive the load (tests, benchmarks).
    void openBytes(std::span<const std::uint8_t> bytes);

    // Decodes for about budget; true once the whole file is in the lines.
    bool step(std::chrono::steady_clock::duration budget);
    bool done() const { return m_done; }
    // How far it is, 0..1.
    double progress() const;

    const TokenTable &table() const { return m_table; }
    // The reader's problems (a file cut short, damaged records), in order.
    const std::vector<RecordingProblem> &problems() const { return m_problems; }
    // A session's table identity that is not the table's own: the recording
    // was made with another table. Empty when every session names this one
    // (or none).
    const std::vector<std::string> &otherTables() const { return m_otherTables; }

    // One line for the window: the problems ("Recording damaged: 2 problems;
    // the first: ..."), empty when there are none.
    std::string problemNotice() const;
    // One line: the table the recording names and the one it is decoded
    // with, when they differ; empty when they do not.
    std::string tableNotice() const;

private:
    class Collector;

    RecordingLines &m_lines;
    TokenTable m_table;
    RecordingFile m_file;
    std::span<const std::uint8_t> m_bytes;
    std::unique_ptr<Collector> m_collector;
    std::vector<RecordingProblem> m_problems;
    std::vector<std::string> m_otherTables;
    bool m_done = false;
};
