#pragma once

struct CliOptions;
struct RunFiles;

#include <string>

// A board that another program of this user owns and offers to watch: the
// socket connected to it, its serial, and the sentence naming the owner.
struct WatchHandOver {
    int socket = -1;
    std::string serial;
    std::string ownerText;
};

// glintwatch-cli on a board through the library: waits for the device,
// opens it, captures at the poll's rhythm until a reason to end. With
// watch, a board that another program of this user owns and offers ends
// the run at once, handed over there to be watched instead.
int runLive(const CliOptions &options, RunFiles &files, WatchHandOver *watch = nullptr);
