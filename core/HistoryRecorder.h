#pragma once

#include "core/SessionListener.h"
#include "display/History.h"
#include "record/RecordedEvents.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class Session;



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

    void firmwareLine(std::string_view line) override;
    void programMessage(MessageKind kind, std::string_view text) override;
    void stateChanged(const StateChange &change) override;

private:
    void recordEvent(std::string_view text);

    Session &m_session;
    History &m_history;
    Clock m_clock = [] { return RecordClock::now(); };
};
