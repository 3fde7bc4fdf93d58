#include "display/AppendFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

struct AppendFile::State {
    explicit State(std::size_t queueLimit) : limit(queueLimit) {}
    ~State()
    {
#if defined(_WIN32)
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        if (writeDone != nullptr)
            CloseHandle(writeDone);
#else
        if (fd >= 0)
            ::close(fd); // lets the lock go
#endif
    }

    void run();
    bool writeAll(const std::string &batch, std::size_t &done);

    std::mutex mutex;
    std::condition_variable wake;    // to the thread: bytes came, or the close
    std::condition_variable written; // from the thread: a batch is out, or it ended
    const std::size_t limit;
    std::string queue;
    std::size_t inFlight = 0; // bytes of the batch being written
    bool closing = false;
    bool done = false; // the thread has ended
    bool failed = false;
    int error = 0;
    std::uint64_t dropped = 0;
    std::atomic<bool> abandon{false}; // the close waited long enough
    std::thread thread;
#if defined(_WIN32)
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A pipe opened for overlapped writes: the event of the write under way.
    HANDLE writeDone = nullptr;
#else
    int fd = -1;
#endif
};

void AppendFile::State::run()
{
    for (;;) {
        std::string batch;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return !queue.empty() || closing; });
            if (queue.empty()) {
                done = true;
                written.notify_all();
                return;
            }
            batch.swap(queue);
            inFlight = batch.size();
        }
        std::size_t out = 0;
        const bool ok = writeAll(batch, out);
        std::lock_guard<std::mutex> lock(mutex);
        inFlight = 0;
        if (!ok) {
            // Given up (a failed write, or a close that waited long enough):
            // what was not written is dropped, counted.
            dropped += batch.size() - out + queue.size();
            queue.clear();
            done = true;
            written.notify_all();
            return;
        }
        written.notify_all();
    }
}

#if defined(_WIN32)

namespace {

std::wstring widen(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string windowsReason(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "No space left on device";
    case ERROR_NO_DATA:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
        return "Broken pipe";
    default:
        return "system error " + std::to_string(code);
    }
}

// A byte far beyond any data: locking it keeps out other writers without
// standing in the way of readers.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kLockOffsetLow = 0xFFFFFFF0;

} // namespace

bool AppendFile::State::writeAll(const std::string &batch, std::size_t &done)
{
    const auto fail = [&](DWORD code) {
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        error = static_cast<int>(code);
        return false;
    };
    while (done < batch.size()) {
        if (abandon.load())
            return false;
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(batch.size() - done, 1 << 20));
        DWORD wrote = 0;
        if (writeDone != nullptr) {
            // Waited for in slices of 50 ms: a close that waited long enough
            // is seen within one, and the write is called off.
            OVERLAPPED at{};
            at.hEvent = writeDone;
            if (!WriteFile(handle, batch.data() + done, piece, nullptr, &at)) {
                const DWORD code = GetLastError();
                if (code != ERROR_IO_PENDING)
                    return fail(code);
                while (WaitForSingleObject(writeDone, 50) == WAIT_TIMEOUT) {
                    if (abandon.load()) {
                        CancelIoEx(handle, &at);
                        GetOverlappedResult(handle, &at, &wrote, TRUE);
                        return false;
                    }
                }
            }
            if (!GetOverlappedResult(handle, &at, &wrote, FALSE) || wrote == 0)
                return fail(GetLastError());
        } else if (!WriteFile(handle, batch.data() + done, piece, &wrote, nullptr) || wrote == 0) {
            return fail(GetLastError());
        }
        done += wrote;
    }
    return true;
}

AppendFile::OpenResult AppendFile::open(const std::string &path, std::string *why)
{
    close();
    const auto fail = [&](OpenResult result, std::string text) {
        if (why != nullptr)
            *why = std::move(text);
        return result;
    };
    if (path.empty())
        return fail(OpenResult::Failed, "No such file or directory");
    HANDLE handle = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(OpenResult::Failed, windowsReason(GetLastError()));
    OVERLAPPED at{};
    at.Offset = kLockOffsetLow;
    at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(handle);
        return fail(OpenResult::Busy, "another program (or another window of this one) is writing it");
    }
    auto state = std::make_shared<State>(m_queueLimit);
    state->handle = handle;
    State *raw = state.get();
    state->thread = std::thread([raw, keep = state] { raw->run(); });
    m_state = std::move(state);
    m_path = path;
    m_unwritten = 0;
    m_closedFailed = false;
    m_closedError.clear();
    return OpenResult::Opened;
}

