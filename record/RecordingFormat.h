#pragma once

// The recording file: every read's raw bytes and the session's events, in
// order, so that a session can be decoded again, replayed and passed on.
// docs/recording-format.md describes the bytes; this header names the parts
// that the writer takes and the reader gives back.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The format version this program writes and reads. A reader skips a session
// whose header names another version, saying so.
inline constexpr std::uint32_t kRecordingFormatVersion = 1;

// The first byte of every record's body on the wire (docs/recording-format.md).
// Bit 7 of a timed record's kind byte says its time is absolute.
enum class RecordKind : std::uint8_t {
    Session = 0x01,
    Read = 0x02,
    Event = 0x03,
};

// The events a recording keeps, the format's own numbering: a value never
// changes meaning. A reader may meet values it does not know (written by a
// later version): it hands them on as they are.
enum class RecordEvent : std::uint8_t {
    Opened = 1,     // a board was opened; text: its label
    Closed = 2,     // the board was closed
    Unplugged = 3,  // the board went away
    Back = 4,       // the board came back
    Suspend = 5,    // the host goes to sleep
    Resume = 6,     // the host woke up
    CaptureOn = 7,  // debug capture started
    CaptureOff = 8, // debug capture stopped
    MaxData = 9,    // argument: the maximum data per read now in force
    Message = 10,   // a program message; argument: its kind, text: its words
    Dropped = 11,   // written by the writer itself: argument records were
                    // lost here because the file could not keep up
    Ended = 12,     // the run ended: the unfinished line was handed on here
    State = 13,     // the board's state as it was when the session began,
                    // with a board open before then; text: what it was
};

// Times of reads and events: microseconds since the session started, on the
// host's monotonic clock, so a change of the wall clock moves nothing. The
// wall time of a record is the session's start plus this (wallTimeUtcNs).
using RecordTimeUs = std::uint64_t;

// What a session's header holds: who wrote it, when, and from which board.
struct RecordingSession {
    // The version of the format the session was written in (the reader fills
    // it from the file; the writer always writes kRecordingFormatVersion).
    std::uint32_t formatVersion = kRecordingFormatVersion;
    std::string programVersion;        // "1.0.0.39"
    std::int64_t startUtcNs = 0;       // the wall clock at the start, ns since 1970-01-01 UTC
    std::int32_t utcOffsetMinutes = 0; // the local time's offset from UTC at the start
    std::string deviceName;            // the board's symbolic name
    std::uint32_t instance = 0;        // the instance number that was opened
    std::string serial;                // the board's serial, as it reported it
    std::uint32_t maxData = 0;         // the maximum data per read at the start
    std::string tokenTable;            // the identity of the token table in use

    bool operator==(const RecordingSession &) const = default;
};

// One read: the bytes the board sent, exactly. From the reader the bytes are
// a view that stays valid until its next call.
struct RecordingRead {
    RecordTimeUs time = 0;
    std::span<const std::uint8_t> bytes;
};

// One event. From the reader the text is a view that stays valid until its
// next call.
struct RecordingEvent {
    RecordTimeUs time = 0;
    RecordEvent kind = RecordEvent::Message;
    std::int64_t argument = 0;
    std::string_view text;
};

// A record's time: the host's monotonic time since the session's start.
inline RecordTimeUs recordTimeSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now)
{
    return now <= start ? 0 : static_cast<RecordTimeUs>(std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

// The times a reader hands on, so that a session's start plus a record's time
// is always a wall time the clocks can hold (nanoseconds in 64 bits): a
// record at most a hundred years after its session's start, a start between
// the years 1777 and 2162. The reader takes a time beyond these as the limit
// and says so; a file holds such times only when damaged or forged.
inline constexpr RecordTimeUs kMaxRecordTimeUs = 3'155'760'000'000'000; // 100 years of 365.25 days
inline constexpr std::int64_t kMaxSessionStartNs = INT64_MAX - static_cast<std::int64_t>(kMaxRecordTimeUs) * 1000;
inline constexpr std::int64_t kMinSessionStartNs = -kMaxSessionStartNs;

inline RecordTimeUs clampRecordTime(RecordTimeUs time)
{
    return time < kMaxRecordTimeUs ? time : kMaxRecordTimeUs;
}

inline std::int64_t clampSessionStart(std::int64_t startUtcNs)
{
    return startUtcNs < kMinSessionStartNs ? kMinSessionStartNs : startUtcNs > kMaxSessionStartNs ? kMaxSessionStartNs : startUtcNs;
}

// The wall time of a record of this session, ns since 1970-01-01 UTC; times
// beyond the limits above are taken as the limits.
inline std::int64_t wallTimeUtcNs(const RecordingSession &session, RecordTimeUs time)
{
    return clampSessionStart(session.startUtcNs) + static_cast<std::int64_t>(clampRecordTime(time)) * 1000;
}

// Limits that both ends keep. The writer cuts what is longer; the reader
// takes a frame longer than kMaxRecordBytes as damage.
inline constexpr std::size_t kMaxRecordingText = 64 * 1024;        // event text, each header string
inline constexpr std::size_t kMaxRecordingReadBytes = 64 * 1024;   // one read
inline constexpr std::size_t kMaxRecordBytes = 256 * 1024;         // one record's body
// A timed record carries an absolute time at least this often (host time), so
// that a damaged record costs exact times up to the next one only.
inline constexpr RecordTimeUs kAbsoluteTimeIntervalUs = 1'000'000;
