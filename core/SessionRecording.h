#pragma once

#include "core/SessionListener.h"
#include "display/LineFormat.h"
#include "record/RecordedEvents.h"
#include "record/RecordingFormat.h"

#include <functional>
#include <string>

class RecordingWriter;
class Session;

// Writes what a session tells to a recording: every read's raw bytes, the
// device's events, capture and maximum data, the program's messages and the
// end of the run. The writer only copies into memory here; its owner
// flushes it off the poll path.
class SessionRecording final : public SessionListener {
public:
    // The time of what is told now: a face that stamps its lines passes the
    // same clock, so that a replay stamps them alike.
    using Clock = std::function<LineTime()>;

    SessionRecording(Session &session, RecordingWriter &writer, Clock clock);
    ~SessionRecording() override;
    SessionRecording(const SessionRecording &) = delete;
    SessionRecording &operator=(const SessionRecording &) = delete;

    // Starts a session in the file, its times counted from start: the header
    // names the board, the maximum data and the token table in use now; a
    // board already open is recorded as opened now, or, given the board's
    // state as a line (HistoryRecorder::boardState), as it is: a recording
    // begun while a board has long been open.
    void begin(const LineTime &start, const std::string &programVersion, std::string_view boardState = {});
    bool begun() const { return m_begun; }

    void programMessage(MessageKind kind, std::string_view text) override;
    void stateChanged(const StateChange &change) override;
    void captureChanged(bool on, std::uint8_t maxData) override;
    void debugRead(const std::uint8_t *bytes, std::int32_t count) override;
    void ending() override;

private:
    RecordTimeUs now() const;
    void event(RecordEvent kind, std::int64_t argument, std::string_view text);

    Session &m_session;
    RecordingWriter &m_writer;
    Clock m_clock;
    LineTime m_start;
    bool m_begun = false;
    bool m_captureOn = false;
};

