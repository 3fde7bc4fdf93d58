/*
 * Carries signal numbers out of a signal handler into Qt's event loop over a non-blocking socket
 * pair. The handler finds the write end in a file-wide atomic, and a notifier on the read end
 * drains the bytes and emits them as a Qt signal. The write end is published before the first
 * handler is installed, so an early signal is not lost.
 */
#include "app/SignalBridge.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// The end the handler writes to; -1 while no bridge is there.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

extern "C" void writeSignalNumber(int number)
{
    // Only what a signal handler may do: one write, errno as it was. A full
    // socket means the GUI thread has numbers waiting already.
    const int savedErrno = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}
} // namespace

SignalBridge::SignalBridge(std::initializer_list<int> signalNumbers, QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_sockets) != 0) {
        std::fprintf(stderr, "glintwatch: signals are not watched: socketpair: %s\n", std::strerror(errno));
        // Without sockets nothing is installed, and the destructor's closing loop skips both ends.
        m_sockets[0] = m_sockets[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(m_sockets[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SignalBridge::readSignals);
    g_writeEnd.store(m_sockets[1]);

    for (const int number : signalNumbers) {
        struct sigaction old {};
        // A null new action only queries the current one, so an ignored signal is left untouched.
        if (::sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = writeSignalNumber;
        sigemptyset(&action.sa_mask);
        // Calls that the signal interrupts go on.
        action.sa_flags = SA_RESTART;
        if (::sigaction(number, &action, nullptr) != 0)
            continue;
        m_replaced.push_back(Replaced{number, old});
        m_watched.push_back(number);
    }
}

SignalBridge::~SignalBridge()
{
    // Handlers are put back before the descriptor they write to is withdrawn and closed.
    for (const Replaced &replaced : m_replaced)
        ::sigaction(replaced.number, &replaced.action, nullptr);
    g_writeEnd.store(-1);
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_notifier;
    for (const int fd : m_sockets) {
        if (fd >= 0)
            ::close(fd);
    }
}

void SignalBridge::readSignals()
{
    unsigned char numbers[16];
    for (;;) {
        // With 20 numbers waiting, the reads give 16, then 4, then -1 on the empty socket, which
        // ends the loop without blocking the GUI thread.
        const ssize_t count = ::read(m_sockets[0], numbers, sizeof numbers);
        if (count <= 0)
            return;
        for (ssize_t i = 0; i < count; ++i)
            emit received(numbers[i]);
    }
}
