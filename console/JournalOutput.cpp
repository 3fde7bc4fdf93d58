#include "console/JournalOutput.h"

#include "display/ControlPictures.h"

#include <chrono>

#if defined(GLINTWATCH_JOURNAL)
#include <systemd/sd-journal.h>
#include <syslog.h>
#endif

JournalOutput::JournalOutput()
{
    if (available())
        m_thread = std::thread([this] { run(); });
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

void JournalOutput::send(std::string_view kind, std::string_view text, std::string_view device, std::string_view serial)
{
    std::lock_guard lock(m_mutex);
    if (m_stop)
        return;
    if (m_queue.size() >= kQueueLimit) {
        ++m_dropped;
        return;
    }
    m_queue.push_back({std::string(kind), std::string(text), std::string(device), std::string(serial)});
    m_wake.notify_one();
}

void JournalOutput::finish(std::chrono::milliseconds patience)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    m_idle.wait_until(lock, deadline, [this] { return m_queue.empty() && !m_busy; });
    m_dropped += m_queue.size();
    m_queue.clear();
    m_stop = true;
    m_wake.notify_one();
    lock.unlock();
    if (m_thread.joinable())
        m_thread.join();
}

unsigned long long JournalOutput::dropped() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void JournalOutput::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty() && m_stop)
            return;
        Entry entry = std::move(m_queue.front());
        m_queue.pop_front();
        m_busy = true;
        lock.unlock();
#if defined(GLINTWATCH_JOURNAL)
        // The journal keeps a message's bytes as they are, but a NUL would
        // end it: a line with one goes with its control characters as pictures.
        if (entry.text.find('\0') != std::string::npos)
            entry.text = controlPictures(entry.text);
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(entry.text.size()), entry.text.data(),
                        "PRIORITY=%d", entry.kind == "line" ? LOG_INFO : LOG_NOTICE,
                        "SYSLOG_IDENTIFIER=glintwatch-cli",
                        "GLINTWATCH_KIND=%s", entry.kind.c_str(),
                        "GLINTWATCH_DEVICE=%.*s", static_cast<int>(entry.device.size()), entry.device.data(),
                        "GLINTWATCH_SERIAL=%.*s", static_cast<int>(entry.serial.size()), entry.serial.data(),
                        nullptr);
#endif
        lock.lock();
        m_busy = false;
        if (m_queue.empty())
            m_idle.notify_all();
    }
}
