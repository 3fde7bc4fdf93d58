#include "core/HistoryRecorder.h"

#include "device/AppState.h"
#include "core/Session.h"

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
