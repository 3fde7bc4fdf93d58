#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How a complete debug line is written outside the GUI: the format of
// glintwatch-cli's output and of any log of the debug lines, kept here so
// that every writer of lines writes the same.

enum class TimestampForm : std::uint8_t {
    None,
    Iso,     // local time with milliseconds and UTC offset: 2026-12-16T03:04:05.123+01:00
    Elapsed, // seconds since the run started, with milliseconds: 12.345
    Unix,    // seconds since 1970-01-01 UTC, with milliseconds: 1797390245.123
    Delta,   // seconds since the previous line, with milliseconds: +0.012
};

// When a line completed: the host's clock (iso, unix) and the time since the
// run started (elapsed, which a change of the host's clock does not move).
// A replay shows a recorded time in the recording's own time zone: then
// utcOffsetSeconds holds the offset to use instead of the local one.
struct LineTime {
    std::chrono::system_clock::time_point wall;
    std::chrono::steady_clock::duration sinceStart{};
    std::optional<long> utcOffsetSeconds{};
};

// The clock of one run: elapsed times count from its construction. The wall
// time of a line is the wall time at the start plus the time elapsed, both
// in whole microseconds: a recording keeps exactly these times, so that its
// replay stamps every line as the run did, to the digit.
class LineClock {
public:
    LineClock()
        : m_start(std::chrono::steady_clock::now()),
          m_wallStart(std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()))
    {
    }
    LineTime now() const
    {
        const auto since = std::chrono::floor<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_start);
        return {m_wallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(since), since};
    }
    // The start itself, elapsed 0.
    LineTime startTime() const { return {m_wallStart, {}}; }
    std::chrono::steady_clock::time_point start() const { return m_start; }

private:
    std::chrono::steady_clock::time_point m_start;
    std::chrono::system_clock::time_point m_wallStart;
};

// The offset of the local time from UTC at that time, in seconds.
long utcOffsetSecondsAt(std::chrono::system_clock::time_point time);

// "iso", "elapsed" or "unix"; nothing for any other name.
std::optional<TimestampForm> timestampFormNamed(std::string_view name);

// The timestamp alone (empty for None). Milliseconds are cut, not rounded,
// so a stamp never names a time after the line completed. Delta counts from
// previous (the previous line's time; the run's start for the first line).
std::string formatTimestamp(TimestampForm form, const LineTime &time, std::chrono::steady_clock::duration previous = {});
void appendTimestamp(std::string &out, TimestampForm form, const LineTime &time,
                     std::chrono::steady_clock::duration previous = {});

// One output line: the timestamp and a space (unless form is None), the line
// with its control characters shown as control pictures (display/ControlPictures.h),
// and a line feed. Appended to out.
void appendFormattedLine(std::string &out, std::string_view line, TimestampForm form, const LineTime &time);
std::string formatLine(std::string_view line, TimestampForm form, const LineTime &time);
