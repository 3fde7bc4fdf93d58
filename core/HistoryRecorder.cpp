/*
 * Listens to a session and turns what it tells into history entries. Firmware lines go in as they
 * come, while messages and state changes pass through recordEvent(), which puts the event mark in
 * front. The time of the last real state change is kept, so that boardState() can say since when
 * the present state holds.
 */
#include "core/HistoryRecorder.h"

#include "device/AppState.h"
#include "core/Session.h"
#include "display/LogFile.h"

std::string boardStateText(std::uint8_t state, std::string_view device, RecordTime since, bool capturing)
{
    // "16:19:25.123" to the second.
    const std::string at = formatClockTime(since).substr(0, 8);
    const std::string name(device);
    switch (state) {
    case AS_ACTIVE_CONN:
        return name + " open since " + at + (capturing ? ", capturing" : ", not capturing");
    case AS_ACTIVE_DISCON:
        return name + " unplugged since " + at + ", waiting for it";
    case AS_SUSPEND:
        return "Suspended since " + at;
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
    // The session must still exist here, since the recorder uses its reference to end the
    // listening.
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

std::string HistoryRecorder::boardState() const
{
    return boardStateText(m_session.state(), m_session.deviceLabel(), m_stateSince, m_session.captureOn());
}

void HistoryRecorder::beginLog(LogFile &log) const
{
    const std::string state = boardState();
    if (!state.empty())
        log.writeLine(m_clock(), std::string(kEventMark) + state);
}

void HistoryRecorder::stateChanged(const StateChange &change)
{
    // A change reported from a state to itself keeps the old start time, though its text, if there
    // is one, is still recorded.
    if (change.from != change.to)
        m_stateSince = m_clock();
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
