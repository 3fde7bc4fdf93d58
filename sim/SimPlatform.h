#pragma once

// What the virtual board needs from the operating system, apart from
// defaultStatePath() and monotonicNs() (SimState.h): SimPlatformPosix.cpp on
// Unix, SimPlatformWindows.cpp on Windows.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vsim {

// Maps size bytes of the state file at path (UTF-8), shared and writable,
// creating it private to this user when it is missing; a new file reads as
// zero bytes. A file of another size is never resized under the programs
// that may have it mapped: on Unix a new file takes its place (they keep the
// old one), on Windows it is refused while mapped. A file that shrinks under
// a mapping cannot crash the process (Unix: the lost part reads as zero).
// Refuses a file that is not a plain file of this user with one name.
// nullptr and a reason on failure.
void *mapStateFile(const std::string &path, std::size_t size, std::string *error);

std::int32_t currentProcessId();
// False only when no process of that id runs any more.
bool processAlive(std::int32_t pid);

} // namespace vsim
