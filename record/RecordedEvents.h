#pragma once

#include "display/LineFormat.h"
#include "record/RecordingFormat.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the device's changes of state are called, once for everything that
// shows or keeps them: the history, the log, the outputs, recordings.

// Device events as history lines start with this mark, so that they stand out
// in the window and in plain text alike.
inline constexpr std::string_view kEventMark = "*** ";

// The recorded event of a change of application state, or nothing for one
// that changes nothing. Its argument holds both states
// (docs/recording-format.md): from * 256 + to.
struct RecordedStateChange {
    RecordEvent kind;
    std::int64_t argument;
};
std::optional<RecordedStateChange> recordedStateChange(std::uint8_t from, std::uint8_t to);

// The event line of a change of application state, as the history and the
// outputs show it (without the history's mark), or empty when the change is
// none. device names the device concerned ("Vantorix0").
std::string deviceEventText(std::uint8_t from, std::uint8_t to, std::string_view device);

// The states a recorded change of state names (its argument).
inline std::uint8_t recordedFrom(const RecordingEvent &event)
{
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(event.argument) >> 8) & 0xFF);
}
inline std::uint8_t recordedTo(const RecordingEvent &event)
{
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(event.argument) & 0xFF);
}
// Whether the event is a change of state (opened ... resume).
bool isRecordedStateChange(RecordEvent kind);

// What a history, a log or an output shows of a recorded event, as a live
// run shows it (without the history's mark); empty for the events that only
// the recording keeps (capture, maximum data, the end of the run).
std::string recordedEventText(const RecordingEvent &event);

// The time of a record as a live run stamped it: the session's start plus
// the record's time, shown in the recording's own time zone.
LineTime recordedLineTime(const RecordingSession &session, RecordTimeUs time);
