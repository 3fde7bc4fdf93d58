#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A file that a run only ever appends to (a text log, a recording), written
// by a thread of its own so that nothing the file does (a FIFO whose reader
// stalls, a slow or full disk) can stop the caller: the caller hands bytes
// over with offer(), which never waits, and the thread writes them in order.
// The queue between them is bounded; what does not fit is refused (the
// caller keeps it, drops it, and counts).
//
// While open, a regular file is locked (flock on Linux, LockFileEx on
// Windows): a second writer, of this or another program, does not open it
// and is told who holds it (program and process id, from the system's lock
// table on Linux; Windows does not tell).
//
// A failed write (disk full, the reader of a FIFO gone) stops the thread:
// failed() turns true and error() says why; later offers are refused.
class AppendFile {
public:
    enum class OpenResult { Opened, Busy, Failed };

    explicit AppendFile(std::size_t queueLimit);
    ~AppendFile(); // closes, waiting at most kCloseWait
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;

    // The longest close() waits by default for the queue to be written.
    static constexpr std::chrono::milliseconds kCloseWait{500};

    // Opens path to append (creating it), locks it and starts the thread.
    // Busy: another writer holds the lock; *why names it. Failed: *why is
    // the system's reason ("Permission denied"). A FIFO with no reader is
    // refused at once, never waited for.
    OpenResult open(const std::string &path, std::string *why);
    // The process's standard output instead of a file (a recording stream
    // to a pipe): written as a file is, never locked; name is what error
    // sentences call it. A reader that goes away fails the writes (EPIPE).
    OpenResult openStandardOutput(const std::string &name, std::string *why);
#if defined(_WIN32)
    // A pipe of the caller's (a watcher's named pipe, its HANDLE opened for
    // overlapped writes), taken over: written as a file is, a full pipe
    // waited on in slices so that a close that waited long enough stops the
    // thread at once; closed with the file.
    OpenResult openPipe(void *handle, const std::string &name);
#else
    // A descriptor of the caller's (a socket to a watcher), taken over: made
    // non-blocking, written as a file is, closed with the file.
    OpenResult openDescriptor(int fd, const std::string &name);
#endif

    // Hands bytes to the thread without waiting. false, nothing taken, when
    // they do not fit in the queue's room or the file has failed. Bytes more
    // than the whole queue go through when it is empty.
    bool offer(std::string_view bytes);
    // Bytes handed over and not yet written.
    std::size_t queued() const;

    bool isOpen() const { return m_state != nullptr; }
    // The last write failed (also after the close, until the next open).
    bool failed() const;
    // The system's reason for the failed write ("No space left on device").
    std::string error() const;

    // Waits until every byte handed over is written, at most wait. false
    // when some are still waiting (or the file failed).
    bool waitWritten(std::chrono::milliseconds wait) const;

    // Writes what is queued and then rest, waiting at most wait in all, then
    // closes and unlocks. Bytes not written by then are dropped and counted
    // in unwrittenBytes(). true when everything was written.
    bool close(std::string_view rest = {}, std::chrono::milliseconds wait = kCloseWait);
    // Bytes that the last close() had to drop.
    std::uint64_t unwrittenBytes() const { return m_unwritten; }

    // The file still has its name: not deleted, nor replaced by another of
    // the same name (on Windows, where an open file cannot be deleted, that
    // a file of the name is there).
    bool stillNamed() const;

    const std::string &path() const { return m_path; }

private:
    struct State;
    static std::string reasonOf(int code);
#if !defined(_WIN32)
    // The writing thread over an open descriptor, taken over.
    void startWriting(int fd, const std::string &path);
#endif

    std::size_t m_queueLimit;
    bool m_closedFailed = false;
    std::string m_closedError;
    std::shared_ptr<State> m_state;
    std::string m_path;
    std::uint64_t m_unwritten = 0;
};
