#pragma once

struct CliOptions;
struct RunFiles;

// glintwatch-cli on a board through the library: waits for the device,
// opens it, captures at the poll's rhythm until a reason to end.
int runLive(const CliOptions &options, RunFiles &files);
