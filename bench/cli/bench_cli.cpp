// glintwatch-cli as a user runs it: the built executable on the virtual board
// at the full rate (every read filled to 128 bytes from one numbered stream),
// its stdout read through a pipe. Measures ticks a second (the program's
// --stats), bytes a second and bytes lost (the board's count against what
// stdout got), the program's CPU share of one core and its peak resident
// memory. Prints its figures; asserts nothing.
//
//   build/bin/bench_cli [SECONDS]   (30 by default)
//
// With --stall, nobody reads stdout for SECONDS (10 by default): the reads a
// second the board saw meanwhile, the lines dropped, the peak resident
// memory, and the time from SIGTERM (sent while stdout is still stalled) to
// the end.
//
//   build/bin/bench_cli --stall [SECONDS]
//
// Arguments after "--" go to glintwatch-cli as well, to measure what an
// option costs (--record FILE, --color always --rules FILE, ...); the colours'
// escape sequences are taken out of stdout before the lines are checked.
//
//   build/bin/bench_cli 30 -- --record /tmp/run.gwrec
//
// --values runs twice, plain and with --values and two [[value]] tables that
// match every line: the CPU each takes. --on-match runs with an action on
// every line (--on-match '' --exec /bin/true ;): the reads a second and the
// lines lost with commands started all the time.
//
//   build/bin/bench_cli --values [SECONDS]
//   build/bin/bench_cli --on-match [SECONDS]
#include "bench/cli/FullRateCheck.h"
#include "sim/SimState.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTickGoal = 99.0;
constexpr double kBytesPerSecond = 12800.0;
constexpr double kCpuGoal = 1.0;         // per cent of one core
constexpr double kRssGoalMiB = 10.0;

// CPU seconds the process has used so far, in nanoseconds from the
// scheduler where it tells them, else in clock ticks.
double cpuSeconds(pid_t pid)
{
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long runNs = 0;
    if (schedstat >> runNs)
        return static_cast<double>(runNs) / 1e9;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (fields.size() < 13)
        return 0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
}

void drain(int fd, std::string &into, int timeoutMs, bool *open)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0)
        return;
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        into.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0)
        *open = false;
}

// The count before " lines dropped" in the "in all" line; 0 when none.
long long droppedLines(const std::string &stderrText)
{
    const std::size_t at = stderrText.find("in all ");
    return at == std::string::npos ? 0 : std::atoll(stderrText.c_str() + at + 7);
}

int stalled(double seconds, vsim::State *board)
{
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char program[] = GLINTWATCH_CLI;
    char stats[] = "--stats";
    char stamps[] = "-t";
    char *args[] = {program, stats, stamps, nullptr};
    pid_t pid = -1;
    if (const int rc = posix_spawn(&pid, program, &actions, nullptr, args, environ); rc != 0) {
        std::fprintf(stderr, "bench_cli: cannot start %s: %s\n", program, std::strerror(rc));
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    std::string stderrText;
    bool errOpen = true;
    const auto startDeadline = Clock::now() + std::chrono::seconds(10);
    while (board->devices[0].debugOn.load() == 0 || board->stats.bytesOut.load() == 0) {
        if (Clock::now() > startDeadline) {
            std::fprintf(stderr, "bench_cli: capture did not start\n");
            kill(pid, SIGKILL);
            return 1;
        }
        drain(err[0], stderrText, 5, &errOpen);
    }
    // stdout is never read: the pipe fills within seconds, and stays full.
    const auto start = Clock::now();
    const std::uint64_t readsStart = board->stats.reads.load();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end)
        drain(err[0], stderrText, 50, &errOpen);
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    const std::uint64_t reads = board->stats.reads.load() - readsStart;

    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) != pid) {
        drain(err[0], stderrText, 1, &errOpen);
        if (Clock::now() - signalled > std::chrono::seconds(30)) {
            std::fprintf(stderr, "bench_cli: no end 30 s after SIGTERM; killed\n");
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    const double toExit = std::chrono::duration<double>(Clock::now() - signalled).count();
    while (errOpen)
        drain(err[0], stderrText, 100, &errOpen);
    close(out[0]);
    close(err[0]);

    std::printf("glintwatch-cli at the full rate, stdout not read for %.1f s\n", span);
    std::printf("  reads a second (board)   %9.2f   (goal >= 99)\n", static_cast<double>(reads) / span);
    std::printf("  peak RSS                 %9.2f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    std::printf("  lines dropped            %9lld   (queue limit 4 MiB)\n", droppedLines(stderrText));
    std::printf("  SIGTERM to exit          %9.3f s (goal < 1 s)\n", toExit);
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("  exit status              %9d   (board: open handles %d, capture %s)\n", exitCode,
                board->stats.openNow.load(), board->devices[0].debugOn.load() != 0 ? "still on" : "off");
    const std::size_t unwritten = stderrText.find("could not write");
    if (unwritten != std::string::npos)
        std::printf("  at the end               %s", stderrText.substr(unwritten, stderrText.find('\n', unwritten) - unwritten + 1).c_str());
    return 0;
}

// The sum of the "N matches while the action ran" lines on stderr.
unsigned long long matchesWhileRunning(const std::string &stderrText)
{
    unsigned long long sum = 0;
    const std::string what = " while the action ran";
    for (std::size_t at = stderrText.find(what); at != std::string::npos; at = stderrText.find(what, at + 1)) {
        const std::size_t line = stderrText.rfind("glintwatch-cli: ", at);
        if (line != std::string::npos)
            sum += std::strtoull(stderrText.c_str() + line + 16, nullptr, 10);
    }
    return sum;
}

} // namespace

// stdout without the terminal's SGR sequences (ESC [ ... m).
std::string withoutColours(const std::string &text)
{
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            const std::size_t end = text.find('m', i);
            if (end != std::string::npos) {
                i = end;
                continue;
            }
        }
        plain += text[i];
    }
    return plain;
}

