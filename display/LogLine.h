#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The host clock of recorded lines.
using RecordClock = std::chrono::system_clock;
using RecordTime = RecordClock::time_point;

// Local time with milliseconds and the offset from UTC:
// 2026-12-16T03:04:05.123+01:00, as glintwatch-cli's iso timestamps.
std::string formatIsoTime(RecordTime time);

// The time of day of formatIsoTime, 03:04:05.123, for narrow columns.
std::string formatClockTime(RecordTime time);

// A line as text that shows every byte: control characters as their Unicode
// control pictures, as glintwatch-cli writes them (display/ControlPictures.h).
void appendShownLine(std::string &out, std::string_view line);
std::string shownLine(std::string_view line);

// One line of a log or a saved history, without a line end: exactly what
// glintwatch-cli --timestamps --output writes for it (display/LineFormat.h).
std::string formatLogLine(RecordTime time, std::string_view line);
