#include "console/SystemIo.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <climits>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;
volatile std::sig_atomic_t g_stopCount = 0;

extern "C" void onStopSignal(int signal)
{
    if (g_stopSignal == 0)
        g_stopSignal = signal;
    g_stopCount = g_stopCount + 1;
}

} // namespace

std::vector<std::string> commandLineArguments(int argc, char **argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void setUpStandardStreams()
{
    // In order: open() takes the lowest free number, which is then the one
    // being filled.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            ::close(null);
        }
    }
}

void installStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: opening a FIFO that waits for its reader, and the tick's
    // sleep, come back at once with EINTR, so a stop is never held up.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // nohup, or a script's background job, started the program with this
        // signal ignored: it stays so.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int stopSignal()
{
    return g_stopSignal;
}

unsigned long stopSignalCount()
{
    return static_cast<unsigned long>(g_stopCount);
}

std::string signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void sleepUntil(std::chrono::steady_clock::time_point t)
{
    // The steady clock is CLOCK_MONOTONIC: sleeping to an absolute time on it
    // keeps a period free of drift, whatever the work between two sleeps took.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    if (ns <= 0)
        return;
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000);
    // EINTR: a signal came; the caller looks at what it asked.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
}

std::uintptr_t beginWriterThread()
{
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    return 0;
}

void endWriterThread(std::uintptr_t)
{
}

void interruptWriterThread(std::uintptr_t)
{
    // writeSome() waits in poll() with a limit and writes no more than the
    // descriptor said it can take, so there is no wait to cut short.
}

WriteResult writeSome(int fd, std::string_view data, std::size_t *written, int *error)
{
    *written = 0;
    if (data.empty())
        return WriteResult::Done;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, 100);
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return WriteResult::Done;
    // A pipe, socket or terminal that says it can take more takes PIPE_BUF
    // bytes without waiting; a file takes everything.
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const std::size_t chunk = regular ? data.size() : std::min<std::size_t>(data.size(), PIPE_BUF);
    const ssize_t n = ::write(fd, data.data(), chunk);
    if (n >= 0) {
        *written = static_cast<std::size_t>(n);
        return WriteResult::Done;
    }
    const int e = errno;
    if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK)
        return WriteResult::Done;
    *error = e;
    return e == EPIPE ? WriteResult::Closed : WriteResult::Failed;
}

int openForAppend(const std::string &path, int *error)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        // A FIFO waits here for its reader, until a stop signal.
    } while (fd < 0 && errno == EINTR && stopSignal() == 0);
    if (fd < 0)
        *error = errno;
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

bool isColourTerminal(int fd)
{
    return isatty(fd) == 1;
}

bool hasReader(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool readerGone(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

ReadResult readSome(int fd, void *buffer, std::size_t size, std::chrono::milliseconds wait, std::size_t *count,
                    int *error)
{
    *count = 0;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait.count(), 0, INT_MAX)));
    if (ready < 0) {
        if (errno == EINTR)
            return ReadResult::Nothing;
        *error = errno;
        return ReadResult::Failed;
    }
    if (ready == 0)
        return ReadResult::Nothing;
    const ssize_t got = ::read(fd, buffer, size);
    if (got > 0) {
        *count = static_cast<std::size_t>(got);
        return ReadResult::Data;
    }
    if (got == 0)
        return ReadResult::End;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
        return ReadResult::Nothing;
    *error = errno;
    return ReadResult::Failed;
}

std::string errorText(int error)
{
    return std::strerror(error);
}