AppendFile::OpenResult AppendFile::openStandardOutput(const std::string &name, std::string *why)
{
    close();
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &handle, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        if (why != nullptr)
            *why = windowsReason(GetLastError());
        return OpenResult::Failed;
    }
    auto state = std::make_shared<State>(m_queueLimit);
    state->handle = handle;
    State *raw = state.get();
    state->thread = std::thread([raw, keep = state] { raw->run(); });
    m_state = std::move(state);
    m_path = name;
    m_unwritten = 0;
    m_closedFailed = false;
    m_closedError.clear();
    return OpenResult::Opened;
}

AppendFile::OpenResult AppendFile::openPipe(void *handle, const std::string &name)
{
    close();
    auto state = std::make_shared<State>(m_queueLimit);
    state->handle = static_cast<HANDLE>(handle);
    state->writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->writeDone == nullptr) {
        // Refused now as a failed write would be later: the pipe goes with
        // the state.
        m_closedFailed = true;
        m_closedError = windowsReason(GetLastError());
        return OpenResult::Failed;
    }
    State *raw = state.get();
    state->thread = std::thread([raw, keep = state] { raw->run(); });
    m_state = std::move(state);
    m_path = name;
    m_unwritten = 0;
    m_closedFailed = false;
    m_closedError.clear();
    return OpenResult::Opened;
}

bool AppendFile::stillNamed() const
{
    return m_state != nullptr && GetFileAttributesW(widen(m_path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string AppendFile::reasonOf(int code)
{
    return windowsReason(static_cast<DWORD>(code));
}

#else

namespace {

// Who holds the lock on the file open as fd: "glintwatch-cli (process
// 1234)", as the system's lock table and the process's name tell.
std::string lockHolder(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:56789 0 EOF"
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        if (!(fields >> number >> kind >> mode >> access >> pid >> where) || kind == "->")
            continue;
        unsigned long long major = 0, minor = 0, inode = 0;
        if (std::sscanf(where.c_str(), "%llx:%llx:%llu", &major, &minor, &inode) != 3)
            continue;
        if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino)
            continue;
        std::string program;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::getline(comm, program);
        return (program.empty() ? std::string("a program") : program) + " (process " + pid + ")";
    }
    return {};
}

} // namespace

bool AppendFile::State::writeAll(const std::string &batch, std::size_t &done)
{
    while (done < batch.size()) {
        const ssize_t wrote = ::write(fd, batch.data() + done, batch.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A FIFO or a socket that is full: wait for room, a little at a
            // time, so that a close that waited long enough is seen.
            if (abandon.load())
                return false;
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 50);
            continue;
        }
        const int code = wrote < 0 ? errno : EIO;
        std::lock_guard<std::mutex> lock(mutex);
        failed = true;
        error = code;
        return false;
    }
    return true;
}

AppendFile::OpenResult AppendFile::open(const std::string &path, std::string *why)
{
    close();
    const auto fail = [&](OpenResult result, std::string text) {
        if (why != nullptr)
            *why = std::move(text);
        return result;
    };
    if (path.empty())
        return fail(OpenResult::Failed, std::strerror(ENOENT));
    // Non-blocking: a FIFO with no reader is refused at once (ENXIO) rather
    // than waited on, and a full one never holds the writing thread past
    // a close.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int code = errno;
        return fail(OpenResult::Failed, code == ENXIO ? "it is a FIFO that no program reads" : std::strerror(code));
    }
    // A regular file is locked; a FIFO or a device is a channel, not a file
    // that two runs could interleave into.
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        if (code == EWOULDBLOCK) {
            const std::string holder = lockHolder(fd);
            ::close(fd);
            return fail(OpenResult::Busy, (holder.empty() ? std::string("another program") : holder) + " is writing it");
        }
        // A file system without locks: written all the same.
    }
    startWriting(fd, path);
    return OpenResult::Opened;
}

