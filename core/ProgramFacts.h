#pragma once

#include <chrono>
#include <string>
#include <string_view>

// What both faces say and use alike, written once.

// The device symbolic name when none is given.
inline constexpr std::string_view kDefaultDeviceName = "Vantorix";

// The poll timer's interval (the desktop program's tmrMain, the command
// line's tick).
inline constexpr std::chrono::milliseconds kPollInterval{10};

// The program's version, "1.0.0.39": major, minor, 0 and the revision.
inline std::string programVersion()
{
    return std::to_string(GLINTWATCH_VERSION_MAJOR) + "." + std::to_string(GLINTWATCH_VERSION_MINOR) + ".0."
           + std::to_string(GLINTWATCH_VERSION_REVISION);
}
