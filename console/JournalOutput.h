#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// Lines and events to the systemd journal (--journal), each an entry of its
// own with the fields GLINTWATCH_KIND ("line", "event" or "warning"),
// GLINTWATCH_DEVICE and GLINTWATCH_SERIAL, the text as MESSAGE and a
// PRIORITY by what it is (Priority). Entries wait in a bounded queue that a
// thread of its own sends, so a journal that does not keep up never holds up
// the poll; past the bound new entries are dropped and counted. A journal
// that cannot be reached is said once on stderr.
class JournalOutput {
public:
    static constexpr std::size_t kQueueLimit = 10000;

    // syslog's numbers: the program's errors, its warnings, events, lines.
    enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

    JournalOutput();
    // finish() with no patience, if it was not called.
    ~JournalOutput();
    JournalOutput(const JournalOutput &) = delete;
    JournalOutput &operator=(const JournalOutput &) = delete;

    // Whether this build can send to the journal (Linux with libsystemd).
    static bool available();

    void send(std::string_view kind, Priority priority, std::string_view text, std::string_view device,
              std::string_view serial);
    // Waits at most patience, and only until a stop signal, for what is
    // queued; then gives up the rest. A send that the journal holds up is left
    // behind on its thread, which ends with the process. Says on stderr how
    // many entries did not reach the journal, if any.
    void finish(std::chrono::milliseconds patience);
    // Entries that did not reach the journal: dropped, refused, or given up.
    unsigned long long dropped() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    bool m_finished = false;
};