void AppendFile::startWriting(int fd, const std::string &path)
{
    auto state = std::make_shared<State>(m_queueLimit);
    state->fd = fd;
    // The thread takes no signals: they stay the caller's (SIGTERM ends the
    // run as before), and a FIFO whose reader went away gives EPIPE there
    // rather than SIGPIPE.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    State *raw = state.get();
    state->thread = std::thread([raw, keep = state] { raw->run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    m_state = std::move(state);
    m_path = path;
    m_unwritten = 0;
    m_closedFailed = false;
    m_closedError.clear();
}

AppendFile::OpenResult AppendFile::openStandardOutput(const std::string &name, std::string *why)
{
    close();
    // A descriptor of its own, non-blocking as a file's is here: a reader
    // that stalls never holds the thread past a close.
    const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) {
        if (why != nullptr)
            *why = std::strerror(errno);
        return OpenResult::Failed;
    }
    return openDescriptor(fd, name);
}

AppendFile::OpenResult AppendFile::openDescriptor(int fd, const std::string &name)
{
    close();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    startWriting(fd, name);
    return OpenResult::Opened;
}

bool AppendFile::stillNamed() const
{
    if (!m_state)
        return false;
    struct stat named {};
    struct stat open {};
    if (::stat(m_path.c_str(), &named) != 0 || ::fstat(m_state->fd, &open) != 0)
        return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

std::string AppendFile::reasonOf(int code)
{
    return std::strerror(code);
}

#endif

AppendFile::AppendFile(std::size_t queueLimit) : m_queueLimit(queueLimit) {}

AppendFile::~AppendFile()
{
    close();
}

bool AppendFile::offer(std::string_view bytes)
{
    if (!m_state)
        return false;
    State &s = *m_state;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.failed || s.done)
        return false;
    if (!s.queue.empty() && s.queue.size() + bytes.size() > s.limit)
        return false;
    s.queue.append(bytes);
    s.wake.notify_one();
    return true;
}

std::size_t AppendFile::queued() const
{
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->queue.size() + m_state->inFlight;
}

bool AppendFile::failed() const
{
    if (!m_state)
        return m_closedFailed;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->failed;
}

std::string AppendFile::error() const
{
    if (!m_state)
        return m_closedError;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->failed ? reasonOf(m_state->error) : std::string();
}

bool AppendFile::waitWritten(std::chrono::milliseconds wait) const
{
    if (!m_state)
        return false;
    State &s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.written.wait_for(lock, wait, [&] { return (s.queue.empty() && s.inFlight == 0) || s.done; });
    return s.queue.empty() && s.inFlight == 0 && !s.failed;
}

bool AppendFile::close(std::string_view rest, std::chrono::milliseconds wait)
{
    if (!m_state)
        return true;
    std::shared_ptr<State> state = std::move(m_state);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!rest.empty()) {
            // The last bytes wait for room (the queue taken by the thread)
            // within the same time as the rest.
            state->written.wait_until(lock, deadline, [&] { return state->done || state->queue.empty(); });
            if (state->done || !state->queue.empty())
                state->dropped += rest.size();
            else
                state->queue.append(rest);
        }
        state->closing = true;
        state->wake.notify_all();
        finished = state->written.wait_until(lock, deadline, [&] { return state->done; });
        if (!finished)
            state->abandon.store(true);
    }
#if defined(_WIN32)
    // A write that the system holds cannot be taken back here: the thread
    // is left to end by itself, and owns what it still needs. An overlapped
    // one is called off within a slice.
    if (finished || state->writeDone != nullptr) {
        state->thread.join();
    } else {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->dropped += state->queue.size() + state->inFlight;
        state->queue.clear();
        state->thread.detach();
    }
#else
    // A full FIFO is waited on in slices of 50 ms: the thread sees that the
    // close gave up within one.
    state->thread.join();
#endif
    std::lock_guard<std::mutex> lock(state->mutex);
    m_unwritten = state->dropped;
    m_closedFailed = state->failed;
    m_closedError = state->failed ? reasonOf(state->error) : std::string();
    return !state->failed && state->dropped == 0;
}
