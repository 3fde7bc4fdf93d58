#include "console/JournalOutput.h"

#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "display/ControlPictures.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#if defined(GLINTWATCH_JOURNAL)
#include <cerrno>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#endif

namespace {
// Where libsystemd sends entries.
constexpr const char *kJournalSocket = "/run/systemd/journal/socket";
} // namespace

// What the caller and the sending thread share; the thread holds it too, so
// that a thread left behind in a send still has what it uses.
struct JournalOutput::Shared {
    struct Entry {
        std::string kind, text, device, serial;
        int priority;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<Entry> queue;
    bool stop = false;
    bool busy = false;
    unsigned long long full = 0;    // dropped: the queue was full
    unsigned long long refused = 0; // the journal refused them (or cannot be reached)
    unsigned long long given = 0;   // given up at the end
    bool saidRefused = false;

    void run();
};

namespace {

std::string entries(unsigned long long n)
{
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

} // namespace

JournalOutput::JournalOutput() : m_shared(std::make_shared<Shared>())
{
    if (available())
        m_thread = std::thread([shared = m_shared] { shared->run(); });
}

JournalOutput::~JournalOutput()
{
    finish(std::chrono::milliseconds(0));
}

bool JournalOutput::available()
{
#if defined(GLINTWATCH_JOURNAL)
    return true;
#else
    return false;
#endif
}

void JournalOutput::send(std::string_view kind, Priority priority, std::string_view text, std::string_view device,
                         std::string_view serial)
{
    Shared &s = *m_shared;
    std::lock_guard lock(s.mutex);
    if (s.stop)
        return;
    if (s.queue.size() >= kQueueLimit) {
        ++s.full;
        return;
    }
    s.queue.push_back(
        {std::string(kind), std::string(text), std::string(device), std::string(serial), static_cast<int>(priority)});
    s.wake.notify_one();
}

void JournalOutput::finish(std::chrono::milliseconds patience)
{
    if (m_finished)
        return;
    m_finished = true;
    Shared &s = *m_shared;
    std::unique_lock lock(s.mutex);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    const unsigned long signalsBefore = stopSignalCount();
    while (!(s.queue.empty() && !s.busy) && std::chrono::steady_clock::now() < deadline
           && stopSignalCount() == signalsBefore)
        s.idle.wait_for(lock, std::chrono::milliseconds(10));
    // An entry still in a send may yet arrive; it is counted as not.
    const bool stuck = s.busy;
    s.given += s.queue.size() + (stuck ? 1 : 0);
    s.queue.clear();
    s.stop = true;
    s.wake.notify_one();
    const unsigned long long full = s.full;
    const unsigned long long refused = s.refused;
    const unsigned long long given = s.given;
    lock.unlock();
    if (m_thread.joinable()) {
        // A thread blocked in a send to a journal that does not read is left
        // behind: it holds only what it shares with this object.
        if (stuck)
            m_thread.detach();
        else
            m_thread.join();
    }
    if (full > 0)
        writeWarningLine(entries(full) + " did not reach the journal: it did not take them in time");
    if (given > 0)
        writeWarningLine(entries(given) + " did not reach the journal: it took nothing more at the end");
    if (refused > 0)
        writeWarningLine(entries(refused) + " did not reach the journal: it refused them");
}

unsigned long long JournalOutput::dropped() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->full + m_shared->refused + m_shared->given;
}

void JournalOutput::Shared::run()
{
    // Stop signals go to the main thread, whose sleep they end.
    const std::uintptr_t self = beginWriterThread();
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stop || !queue.empty(); });
        if (stop)
            break;
        Entry entry = std::move(queue.front());
        queue.pop_front();
        busy = true;
        lock.unlock();
        int result = 0;
#if defined(GLINTWATCH_JOURNAL)
        // The journal keeps a message's bytes as they are, but a NUL would
        // end it: a line with one goes with its control characters as pictures.
        if (entry.text.find('\0') != std::string::npos)
            entry.text = controlPictures(entry.text);
        // libsystemd drops an entry without a word when the journal's socket
        // is missing; that is a refusal here.
        struct stat socketStat {};
        if (::stat(kJournalSocket, &socketStat) != 0)
            result = -errno;
        else
            result = sd_journal_send("MESSAGE=%.*s", static_cast<int>(entry.text.size()), entry.text.data(),
                                 "PRIORITY=%d", entry.priority,
                                 "SYSLOG_IDENTIFIER=glintwatch-cli",
                                 "GLINTWATCH_KIND=%s", entry.kind.c_str(),
                                 "GLINTWATCH_DEVICE=%.*s", static_cast<int>(entry.device.size()), entry.device.data(),
                                 "GLINTWATCH_SERIAL=%.*s", static_cast<int>(entry.serial.size()), entry.serial.data(),
                                 nullptr);
#endif
        lock.lock();
        busy = false;
        if (result < 0) {
            ++refused;
            if (!saidRefused) {
                saidRefused = true;
                lock.unlock();
                // Once: a journal that is not there refuses every entry.
                writeWarningLine(std::string("cannot send to the systemd journal (") + kJournalSocket
                                 + "): " + errorText(-result) + "; lines and events do not reach it");
                lock.lock();
            }
        }
        if (queue.empty())
            idle.notify_all();
    }
    busy = false;
    idle.notify_all();
    lock.unlock();
    endWriterThread(self);
}
