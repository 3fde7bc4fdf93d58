#pragma once

#include <string>
#include <vector>

// Exit status of glintwatch-cli.
enum CliExit : int {
    kExitDone = 0,     // a match, a limit reached, a signal, a closed stdout
    kExitFailure = 1,  // a failure, named on stderr
    kExitUsage = 2,    // a bad option or value
    kExitTimeout = 3,  // --until with --timeout: nothing matched in time
    kExitNoDevice = 4, // --no-wait: no device to open, or it went away
};

// The whole program: args are the arguments after the program's name.
int runGlintwatchCli(const std::vector<std::string> &args);
