#include "core/HistoryRecorder.h"

#include "device/AppState.h"
#include "device/DeviceHandle.h"
#include "display/DebugWindow.h"

std::string deviceEventText(std::uint8_t from, std::uint8_t to, std::string_view device)
{
    const std::string name(device);
    if (from == to)
        return {};
    switch (to) {
    case AS_ACTIVE_CONN:
        if (from == AS_ACTIVE_DISCON)
            return name + " back";
        if (from == AS_SUSPEND)
            return "Resume: " + name + " opened";
        return name + " opened";
    case AS_ACTIVE_DISCON:
        if (from == AS_SUSPEND)
            return "Resume: " + name + " not there";
        return name + " unplugged";
    case AS_IDLE:
        if (from == AS_SUSPEND)
            return "Resume";
        return name + " closed";
    case AS_SUSPEND:
        if (from == AS_ACTIVE_CONN)
            return "Suspend: " + name + " closed";
        return "Suspend";
    default:
        return {};
    }
}

HistoryRecorder::HistoryRecorder(DebugWindow &window, const DeviceHandle &device, AppStateMachine &machine,
                                 ModPnP &pnp, History &history)
    : m_window(window), m_device(device), m_machine(machine), m_pnp(pnp), m_history(history)
{
    m_window.lines().subscribe(this);
    m_machine.setObserver(this);
    m_pnp.setObserver(this);
}

HistoryRecorder::~HistoryRecorder()
{
    m_window.lines().unsubscribe(this);
    m_machine.setObserver(nullptr);
    m_pnp.setObserver(nullptr);
}

void HistoryRecorder::debugLine(std::string_view line)
{
    if (m_nextLineIsNotification) {
        m_nextLineIsNotification = false;
        recordEvent(line);
        return;
    }
    m_history.append(m_clock(), HistoryKind::Line, line);
}

void HistoryRecorder::recordEvent(std::string_view text)
{
    std::string marked(kEventMark);
    marked += text;
    m_history.append(m_clock(), HistoryKind::Event, marked);
}

void HistoryRecorder::appStateChanged(std::int32_t, std::uint8_t from, std::uint8_t to)
{
    if (m_device.bDevInstance != DeviceHandle::kNoInstance)
        m_deviceName = m_device.sDevSymName + std::to_string(m_device.bDevInstance);
    const std::string text = deviceEventText(from, to, m_deviceName);
    if (!text.empty())
        recordEvent(text);
}

void HistoryRecorder::systemEvent(std::int32_t, std::string_view line)
{
    // The window is about to write this line. When it starts a line of its
    // own there, the next complete line is exactly it: recorded as the event.
    // Behind an unfinished firmware line it would come joined to that text,
    // which must stay a debug line: the event is recorded apart, now.
    if (m_window.lines().unfinished().empty() && line.size() <= DebugWindow::kMaxLineLength)
        m_nextLineIsNotification = true;
    else
        recordEvent(line);
}
