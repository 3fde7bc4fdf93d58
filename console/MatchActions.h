#pragma once

#include "console/CliOptions.h"
#include "display/LineFormat.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

// --on-match REGEX --exec COMMAND [ARG...] ; : a command run for each line
// that matches, without a shell, with the line, its time (iso), the device
// and its serial in GLINTWATCH_LINE, GLINTWATCH_TIME, GLINTWATCH_DEVICE and
// GLINTWATCH_SERIAL. At most one instance of each action runs at a time: a
// match while it runs (or waits to start) is counted, and said on stderr
// ("3 matches while the action ran", at most once a second an action).
//
// line() never waits for a command: it hands the start to a supervisor
// thread of its own (one start waiting an action at most) and returns. That
// thread starts the commands, reads what they write (stdout and stderr, said
// as status lines, at most kOutputLines lines a run) and reaps them without
// blocking; a failed exit is said, a command that cannot be started is said
// once and its action left out, and the run goes on.
//
// At the end (the destructor), no action starts any more; one still running
// has kGrace to finish, is then sent SIGTERM, and SIGKILL kKill later (on
// Windows, which cannot ask a process to end, TerminateProcess after kGrace).
// How a command is started, read and ended on each system: ActionProcess.
class MatchActions {
public:
    static constexpr std::size_t kOutputLines = 10;
    static constexpr std::size_t kOutputLineBytes = 400;
    static constexpr std::chrono::milliseconds kGrace{1000};
    static constexpr std::chrono::milliseconds kKill{500};

    // quiet: the status lines are left out (-q); a command that cannot be
    // started is said even then.
    MatchActions(const std::vector<MatchAction> &actions, bool quiet);
    ~MatchActions();
    MatchActions(const MatchActions &) = delete;
    MatchActions &operator=(const MatchActions &) = delete;

    void line(const LineTime &time, std::string_view text, std::string_view device, std::string_view serial);

    struct Shared;

private:
    std::vector<MatchAction> m_actions;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