// One full-rate run of glintwatch-cli --stats and the options passed; prints
// its figures. The CPU share of one core in *cpu.
int runOnce(double seconds, vsim::State *board, std::vector<std::string> passed, double *cpu = nullptr)
{
    vsim::resetBoard(*board);
    vsim::setRateMilli(*board, 0);
    vsim::setFullRate(*board, true);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char program[] = GLINTWATCH_CLI;
    char stats[] = "--stats";
    std::vector<char *> args{program, stats};
    for (std::string &arg : passed)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    const auto spawned = Clock::now();
    if (const int rc = posix_spawn(&pid, program, &actions, nullptr, args.data(), environ); rc != 0) {
        std::fprintf(stderr, "bench_cli: cannot start %s: %s\n", program, std::strerror(rc));
        return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);

    std::string stdoutText;
    std::string stderrText;
    bool outOpen = true;
    bool errOpen = true;

    // The measured span starts once capture is on and data flows.
    const auto startDeadline = Clock::now() + std::chrono::seconds(10);
    while (board->devices[0].debugOn.load() == 0 || board->stats.bytesOut.load() == 0) {
        if (Clock::now() > startDeadline) {
            std::fprintf(stderr, "bench_cli: capture did not start; stderr:\n%s\n", stderrText.c_str());
            kill(pid, SIGKILL);
            return 1;
        }
        drain(out[0], stdoutText, 5, &outOpen);
        drain(err[0], stderrText, 0, &errOpen);
    }
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds(pid);
    const std::uint64_t bytesStart = board->stats.bytesOut.load();
    const std::uint64_t readsStart = board->stats.reads.load();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        drain(out[0], stdoutText, 50, &outOpen);
        drain(err[0], stderrText, 0, &errOpen);
    }
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuEnd = cpuSeconds(pid);
    const std::uint64_t bytesEnd = board->stats.bytesOut.load();
    const std::uint64_t readsEnd = board->stats.reads.load();

    kill(pid, SIGTERM);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        drain(out[0], stdoutText, 10, &outOpen);
        drain(err[0], stderrText, 0, &errOpen);
    }
    const double life = std::chrono::duration<double>(Clock::now() - spawned).count();
    while (outOpen || errOpen) {
        if (outOpen)
            drain(out[0], stdoutText, 100, &outOpen);
        if (errOpen)
            drain(err[0], stderrText, 100, &errOpen);
    }

    const std::uint64_t handedOut = board->stats.bytesOut.load();
    // --values writes rows, not lines: their count stands for the check.
    const bool values = std::find(passed.begin(), passed.end(), "--values") != passed.end();
    const fullrate::Account check = values ? fullrate::Account{} : fullrate::account(handedOut, withoutColours(stdoutText));
    const std::vector<std::string> &got = check.got;
    const long long lost = check.lost;
    const long long extra = check.extra;

    const double ticksPerSecond = fullrate::statsField(stderrText, "ticks_per_second");
    const double bytesPerSecond = static_cast<double>(bytesEnd - bytesStart) / span;
    const double readsPerSecond = static_cast<double>(readsEnd - readsStart) / span;
    const double cpuShare = 100.0 * (cpuEnd - cpuStart) / span;
    const double lifeCpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;

    std::string options;
    for (const std::string &arg : passed)
        options += " " + arg;
    std::printf("glintwatch-cli%s at the full rate on the virtual board, %.1f s measured\n", options.c_str(), span);
    std::printf("  ticks a second           %9.2f   (goal >= %.0f; --stats: %s late over 2 ms, worst %.2f ms)\n",
                ticksPerSecond, kTickGoal, std::to_string(static_cast<long long>(fullrate::statsField(stderrText, "late_ticks"))).c_str(),
                fullrate::statsField(stderrText, "max_late_ms"));
    std::printf("  reads a second (board)   %9.2f\n", readsPerSecond);
    std::printf("  bytes a second (board)   %9.0f   (full rate: %.0f)\n", bytesPerSecond, kBytesPerSecond);
    if (values)
        std::printf("  value rows on stdout     %9zu   (lines the board handed out: about %llu)\n",
                    fullrate::splitLines(stdoutText).size(), static_cast<unsigned long long>(handedOut / vsim::kFullRateLineSize));
    else
        std::printf("  bytes lost               %9lld   (goal 0: board handed out %llu bytes, stdout held %zu lines, %lld not in the stream)\n",
                lost, static_cast<unsigned long long>(handedOut), got.size(), extra);
    std::printf("  CPU share of one core    %9.2f %% (goal < %.0f %%; whole life %.2f %% over %.1f s)\n", cpuShare,
                kCpuGoal, 100.0 * lifeCpu / life, life);
    std::printf("  peak RSS                 %9.2f MiB (goal < %.0f MiB)\n", rssMiB, kRssGoalMiB);
    if (const unsigned long long missed = matchesWhileRunning(stderrText); missed > 0 || stderrText.find("cannot run") != std::string::npos)
        std::printf("  actions                  %9llu   started, %llu matches while one ran\n",
                    static_cast<unsigned long long>(got.size()) - std::min<unsigned long long>(missed, got.size()), missed);
    if (cpu != nullptr)
        *cpu = cpuShare;
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("  exit status after SIGTERM %8d   (board: open handles %d, capture %s)\n", exitCode,
                board->stats.openNow.load(), board->devices[0].debugOn.load() != 0 ? "still on" : "off");

    return 0;
}

