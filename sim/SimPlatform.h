#pragma once

// What the virtual board needs from the operating system, apart from
// defaultStatePath() and monotonicNs() (SimState.h): SimPlatformPosix.cpp on
// Unix, SimPlatformWindows.cpp on Windows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsim {

// Maps size bytes of the state file at path (UTF-8), shared and writable,
// creating it private to this user when it is missing. A file of another
// size is emptied and sized again, so a new or foreign file reads as zero
// bytes. Refuses a file that is not a plain file of this user with one name.
// nullptr and a reason on failure.
void *mapStateFile(const std::string &path, std::size_t size, std::string *error);

std::int32_t currentProcessId();
// False only when no process of that id runs any more.
bool processAlive(std::int32_t pid);

} // namespace vsim
