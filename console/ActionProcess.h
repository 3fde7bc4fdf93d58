#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a command of an --on-match action ended, for its status line.
struct ActionExit {
    bool failed = false;  // an exit status other than 0, or ended from outside
    std::string phrase;   // after the command's name: "exited with status 3", "was ended by SIGSEGV"
    bool endedFromOutside = false; // a signal (POSIX), TerminateProcess (Windows)
};

// A command of an --on-match action as the system runs it: the part of
// MatchActions that differs between POSIX (ActionProcess.cpp: posix_spawnp,
// waitpid, signals) and Windows (ActionProcessWindows.cpp: CreateProcessW,
// a pipe read by peeking, TerminateProcess). MatchActions' supervisor thread
// drives it; no call waits longer than it is told.
class ActionProcess {
public:
    // Starts command (command[0] looked for as the system looks for a
    // program: on PATH as execvp; on Windows as CreateProcessW with no
    // application name) without a shell. Its stdin is the null device, its
    // stdout and stderr go into one pipe; its environment is this process's
    // with each NAME=value of environment in place of a variable of that
    // name (on Windows, names are the same whatever their case). nullptr
    // and the reason in *error when it cannot be started.
    static std::unique_ptr<ActionProcess> start(const std::vector<std::string> &command,
                                                const std::vector<std::string> &environment, std::string *error);
    ~ActionProcess(); // closes what it holds; a running command is left to run
    ActionProcess(const ActionProcess &) = delete;
    ActionProcess &operator=(const ActionProcess &) = delete;

    // Waits at most wait for one of them to write or end (on Windows to end:
    // a pipe cannot be waited for, and the wait is short).
    static void waitAny(const std::vector<ActionProcess *> &processes, std::chrono::milliseconds wait);

    // What the pipe holds, appended to *bytes without waiting. false once
    // the pipe is closed: every process that held it has ended (or it failed).
    bool read(std::string *bytes);
    // The pipe is not read any more (a process the command left behind may
    // still hold it).
    void closeOutput();

    // Without waiting: how it ended, once it has (it is then reaped).
    std::optional<ActionExit> ended();

    // At the end of the run: asks it to end (SIGTERM), then makes it
    // (SIGKILL). Windows has no asking: both are TerminateProcess.
    void terminate();
    void kill();

    struct Native;

private:
    explicit ActionProcess(std::unique_ptr<Native> native);
    std::unique_ptr<Native> m;
};

#if defined(_WIN32)
// The environment block that an action's command starts with on Windows:
// this process's variables, those that environment (NAME=value, UTF-8) names
// (whatever the case of the name) replaced by its entries, sorted by name
// without regard to case as Windows keeps a block; each entry ends in a NUL,
// the block in another.
std::wstring actionEnvironmentBlock(const std::vector<std::string> &environment);
#endif
