#pragma once

#include "display/AppendFile.h"
#include "display/History.h"

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <memory>
#include <string>

// Told when a log stops by itself because its file could not be written.
class LogFileObserver {
public:
    virtual ~LogFileObserver() = default;
    // The log is closed already; message says why, as a sentence to show.
    virtual void logFailed(const std::string &message) = 0;
};

// Writes every history entry added while it runs to the end of a file, one
// formatLogLine each. The lines wait in memory and are handed to the file's
// own writing thread (AppendFile) when flush() runs (the face calls it every
// kFlushIntervalMs), when they fill kBufferLimit, and at stop; nothing here
// waits for the file. While the file does not keep up (a FIFO nobody reads)
// and kWaitingLimit bytes wait, further lines are dropped and counted, and a
// line in the log says how many were lost where they were. A failed write
// (disk full, no permission) or a file that is no longer there under its
// name stops the log: the file is closed and the observer told, once. So is
// a stop that had to drop what the file did not take in time. The file is
// locked while the log runs: a second log (or recording) of it is refused.
class LogFile final : public HistoryListener {
public:
    static constexpr int kFlushIntervalMs = 500;
    static constexpr std::size_t kBufferLimit = 64 * 1024;
    static constexpr std::size_t kWaitingLimit = 4 * 1024 * 1024;

    explicit LogFile(History &history) : m_history(history) {}
    ~LogFile() override;
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Opens the file to append to it (creating it when it is new) and starts
    // taking the lines; a log already running is stopped first. false and a
    // sentence saying why when the file cannot be opened.
    bool start(const std::string &path, std::string *error);
    // Writes what waits and closes the file. Quiet when nothing runs.
    void stop();
    // Hands what waits to the writing thread. false when the log is not
    // running (any more).
    bool flush();
    // Waits at most wait until everything handed over is in the file (tests,
    // and whoever must read the file back at once). false when some is not.
    bool waitWritten(std::chrono::milliseconds wait);
    // Lines dropped since start because the file did not keep up.
    std::uint64_t droppedLines() const { return m_droppedTotal; }

    bool isActive() const { return m_file != nullptr; }
    // The file being written, as given to start().
    const std::string &path() const { return m_path; }
    void setObserver(LogFileObserver *observer) { m_observer = observer; }

    // A line of the log's own, not from the history (the board's state when
    // the log began), written as the history's lines are. Nothing when the
    // log is not running.
    void writeLine(RecordTime time, std::string_view text);

    void historyAppended(std::uint64_t number, const HistoryEntry &entry) override;

private:
    bool writeWaiting();
    std::string droppedNote() const;
    void fail(const std::string &message);
    void close();

    History &m_history;
    std::unique_ptr<AppendFile> m_file;
    std::uint64_t m_dropped = 0; // since the last hand-over
    std::uint64_t m_droppedTotal = 0;
    RecordTime m_droppedTime{};
    std::string m_path;
    std::string m_waiting;
    LogFileObserver *m_observer = nullptr;
};
