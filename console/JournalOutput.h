#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

// Lines and events to the systemd journal (--journal), each an entry of its
// own with the fields GLINTWATCH_KIND ("line" or "event"), GLINTWATCH_DEVICE
// and GLINTWATCH_SERIAL and the text as MESSAGE. Entries wait in a bounded
// queue that a thread of its own sends, so a journal that does not keep up
// never holds up the poll; past the bound new entries are dropped and counted.
class JournalOutput {
public:
    static constexpr std::size_t kQueueLimit = 10000;

    JournalOutput();
    ~JournalOutput();
    JournalOutput(const JournalOutput &) = delete;
    JournalOutput &operator=(const JournalOutput &) = delete;

    // Whether this build can send to the journal (Linux with libsystemd).
    static bool available();

    void send(std::string_view kind, std::string_view text, std::string_view device, std::string_view serial);
    // Waits at most patience for what is queued, then gives up the rest.
    void finish(std::chrono::milliseconds patience);
    unsigned long long dropped() const;

private:
    struct Entry {
        std::string kind, text, device, serial;
    };
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Entry> m_queue;
    bool m_stop = false;
    bool m_busy = false;
    unsigned long long m_dropped = 0;
    std::thread m_thread;
};
