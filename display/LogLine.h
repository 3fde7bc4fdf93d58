#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The host clock of recorded lines.
using LineClock = std::chrono::system_clock;
using LineTime = LineClock::time_point;

// Local time with milliseconds and the offset from UTC:
// 2026-12-16T03:04:05.123+01:00.
std::string formatIsoTime(LineTime time);

// The time of day of formatIsoTime, 03:04:05.123, for narrow columns.
std::string formatClockTime(LineTime time);

// Appends a line as text that shows every byte: characters below 0x20 as
// their Unicode control pictures (U+2400 + code), DEL as U+2421, in UTF-8;
// everything else as it is.
void appendShownLine(std::string &out, std::string_view line);
std::string shownLine(std::string_view line);

// One line of a log or a saved history: the time, a blank, the shown line,
// without a line end. The headless viewer writes its lines the same way.
std::string formatLogLine(LineTime time, std::string_view line);
