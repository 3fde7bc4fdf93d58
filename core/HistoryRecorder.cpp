#include "core/HistoryRecorder.h"

#include "device/AppState.h"
#include "core/Session.h"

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

HistoryRecorder::HistoryRecorder(Session &session, History &history) : m_session(session), m_history(history)
{
    m_session.addListener(this);
}

HistoryRecorder::~HistoryRecorder()
{
    m_session.removeListener(this);
}

void HistoryRecorder::firmwareLine(std::string_view line)
{
    m_history.append(m_clock(), HistoryKind::Line, line);
}

void HistoryRecorder::programMessage(MessageKind, std::string_view text)
{
    recordEvent(text);
}

void HistoryRecorder::stateChanged(const StateChange &change)
{
    const std::string text = deviceEventText(change.from, change.to, change.device);
    if (!text.empty())
        recordEvent(text);
}

void HistoryRecorder::recordEvent(std::string_view text)
{
    std::string marked(kEventMark);
    marked += text;
    m_history.append(m_clock(), HistoryKind::Event, marked);
}
