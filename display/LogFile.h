#pragma once

#include "display/History.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Told when a log stops by itself because its file could not be written.
class LogFileObserver {
public:
    virtual ~LogFileObserver() = default;
    // The log is closed already; message says why, as a sentence to show.
    virtual void logFailed(const std::string &message) = 0;
};

// Writes every history entry added while it runs to the end of a file, one
// formatLogLine each. The lines wait in memory and go to the file when
// flush() runs (the face calls it every kFlushIntervalMs), when they fill
// kBufferLimit, and at stop. A failed write (disk full, no permission) or a
// file that is no longer there under its name stops the log: the file is
// closed and the observer told, once.
class LogFile final : public HistoryListener {
public:
    static constexpr int kFlushIntervalMs = 500;
    static constexpr std::size_t kBufferLimit = 64 * 1024;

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
    // Writes what waits. false when the log is not running (any more).
    bool flush();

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
    bool stillThere() const;
    void fail(const std::string &message);
    void close();

    History &m_history;
    std::FILE *m_file = nullptr;
    std::string m_path;
    std::string m_waiting;
    LogFileObserver *m_observer = nullptr;
};
