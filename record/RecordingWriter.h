#pragma once

#include "display/AppendFile.h"
#include "record/RecordingFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Writes recordings (docs/recording-format.md): a session header, then the
// session's reads and events in order; a file may hold any number of
// sessions, one after another.
//
// The poll path only ever copies into memory: beginSession, writeRead and
// writeEvent encode into a waiting buffer and never touch the file. The
// owner calls flush() now and then (as the log does, every few hundred
// milliseconds, and at the end), which hands what waits to the file's own
// writing thread (AppendFile) without waiting for it. While more than
// kWaitingLimit bytes wait (the file cannot keep up, or nobody flushes),
// new records are dropped and counted; the next flush writes a Dropped event
// where they were, so a reader sees the gap.
//
// While the writer has the file open, the file is locked: a second writer
// (another run, another window) is refused at openFile, told who holds it.
//
// A file is only ever appended to (created when it is not there). A failed
// write (disk full, no permission, a file gone) stops the writer at the next
// flush after it: the file is closed, failed() is true and error() says why
// in a sentence. A close waits for the writing thread a little
// (AppendFile::kCloseWait) and drops what the file did not take by then,
// saying how much in error(). The records of
// the write that failed may be cut at any byte in the file; a reader opens it
// up to the last whole record, and a session appended later starts clean.
//
// Without a file (the default constructor) everything goes to memory, kept
// in bytes(), with no limit: for tests, fuzzing and benchmarks.
class RecordingWriter {
public:
    static constexpr std::size_t kWaitingLimit = 8 * 1024 * 1024;

    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter &) = delete;
    RecordingWriter &operator=(const RecordingWriter &) = delete;

    // Opens path to append to it; a file already open is flushed and closed
    // first. false and a sentence in *error when it cannot be opened;
    // openBusy() then tells whether another writer holds it.
    bool openFile(const std::string &path, std::string *error);
    bool openBusy() const { return m_openBusy; }
    // Writes to the standard output instead (a recording stream: --record -),
    // as to a file; error sentences call it name.
    bool openStandardOutput(const std::string &name, std::string *error);
#if defined(_WIN32)
    // Writes to this pipe (a watcher's named pipe, a HANDLE opened for
    // overlapped writes), taken over; a pipe that cannot be written fails
    // the writer at the first flush.
    void openPipe(void *handle, const std::string &name);
#else
    // Writes to this descriptor (a watcher's socket), taken over.
    void openDescriptor(int fd, const std::string &name);
#endif
    // Writes what waits and closes the file. false when that write failed.
    bool close();

    // Starts a session: its header goes after whatever the file holds. The
    // format version written is always kRecordingFormatVersion; strings longer
    // than kMaxRecordingText are cut.
    void beginSession(const RecordingSession &session);
    // One read's bytes (more than kMaxRecordingReadBytes are cut) at time,
    // microseconds since the session's start. A time before the previous
    // record's is written as that one's: times never go back. Nothing is
    // written before the first beginSession.
    void writeRead(RecordTimeUs time, std::span<const std::uint8_t> bytes);
    void writeEvent(const RecordingEvent &event);

    // Hands what waits to the file's writing thread, without waiting. false
    // when the writer has failed (a write the thread made failed).
    bool flush();

    bool isFile() const { return m_file != nullptr; }
    bool failed() const { return m_failed; }
    const std::string &error() const { return m_error; }
    const std::string &path() const { return m_path; }

    // Bytes encoded and not yet handed to the file's writing thread.
    std::size_t waitingBytes() const { return m_waiting.size(); }
    // Records dropped because too much waited, since the writer was made.
    std::uint64_t droppedRecords() const { return m_droppedTotal; }
    // Everything written, when there is no file.
    const std::string &bytes() const { return m_waiting; }

private:
    void take(std::unique_ptr<AppendFile> file, const std::string &path);
    bool open() const { return m_inSession && !m_failed; }
    bool room();
    void startTimed(RecordKind kind, RecordTimeUs time);
    void endRecord();
    void fail(const std::string &message);

    std::unique_ptr<AppendFile> m_file;
    bool m_openBusy = false;
    std::uint64_t m_unwrittenAtClose = 0;
    std::string m_path;
    std::string m_waiting; // encoded frames
    std::string m_body;    // the record being built
    std::string m_error;
    bool m_failed = false;
    bool m_inSession = false;
    RecordTimeUs m_lastTime = 0;
    RecordTimeUs m_lastAbsolute = 0;
    bool m_needAbsolute = true;
    std::uint64_t m_dropped = 0; // since the last flush
    RecordTimeUs m_droppedTime = 0;
    std::uint64_t m_droppedTotal = 0;
};
