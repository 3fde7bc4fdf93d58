// glintwatch-cli --remote as a user runs it, with a local command for the
// transport (env): the virtual board is given a line, the far side reads it
// at its next tick (the board's queue of given bytes empties: that is the
// read), and the line is waited for on the viewer's stdout. Measures the
// time from the read to the line: median, 99th percentile and the longest,
// for --remote env and, to compare, for a live run on the same board (the
// read to stdout with no stream between). Prints its figures; asserts
// nothing.
//
//   build/bin/bench_remote [SAMPLES]   (300 by default)
#include "sim/SimState.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMedianGoalMs = 30.0;
constexpr double kP99GoalMs = 60.0;

struct Child {
    pid_t pid = -1;
    int out = -1;
    std::string buffer;
};

bool start(Child &child, const std::vector<std::string> &args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> strings = args;
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    child.out = out[0];
    return rc == 0;
}

// Reads stdout until it holds text, at most until deadline; the time it came.
bool waitFor(Child &child, const std::string &text, Clock::time_point deadline, Clock::time_point *when)
{
    for (;;) {
        if (child.buffer.find(text) != std::string::npos) {
            *when = Clock::now();
            child.buffer.clear();
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        child.buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

void stop(Child &child)
{
    kill(child.pid, SIGTERM);
    close(child.out);
    waitpid(child.pid, nullptr, 0);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())));
    return values[at];
}

// One viewer on the board: the read-to-line times of samples lines, in ms;
// in *given, the times from the line given to the board (the far side's tick
// still to come) to the line.
std::vector<double> measure(vsim::State &board, const std::vector<std::string> &args, int samples,
                            std::vector<double> *given)
{
    std::vector<double> ms;
    vsim::resetBoard(board);
    vsim::setRateMilli(board, 0);
    Child child;
    if (!start(child, args)) {
        std::fprintf(stderr, "bench_remote: cannot start %s\n", args[0].c_str());
        return ms;
    }
    Clock::time_point when;
    if (!waitFor(child, "1.4.2\n", Clock::now() + std::chrono::seconds(20), &when)) {
        std::fprintf(stderr, "bench_remote: no banner from %s\n", args[0].c_str());
        stop(child);
        return ms;
    }
    std::minstd_rand random(7);
    std::uniform_int_distribution<int> pause(0, 20'000);
    for (int i = 0; i < samples; ++i) {
        // Any phase of the far side's tick.
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        const std::string line = "latency sample " + std::to_string(i) + "\n";
        const Clock::time_point injected = Clock::now();
        vsim::injectBytes(board, reinterpret_cast<const std::uint8_t *>(line.data()), line.size());
        // The read: the board's queue of given bytes is empty again.
        while (board.injectHead.load() != board.injectTail.load())
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        const Clock::time_point read = Clock::now();
        if (!waitFor(child, line, Clock::now() + std::chrono::seconds(5), &when)) {
            std::fprintf(stderr, "bench_remote: sample %d did not arrive\n", i);
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(when - read).count());
        given->push_back(std::chrono::duration<double, std::milli>(when - injected).count());
    }
    stop(child);
    return ms;
}

void print(const char *name, const std::vector<double> &ms, bool goals)
{
    if (ms.empty()) {
        std::printf("%-22s no samples\n", name);
        return;
    }
    const double median = percentile(ms, 0.5);
    const double p99 = percentile(ms, 0.99);
    std::printf("%-22s samples=%zu median_ms=%.2f p99_ms=%.2f max_ms=%.2f", name, ms.size(), median, p99,
                *std::max_element(ms.begin(), ms.end()));
    if (goals)
        std::printf("  (goal: median under %.0f ms %s, p99 under %.0f ms %s)", kMedianGoalMs,
                    median < kMedianGoalMs ? "met" : "MISSED", kP99GoalMs, p99 < kP99GoalMs ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    const int samples = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/bench_remote.XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return 1;
    const std::filesystem::path dir = pattern;
    const std::string statePath = (dir / "board.state").string();
    setenv("VANTORIX_SIM_STATE", statePath.c_str(), 1);
    std::string error;
    vsim::State *board = vsim::mapState(statePath, &error);
    if (board == nullptr) {
        std::fprintf(stderr, "bench_remote: %s\n", error.c_str());
        return 1;
    }
    const std::string cli = GLINTWATCH_CLI;
    std::printf("read on the far side to the line on the local stdout (%d lines, one at a time)\n", samples);
    std::vector<double> remoteGiven;
    std::vector<double> liveGiven;
    print("--remote env", measure(*board, {cli, "--remote", "env", "--remote-cli", cli, "-q"}, samples, &remoteGiven),
          true);
    print("live run (no stream)", measure(*board, {cli, "-q"}, samples, &liveGiven), false);
    std::printf("given to the board to the line (the far side's next tick included)\n");
    print("--remote env", remoteGiven, false);
    print("live run (no stream)", liveGiven, false);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
