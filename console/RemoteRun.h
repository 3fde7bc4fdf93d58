#pragma once

#include <string>
#include <vector>

struct CliOptions;
struct RunFiles;

// glintwatch-cli --remote: a board elsewhere, its recording stream read from
// a command's stdout (ssh HOST glintwatch-cli --record - -q) and shown as a
// board here through the same session, outputs and status lines as the live
// run; the command run again when it ends.
int runRemote(const CliOptions &options, RunFiles &files);

// The command line that --remote runs: COMMAND's words, the far side's
// program, --record - -q and the selection options given. nullopt-like: an
// empty list and a sentence in *error when COMMAND cannot be split.
std::vector<std::string> remoteCommandLine(const CliOptions &options, std::string *error);
