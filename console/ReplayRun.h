#pragma once

struct CliOptions;
struct RunFiles;

// glintwatch-cli on a recorded board: the live run's session, output and
// status lines, the records at once or at the recorded pace.
int runReplay(const CliOptions &options, RunFiles &files);
