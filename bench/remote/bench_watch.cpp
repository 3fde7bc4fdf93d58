// What watching costs, at the full rate of the virtual board (every 10 ms
// read filled to 128 bytes, text and token bytes): the CPU of the board's
// owner (glintwatch-cli -q) alone, with one watcher (glintwatch-cli --watch
// -q) and with four, and from that what each watcher costs the owner; the
// CPU of a watcher, and of a --remote env viewer and its far side apart,
// against a plain live run's at the same rate. Every program's stdout is a
// pipe that this bench reads all the time, as a terminal would. CPU is user
// plus system time from /proc/PID/stat over the measured span, in points of
// one core (per cent). That counts in clock ticks (1/100 s): over 10 s a
// figure is good to about 0.2 points, coarser than a watcher's goal of 0.1.
// In brackets the same time as the scheduler counts it in nanoseconds (the
// run time of /proc/PID/task/*/schedstat, summed over the threads there
// now, that user and system time are shares of); the goals are judged on it
// where the kernel gives it. Prints its
// figures; asserts nothing.
//
//   build/bin/bench_watch [SECONDS]   (10 by default: each of the six spans)
#include "sim/SimState.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kWatcherGoal = 0.1; // points of one core that a watcher may cost the owner
constexpr double kFullRate = 12800.0; // bytes a second

struct Cpu {
    double stat = 0;   // seconds: utime + stime of /proc/PID/stat
    double sched = -1; // seconds: run time of /proc/PID/schedstat; -1: not given
};

Cpu cpuOf(pid_t pid)
{
    Cpu cpu;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // After the name in brackets: state is field 3; utime and stime are 14 and 15.
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos) {
        std::vector<std::string> fields;
        std::size_t at = close + 2;
        while (at < text.size() && fields.size() < 13) {
            const std::size_t end = text.find(' ', at);
            fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        if (fields.size() >= 13)
            cpu.stat = (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    // Every thread's: a writer of the owner's has threads of its own.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *dir = opendir(tasks.c_str())) {
        unsigned long long sum = 0;
        bool any = false;
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream schedstat(tasks + "/" + entry->d_name + "/schedstat");
            unsigned long long runNs = 0;
            if (schedstat >> runNs) {
                sum += runNs;
                any = true;
            }
        }
        closedir(dir);
        if (any)
            cpu.sched = static_cast<double>(sum) / 1e9;
    }
    return cpu;
}

// The parent of a process, by /proc/PID/stat; -1 when it is gone.
pid_t parentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size())
        return -1;
    return static_cast<pid_t>(std::atol(text.c_str() + close + 4));
}

std::string nameOf(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The first glintwatch-cli below a process (the far side of --remote env);
// -1 when there is none yet.
pid_t farSideOf(pid_t viewer)
{
    std::vector<pid_t> below{viewer};
    for (std::size_t i = 0; i < below.size(); ++i) {
        DIR *proc = opendir("/proc");
        if (proc == nullptr)
            return -1;
        while (const dirent *entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid <= 0 || parentOf(pid) != below[i])
                continue;
            if (nameOf(pid) == "glintwatch-cli") {
                closedir(proc);
                return pid;
            }
            below.push_back(pid);
        }
        closedir(proc);
    }
    return -1;
}

// A glintwatch-cli with its stdout and stderr read through pipes; stdout
// only counted, stderr kept for when something goes wrong.
struct Program {
    std::string name;
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    unsigned long long outBytes = 0;
    std::string errText;

    ~Program() { stop(); }

    bool start(std::string label, const std::vector<std::string> &args)
    {
        name = std::move(label);
        int outPipe[2];
        int errPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        std::vector<std::string> strings{GLINTWATCH_CLI};
        strings.insert(strings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(outPipe[1]);
        close(errPipe[1]);
        out = outPipe[0];
        err = errPipe[0];
        if (rc != 0) {
            pid = -1;
            std::fprintf(stderr, "bench_watch: cannot start %s: %s\n", GLINTWATCH_CLI, std::strerror(rc));
        }
        return rc == 0;
    }

    void stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (waitpid(pid, nullptr, WNOHANG) != pid) {
                if (Clock::now() > deadline) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                // Its last output read, so that a full pipe holds nothing up.
                drain(10);
            }
            pid = -1;
        }
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        out = err = -1;
    }

    void drain(int timeoutMs)
    {
        pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) <= 0)
            return;
        readFrom(fds[0], &out, nullptr);
        readFrom(fds[1], &err, &errText);
    }

    void readFrom(const pollfd &p, int *fd, std::string *text)
    {
        if (*fd < 0 || p.revents == 0)
            return;
        char buffer[65536];
        const ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n > 0) {
            if (text != nullptr && text->size() < 65536)
                text->append(buffer, static_cast<std::size_t>(n));
            else
                outBytes += static_cast<unsigned long long>(n);
        } else if (n == 0) {
            close(*fd);
            *fd = -1;
        }
    }
};

