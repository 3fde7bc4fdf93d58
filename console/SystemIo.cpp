#include "console/SystemIo.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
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
}

void installStopSignals()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write that waits on a full pipe, and the tick's sleep,
    // come back at once with EINTR, so a stop is never held up.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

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

WriteResult writeAll(int fd, std::string_view data, std::size_t *written, int *error, unsigned long signalsBefore)
{
    *written = 0;
    while (*written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + *written, data.size() - *written);
        if (n > 0) {
            *written += static_cast<std::size_t>(n);
            continue;
        }
        const int e = n < 0 ? errno : EIO;
        if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK) {
            if (stopSignalCount() != signalsBefore)
                return WriteResult::Interrupted;
            if (e != EINTR) {
                // A descriptor that someone made non-blocking: wait until it takes more.
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, -1);
            }
            continue;
        }
        *error = e;
        return e == EPIPE ? WriteResult::Closed : WriteResult::Failed;
    }
    return WriteResult::Done;
}

int openForAppend(const std::string &path, int *error)
{
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        *error = errno;
    return fd;
}

void closeFile(int fd)
{
    if (fd >= 0)
        ::close(fd);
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

std::string errorText(int error)
{
    return std::strerror(error);
}
