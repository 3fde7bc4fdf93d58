/*
 * Names changes of device state and gives recorded events their text and time. recordedStateChange
 * chooses the kind and packs both states into one argument, and deviceEventText puts that kind
 * into words. recordedEventText unpacks the states and goes through the same wording, while
 * recordedLineTime works out the time to show.
 */
#include "record/RecordedEvents.h"

#include "device/AppState.h"

#include <algorithm>
#include <limits>

std::optional<RecordedStateChange> recordedStateChange(std::uint8_t from, std::uint8_t to)
{
    if (from == to)
        return std::nullopt;
    RecordEvent kind = RecordEvent::Closed;
    // The new state picks the case and the old one refines it: AS_ACTIVE_CONN is Back after
    // AS_ACTIVE_DISCON, Resume after AS_SUSPEND and Opened after any other state.
    switch (to) {
    case AS_ACTIVE_CONN:
        kind = from == AS_ACTIVE_DISCON ? RecordEvent::Back : from == AS_SUSPEND ? RecordEvent::Resume : RecordEvent::Opened;
        break;
    case AS_ACTIVE_DISCON:
        kind = from == AS_SUSPEND ? RecordEvent::Resume : RecordEvent::Unplugged;
        break;
    case AS_IDLE:
        kind = from == AS_SUSPEND ? RecordEvent::Resume : RecordEvent::Closed;
        break;
    case AS_SUSPEND:
        kind = RecordEvent::Suspend;
        break;
    default:
        return std::nullopt;
    }
    // From 4 to 2 gives 4 * 256 + 2 = 1026; recordedFrom shifts out the low byte to get 4, and
    // recordedTo keeps it to get 2.
    return RecordedStateChange{kind, static_cast<std::int64_t>(from) * 256 + to};
}

std::string deviceEventText(std::uint8_t from, std::uint8_t to, std::string_view device)
{
    const auto change = recordedStateChange(from, to);
    if (!change)
        return {};
    const std::string name(device);
    switch (change->kind) {
    case RecordEvent::Opened:
        return name + " opened";
    case RecordEvent::Back:
        return name + " back";
    case RecordEvent::Unplugged:
        return name + " unplugged";
    case RecordEvent::Closed:
        return name + " closed";
    case RecordEvent::Resume:
        // Resume covers three new states, so the wording has to look at the state itself and not
        // only at the kind.
        return to == AS_ACTIVE_CONN ? "Resume: " + name + " opened"
               : to == AS_ACTIVE_DISCON ? "Resume: " + name + " not there"
                                        : std::string("Resume");
    case RecordEvent::Suspend:
        return from == AS_ACTIVE_CONN ? "Suspend: " + name + " closed" : std::string("Suspend");
    default:
        return {};
    }
}

bool isRecordedStateChange(RecordEvent kind)
{
    switch (kind) {
    case RecordEvent::Opened:
    case RecordEvent::Closed:
    case RecordEvent::Unplugged:
    case RecordEvent::Back:
    case RecordEvent::Suspend:
    case RecordEvent::Resume:
        return true;
    default:
        return false;
    }
}

std::string recordedEventText(const RecordingEvent &event)
{
    // The stored kind only leads here; the words come from the states in the argument, and equal
    // states there give empty text.
    if (isRecordedStateChange(event.kind))
        return deviceEventText(recordedFrom(event), recordedTo(event), event.text);
    switch (event.kind) {
    case RecordEvent::Message:
    case RecordEvent::State:
        return std::string(event.text);
    case RecordEvent::Dropped:
        return std::to_string(event.argument) + " records were lost here: the recording could not keep up";
    default:
        return {};
    }
}

LineTime recordedLineTime(const RecordingSession &session, RecordTimeUs time)
{
    // A damaged file may name any time and any start: kept within the limits
    // that keep start + time inside the clocks' range.
    const std::chrono::microseconds since(static_cast<std::int64_t>(clampRecordTime(time)));
    // The cast is needed because the system clock's tick may be coarser than a nanosecond.
    const std::chrono::system_clock::time_point start{std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(clampSessionStart(session.startUtcNs)))};
    // The offset is held to a day either way before it becomes seconds: 120 minutes gives 7200.
    const long offsetMinutes = std::clamp<long>(session.utcOffsetMinutes, -24 * 60, 24 * 60);
    return {start + std::chrono::duration_cast<std::chrono::system_clock::duration>(since), since, offsetMinutes * 60};
}