// Reads every program's output for a while.
void drainAll(const std::vector<Program *> &programs, Clock::duration span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        std::vector<pollfd> fds;
        std::vector<std::pair<Program *, bool>> whose; // program, stdout
        for (Program *p : programs) {
            if (p->out >= 0) {
                fds.push_back({p->out, POLLIN, 0});
                whose.emplace_back(p, true);
            }
            if (p->err >= 0) {
                fds.push_back({p->err, POLLIN, 0});
                whose.emplace_back(p, false);
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max<long long>(left, 0)));
            return;
        }
        if (poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, 50))) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            Program *p = whose[i].first;
            if (whose[i].second)
                p->readFrom(fds[i], &p->out, nullptr);
            else
                p->readFrom(fds[i], &p->err, &p->errText);
        }
    }
}

// Waits, reading meanwhile, until the condition holds; false after 20 s.
template <typename Condition>
bool waitUntil(const std::vector<Program *> &programs, Condition condition)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        drainAll(programs, std::chrono::milliseconds(10));
    }
    return true;
}

struct Figure {
    double stat = 0; // points of one core
    double sched = 0;
    bool hasSched = false;
    double bytesPerSecond = 0;
    // The finer of the two, for the goals.
    double best() const { return hasSched ? sched : stat; }
};

// The CPU of each program (and of the extra processes) over one span, with
// every stdout read meanwhile.
std::vector<Figure> measure(const std::vector<Program *> &programs, const std::vector<pid_t> &extra, double seconds)
{
    std::vector<pid_t> pids;
    for (Program *p : programs)
        pids.push_back(p->pid);
    pids.insert(pids.end(), extra.begin(), extra.end());
    std::vector<Cpu> before;
    std::vector<unsigned long long> bytesBefore;
    for (const pid_t pid : pids)
        before.push_back(cpuOf(pid));
    for (Program *p : programs)
        bytesBefore.push_back(p->outBytes);
    const auto start = Clock::now();
    drainAll(programs, std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double span = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<Figure> figures;
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Cpu after = cpuOf(pids[i]);
        Figure f;
        f.stat = 100.0 * (after.stat - before[i].stat) / span;
        f.hasSched = after.sched >= 0 && before[i].sched >= 0;
        f.sched = f.hasSched ? 100.0 * (after.sched - before[i].sched) / span : 0.0;
        if (i < programs.size())
            f.bytesPerSecond = static_cast<double>(programs[i]->outBytes - bytesBefore[i]) / span;
        figures.push_back(f);
    }
    return figures;
}

void printFigure(const char *what, const Figure &f)
{
    std::printf("  %-34s %6.2f", what, f.stat);
    if (f.hasSched)
        std::printf("  (%6.3f)", f.sched);
    if (f.bytesPerSecond > 0)
        std::printf("   stdout %6.0f bytes/s", f.bytesPerSecond);
    std::printf("\n");
}

Figure mean(const std::vector<Figure> &figures, std::size_t from, std::size_t count)
{
    Figure m;
    m.hasSched = true;
    for (std::size_t i = from; i < from + count; ++i) {
        m.hasSched = m.hasSched && figures[i].hasSched;
        m.stat += figures[i].stat / static_cast<double>(count);
        m.sched += figures[i].sched / static_cast<double>(count);
        m.bytesPerSecond += figures[i].bytesPerSecond / static_cast<double>(count);
    }
    return m;
}

const char *goal(bool met)
{
    return met ? "met" : "MISSED";
}

class Bench {
public:
    Bench(vsim::State &board, double seconds) : m_board(board), m_seconds(seconds) {}

    // A fresh board at the full rate; false when a run before still holds it.
    bool freshBoard()
    {
        const auto closing = Clock::now() + std::chrono::seconds(10);
        while (m_board.stats.openNow.load() > 0 && Clock::now() < closing)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        vsim::resetBoard(m_board);
        vsim::setRateMilli(m_board, 0);
        vsim::setFullRate(m_board, true);
        return true;
    }

    // Capture is on and the full-rate stream reaches p's stdout; then a
    // second for the start's work to pass.
    bool flowing(Program &p, const std::vector<Program *> &all)
    {
        const bool ok = waitUntil(all, [&] {
            return m_board.devices[0].debugOn.load() != 0 && m_board.stats.bytesOut.load() > 0 && p.outBytes > 0;
        });
        if (!ok)
            std::fprintf(stderr, "bench_watch: no stream on the stdout of %s; its stderr:\n%s\n", p.name.c_str(),
                         p.errText.c_str());
        else
            drainAll(all, std::chrono::seconds(1));
        return ok;
    }

