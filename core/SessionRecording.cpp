/*
 * Turns a session's listener calls into timed records for a RecordingWriter. The object listens
 * from construction to destruction, but writes nothing until begin() has written the header and
 * set the start that times count from. After that, reads go straight to the writer, and the other
 * calls pass through event(), which adds the time.
 */
#include "core/SessionRecording.h"

#include "core/HistoryRecorder.h"
#include "core/Session.h"
#include "device/AppState.h"
#include "record/RecordingWriter.h"

#include <optional>
#include <span>

// Session and writer are held by reference, and the destructor still calls the session, so the
// session must outlive this object.
SessionRecording::SessionRecording(Session &session, RecordingWriter &writer, Clock clock)
    : m_session(session), m_writer(writer), m_clock(std::move(clock))
{
    m_session.addListener(this);
}

SessionRecording::~SessionRecording()
{
    m_session.removeListener(this);
}

void SessionRecording::begin(const LineTime &start, const std::string &programVersion, std::string_view boardState)
{
    m_start = start;
    RecordingSession header;
    header.programVersion = programVersion;
    header.startUtcNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.wall.time_since_epoch()).count();
    header.utcOffsetMinutes = static_cast<std::int32_t>(utcOffsetSecondsAt(start.wall) / 60);
    header.deviceName = m_session.symbolicName();
    const std::uint8_t instance = m_session.device.bDevInstance;
    // With no device selected the header carries instance 0, not the kNoInstance marker.
    header.instance = instance == DeviceHandle::kNoInstance ? 0 : instance;
    header.serial = m_session.serial();
    header.maxData = m_session.maxData();
    header.tokenTable = m_session.tokenTable().identity();
    m_writer.beginSession(header);
    // The baseline captureChanged() compares with. Capture already on is not written here; a
    // caller that needs it adds the event, as WatchOffer::welcome() does.
    m_captureOn = m_session.captureOn();
    m_begun = true;
    // A board open before the recording began is as it was; one that opened
    // just before it opened in it.
    if (!boardState.empty() && m_session.state() != AS_IDLE) {
        const std::uint8_t state = m_session.state();
        // The same state fills both bytes, so no change is implied: state 2 gives 2 * 256 + 2 =
        // 514.
        event(RecordEvent::State, static_cast<std::int64_t>(state) * 256 + state, boardState);
    } else if (m_session.state() == AS_ACTIVE_CONN) {
        const auto opened = recordedStateChange(AS_IDLE, AS_ACTIVE_CONN);
        event(opened->kind, opened->argument, m_session.deviceLabel());
    }
}

RecordTimeUs SessionRecording::now() const
{
    const auto since = m_clock().sinceStart - m_start.sinceStart;
    // A clock reading before the start counts as 0, so no time is negative.
    return since.count() <= 0 ? 0 : static_cast<RecordTimeUs>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void SessionRecording::event(RecordEvent kind, std::int64_t argument, std::string_view text)
{
    if (m_begun)
        m_writer.writeEvent(RecordingEvent{now(), kind, argument, text});
}

void SessionRecording::programMessage(MessageKind kind, std::string_view text)
{
    event(RecordEvent::Message, static_cast<std::int64_t>(kind), text);
}

void SessionRecording::stateChanged(const StateChange &change)
{
    // A change with no recorded form is left out.
    if (const auto recorded = recordedStateChange(change.from, change.to))
        event(recorded->kind, recorded->argument, change.device);
}

void SessionRecording::captureChanged(bool on, std::uint8_t maxData)
{
    // A call that leaves on/off as it was can only mean another maximum; a switch carries the
    // maximum along.
    if (on != m_captureOn)
        event(on ? RecordEvent::CaptureOn : RecordEvent::CaptureOff, maxData, {});
    else
        event(RecordEvent::MaxData, maxData, {});
    m_captureOn = on;
}

void SessionRecording::debugRead(const std::uint8_t *bytes, std::int32_t count)
{
    // Keeps a negative count from becoming a huge size in the cast.
    if (m_begun && count > 0)
        m_writer.writeRead(now(), std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(count)));
}

void SessionRecording::ending()
{
    event(RecordEvent::Ended, 0, {});
}

