#pragma once

#include <optional>
#include <string>

struct CliOptions;
struct RunFiles;

// glintwatch-cli on a recorded board: the live run's session, output and
// status lines, the records at once or at the recorded pace.
int runReplay(const CliOptions &options, RunFiles &files);

// A watched owner's stream from input (a socket), called name in
// sentences: the replay's way, as it comes. nullopt when the stream ended
// by itself (the owner ended); else the exit status.
std::optional<int> runWatchStream(const CliOptions &options, RunFiles &files, int input, const std::string &name);
