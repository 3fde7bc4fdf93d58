#pragma once

#include "capture/TokenTable.h"
#include "record/RecordingLines.h"
#include "record/RecordingReader.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class RecordSource;
class RecordedBoard;
class Session;

// Loads a recording into RecordingLines, a slice at a time (step), so that a
// window shows the lines as they come. The recording is the board of a
// session of its own, decoded with a token table: the lines, the events and
// the table's warnings are the session's, as a live run told them. The file
// stays mapped while it loads and is let go once it is loaded.
class RecordingLoad {
public:
    // The reader's problems kept one by one; the rest are only counted.
    static constexpr std::size_t kKeptProblems = 8;

    RecordingLoad(RecordingLines &lines, TokenTable table);
    ~RecordingLoad();
    RecordingLoad(const RecordingLoad &) = delete;
    RecordingLoad &operator=(const RecordingLoad &) = delete;

    // Opens the file; false and a sentence in *error when it cannot be read
    // or is not a recording ("FILE is not a Glintwatch recording").
    bool open(const std::string &path, std::string *error);
    // Whether the last open() refused a file that is not a recording.
    bool notARecording() const { return m_notARecording; }
    // The same over bytes that outlive the load (tests, benchmarks).
    void openBytes(std::span<const std::uint8_t> bytes);

    // Decodes for about budget; true once the whole file is in the lines.
    bool step(std::chrono::steady_clock::duration budget);
    bool done() const { return m_done; }
    // How far it is, 0..1.
    double progress() const;

    const TokenTable &table() const { return m_table; }
    // The reader's first problems (a file cut short, damaged records), in
    // order, and how many there were in all.
    const std::vector<RecordingProblem> &problems() const { return m_problems; }
    std::uint64_t problemCount() const { return m_problemCount; }
    // A session's table identity that is not the table's own: the recording
    // was made with another table. Empty when every session names this one
    // (or none).
    const std::vector<std::string> &otherTables() const { return m_otherTables; }

    // One line for the window: the problems ("The recording is damaged (2
    // places); the first: ..."), empty when there are none.
    std::string problemNotice() const;
    // One line: the table the recording names and the one it is decoded
    // with, when they differ; empty when they do not.
    std::string tableNotice() const;

private:
    class Collector;
    void start(std::unique_ptr<RecordSource> source, std::size_t size);
    void sessionBegins();

    RecordingLines &m_lines;
    TokenTable m_table;
    std::unique_ptr<Session> m_session;
    std::unique_ptr<Collector> m_collector;
    std::unique_ptr<RecordSource> m_source;
    std::unique_ptr<RecordedBoard> m_board;
    std::vector<RecordingProblem> m_problems;
    std::uint64_t m_problemCount = 0;
    std::vector<std::string> m_otherTables;
    std::unordered_set<std::string> m_otherSeen;
    bool m_notARecording = false;
    bool m_done = false;
};
