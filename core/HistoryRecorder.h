#pragma once

#include "core/SessionListener.h"
#include "display/History.h"
#include "record/RecordedEvents.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class LogFile;
class Session;



// The board's state as it is, without the mark, as the first line of a log or
// a recording that begins while a board is open: "Vantorix0 open since
// 16:19:25, capturing" (since: when the state began, in local time). Empty
// while no board is open (idle): there is nothing to say then.
std::string boardStateText(std::uint8_t state, std::string_view device, RecordTime since, bool capturing);

// Fills the history from the session: every firmware line, whole, and the
// device's events (opened, closed, unplugged, back, suspend, resume) and the
// program's messages (system notifications, a failed close, ...) as marked
// lines of their own, each with the host time it came.
class HistoryRecorder final : public SessionListener {
public:
    using Clock = std::function<RecordTime()>;

    HistoryRecorder(Session &session, History &history);
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    // The host clock; tests set one of their own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // The board's state as it is now (boardStateText), since the last change
    // of state this recorder was told of.
    std::string boardState() const;
    // Begins a log that starts now with the board's state, marked as the
    // events are and stamped now; nothing while no board is open. The line is
    // the log's own: the history holds no new event.
    void beginLog(LogFile &log) const;

    void firmwareLine(std::string_view line) override;
    void programMessage(MessageKind kind, std::string_view text) override;
    void stateChanged(const StateChange &change) override;

private:
    void recordEvent(std::string_view text);

    Session &m_session;
    History &m_history;
    Clock m_clock = [] { return RecordClock::now(); };
    // When the session's state last changed (the start, before any change).
    RecordTime m_stateSince = RecordClock::now();
};
