#pragma once

#include "display/LineFormat.h"

#include <string>
#include <string_view>

// glintwatch-cli's JSON Lines output: one object a line, the same in live
// runs and replays, for machines that read the output:
//   {"time":"2026-12-16T03:04:05.123+01:00","kind":"line","text":"...","device":"Vantorix0","serial":"VT012345"}
// kind is "line" for a firmware line, "event" for what happened to the
// device and the program's messages, "warning" for the program's warnings
// (docs/json-lines.md). The time is the iso timestamp.
void appendJsonLine(std::string &out, const LineTime &time, std::string_view kind, std::string_view text,
                    std::string_view device, std::string_view serial);

// text as a JSON string, quotes included: valid UTF-8 passes, control
// characters are escaped (\n, \t, \u001b ...), and each invalid byte
// becomes U+FFFD, so that the output is always valid JSON.
void appendJsonString(std::string &out, std::string_view text);