    int run()
    {
        std::printf("glintwatch-cli at the full rate of the virtual board (%.0f bytes/s), %.1f s a span\n", kFullRate,
                    m_seconds);
        std::printf("CPU in points of one core: /proc/PID/stat user+sys (scheduler's run time)\n");

        // The owner alone, then with one watcher, then with four.
        freshBoard();
        Program owner;
        if (!owner.start("the owner", {"-q"}))
            return 1;
        std::vector<Program *> all{&owner};
        if (!flowing(owner, all))
            return 1;
        const std::vector<Figure> alone = measure(all, {}, m_seconds);
        printFigure("owner, no watcher (a live run)", alone[0]);

        std::vector<std::unique_ptr<Program>> watchers;
        std::vector<Figure> withOne;
        std::vector<Figure> withFour;
        for (const std::size_t count : {std::size_t{1}, std::size_t{4}}) {
            while (watchers.size() < count) {
                watchers.push_back(std::make_unique<Program>());
                Program &w = *watchers.back();
                if (!w.start("watcher " + std::to_string(watchers.size()), {"--watch", "-q"}))
                    return 1;
                all.push_back(&w);
                if (!flowing(w, all))
                    return 1;
            }
            std::vector<Figure> &figures = count == 1 ? withOne : withFour;
            figures = measure(all, {}, m_seconds);
            const std::string what = "owner, " + std::to_string(count) + (count == 1 ? " watcher" : " watchers");
            printFigure(what.c_str(), figures[0]);
            printFigure(count == 1 ? "  the watcher" : "  a watcher (mean of 4)", mean(figures, 1, count));
        }
        for (auto &w : watchers)
            w->stop();
        owner.stop();
        std::printf("  each watcher costs the owner      %+6.2f", withOne[0].stat - alone[0].stat);
        if (withOne[0].hasSched)
            std::printf("  (%+6.3f)", withOne[0].sched - alone[0].sched);
        std::printf(" with 1; %+.2f", (withFour[0].stat - alone[0].stat) / 4.0);
        if (withFour[0].hasSched)
            std::printf(" (%+.3f)", (withFour[0].sched - alone[0].sched) / 4.0);
        const double cost = std::max(withOne[0].best() - alone[0].best(), (withFour[0].best() - alone[0].best()) / 4.0);
        std::printf(" each with 4  (goal under %.1f: %s)\n", kWatcherGoal, goal(cost < kWatcherGoal));

        // --remote through env: the viewer, and its far side apart.
        freshBoard();
        Program viewer;
        if (!viewer.start("--remote env", {"--remote", "env", "--remote-cli", GLINTWATCH_CLI, "-q"}))
            return 1;
        if (!flowing(viewer, {&viewer}))
            return 1;
        const pid_t far = farSideOf(viewer.pid);
        if (far < 0) {
            std::fprintf(stderr, "bench_watch: the far side of --remote env is not found\n");
            return 1;
        }
        const std::vector<Figure> remote = measure({&viewer}, {far}, m_seconds);
        printFigure("--remote env viewer", remote[0]);
        printFigure("  its far side (--record - -q)", remote[1]);
        viewer.stop();

        // A plain live run again, for the drift of the machine meanwhile.
        freshBoard();
        Program live;
        if (!live.start("a live run", {"-q"}))
            return 1;
        if (!flowing(live, {&live}))
            return 1;
        const std::vector<Figure> again = measure({&live}, {}, m_seconds);
        printFigure("a live run again", again[0]);
        live.stop();

        Figure liveRun = mean({alone[0], again[0]}, 0, 2);
        const Figure watcher = mean(withFour, 1, 4);
        const auto against = [&](const char *what, const Figure &f) {
            std::printf("    %-30s %6.2f", what, f.stat);
            if (f.hasSched)
                std::printf("  (%6.3f)", f.sched);
            std::printf("  (goal no more than the live run: %s)\n", goal(f.best() <= liveRun.best()));
        };
        std::printf("  against a live run (mean of two)  %6.2f", liveRun.stat);
        if (liveRun.hasSched)
            std::printf("  (%6.3f)", liveRun.sched);
        std::printf("\n");
        against("the watcher, 1 watching", withOne[1]);
        against("a watcher, one of 4", watcher);
        against("the --remote env viewer", remote[0]);
        std::printf("    %-30s %6.2f", "its far side (not in the goal)", remote[1].stat);
        if (remote[1].hasSched)
            std::printf("  (%6.3f)", remote[1].sched);
        std::printf("\n");
        return 0;
    }

private:
    vsim::State &m_board;
    double m_seconds;
};

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: bench_watch [SECONDS]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/bench_watch.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const std::string statePath = (dir / "board.state").string();
    setenv("VANTORIX_SIM_STATE", statePath.c_str(), 1);
    // The owner offers its board here, and the watchers look here: not in
    // the runtime folder of whoever runs the bench.
    const fs::path runtime = dir / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string error;
    vsim::State *board = vsim::mapState(statePath, &error);
    if (board == nullptr) {
        std::fprintf(stderr, "bench_watch: %s\n", error.c_str());
        return 1;
    }
    int rc = 0;
    {
        Bench bench(*board, seconds);
        rc = bench.run();
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return rc;
}