int main(int argc, char **argv)
{
    std::vector<std::string> passed;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            passed.assign(argv + i + 1, argv + argc);
            argc = i;
            break;
        }
    }
    const bool stall = argc > 1 && std::string(argv[1]) == "--stall";
    const bool values = argc > 1 && std::string(argv[1]) == "--values";
    const bool onMatch = argc > 1 && std::string(argv[1]) == "--on-match";
    if (stall || values || onMatch) {
        --argc;
        ++argv;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : (stall ? 10.0 : 30.0);
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_cli [--stall|--values|--on-match] [SECONDS]\n");
        return 2;
    }

    char pattern[] = "/tmp/bench_cli.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string statePath = (dir / "board.state").string();
    setenv("VANTORIX_SIM_STATE", statePath.c_str(), 1);
    std::string error;
    vsim::State *board = vsim::mapState(statePath, &error);
    if (board == nullptr) {
        std::fprintf(stderr, "bench_cli: %s\n", error.c_str());
        return 1;
    }
    vsim::resetBoard(*board);
    vsim::setRateMilli(*board, 0);
    vsim::setFullRate(*board, true);
    if (stall) {
        const int rc = stalled(seconds, board);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        return rc;
    }

    int rc = 0;
    if (values) {
        // The same run plain and with --values: what taking the values costs.
        const std::filesystem::path rules = dir / "values.toml";
        std::ofstream(rules) << "format = 1\n"
                                "[[value]]\nname = \"counter\"\npattern = 'VR_SetTest: ([0-9A-F]{8})'\n"
                                "[[value]]\nname = \"digit\"\npattern = 'VR_SetTest: (\\d)'\nscale = 0.5\n";
        double plainCpu = 0;
        double valuesCpu = 0;
        rc = runOnce(seconds, board, passed, &plainCpu);
        if (rc == 0) {
            std::vector<std::string> with = passed;
            with.insert(with.end(), {"--values", "--rules", rules.string()});
            rc = runOnce(seconds, board, with, &valuesCpu);
        }
        if (rc == 0)
            std::printf("--values: CPU %.2f %% against %.2f %% plain: %+.2f points (goal < 0.3)\n", valuesCpu, plainCpu,
                        valuesCpu - plainCpu);
    } else if (onMatch) {
        // An action on every line: the poll keeps its rhythm, no line is lost.
        std::vector<std::string> with = passed;
        with.insert(with.end(), {"--on-match", "", "--exec", "/bin/true", ";"});
        rc = runOnce(seconds, board, with);
    } else {
        rc = runOnce(seconds, board, passed);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return rc;
}