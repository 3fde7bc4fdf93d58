// glintwatch-cli --remote as a user runs it, with a local command for the
// transport (env): the virtual board is given a line, the far side reads it
// at its next tick (the board's queue of given bytes empties: that is the
// read), and the line is waited for on the viewer's stdout. Measures the
// time from the read to the line: median, 99th percentile and the longest,
// for --remote env and, to compare, for a live run on the same board (the
// read to stdout with no stream between). Prints its figures; asserts
// nothing.
//
// Run as root on a machine with /usr/sbin/sshd, it measures the same through
// a real ssh too: a throwaway sshd of its own on 127.0.0.1 and a free port,
// with host and user keys made afresh in its temp folder and a config file of
// its own there (the system's ssh config is not read nor changed), and
// --remote 'ssh -p PORT -i KEY ... root@127.0.0.1'. The board's state file
// reaches the far side through that sshd's SetEnv. sshd needs its privilege
// separation folder /run/sshd, made here when missing, as the ssh service
// makes it. Not root, or no sshd: that part is skipped, and said so. The
// packages (Debian's): apt-get install openssh-server openssh-client; the
// ssh service that openssh-server brings need not run.
//
//   build/bin/bench_remote [SAMPLES]   (300 by default)
#include "sim/SimState.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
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
    // A far side before this one may still be closing the board.
    const auto closing = Clock::now() + std::chrono::seconds(5);
    while (board.stats.openNow.load() > 0 && Clock::now() < closing)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

namespace fs = std::filesystem;

// Runs a program to its end, its output to /dev/null; true when it exited 0.
bool runQuietly(const std::vector<std::string> &args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> strings = args;
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A TCP port on 127.0.0.1 that nobody listens on now; 0 when none is had.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// A throwaway sshd on 127.0.0.1, everything of it in one folder.
class Sshd {
public:
    ~Sshd() { stop(); }

    // Keys, config and the sshd in dir; false and *why when it cannot be.
    bool start(const fs::path &dir, const std::string &statePath, std::string *why)
    {
        static const char *const kTools[] = {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"};
        for (const char *tool : kTools) {
            if (access(tool, X_OK) != 0) {
                *why = std::string("no ") + tool + " (apt-get install openssh-server openssh-client)";
                return false;
            }
        }
        std::error_code error;
        fs::create_directories(dir, error);
        fs::permissions(dir, fs::perms::owner_all, error);
        const fs::path host = dir / "host_ed25519";
        m_key = (dir / "user_ed25519").string();
        for (const std::string &key : {host.string(), m_key}) {
            if (!runQuietly({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "bench_remote", "-f", key})) {
                *why = "ssh-keygen could not make " + key;
                return false;
            }
        }
        fs::copy_file(m_key + ".pub", dir / "authorized_keys", fs::copy_options::overwrite_existing, error);
        // sshd's privilege separation folder, as the ssh service makes it.
        if (mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
            *why = std::string("/run/sshd: ") + std::strerror(errno);
            return false;
        }
        m_port = freePort();
        if (m_port == 0) {
            *why = "no free port on 127.0.0.1";
            return false;
        }
        const fs::path config = dir / "sshd_config";
        std::ofstream(config) << "ListenAddress 127.0.0.1:" << m_port << "\n"
                              << "HostKey " << host.string() << "\n"
                              << "PidFile " << (dir / "sshd.pid").string() << "\n"
                              << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
                              << "StrictModes no\n"
                              << "PermitRootLogin prohibit-password\n"
                              << "PubkeyAuthentication yes\n"
                              << "PasswordAuthentication no\n"
                              << "KbdInteractiveAuthentication no\n"
                              << "UsePAM no\n"
                              << "SetEnv VANTORIX_SIM_STATE=" << statePath << "\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        m_log = (dir / "sshd.log").string();
        posix_spawn_file_actions_addopen(&actions, 2, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> strings = {"/usr/sbin/sshd", "-D", "-e", "-f", config.string()};
        std::vector<char *> argv;
        for (std::string &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            m_pid = -1;
            *why = std::string("cannot start sshd: ") + std::strerror(rc);
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!accepts(m_port)) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                *why = "sshd ended at once: " + lastLogLine();
                return false;
            }
            if (Clock::now() > deadline) {
                *why = "sshd does not listen: " + lastLogLine();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    void stop()
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The transport for --remote: ssh to this sshd, as root, with the key.
    std::string command() const
    {
        return "ssh -p " + std::to_string(m_port) + " -i " + m_key
            + " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR"
              " root@127.0.0.1";
    }

    std::string lastLogLine() const
    {
        std::ifstream in(m_log);
        std::string line;
        std::string last = "(nothing in its log)";
        while (std::getline(in, line))
            if (!line.empty())
                last = line;
        return last;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
    std::string m_key;
    std::string m_log;
};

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
    // Through a real ssh: root's, to a sshd of this bench's own.
    std::vector<double> sshGiven;
    std::optional<std::vector<double>> ssh;
    std::string skipped;
    if (geteuid() != 0) {
        skipped = "not root";
    } else {
        Sshd sshd;
        if (sshd.start(dir / "ssh", statePath, &skipped)) {
            ssh = measure(*board, {cli, "--remote", sshd.command(), "--remote-cli", cli, "-q"}, samples, &sshGiven);
            if (ssh->empty())
                std::printf("(sshd: %s)\n", sshd.lastLogLine().c_str());
        }
    }
    if (ssh)
        print("--remote ssh", *ssh, true);
    else
        std::printf("%-22s skipped: %s\n", "--remote ssh", skipped.c_str());
    print("live run (no stream)", measure(*board, {cli, "-q"}, samples, &liveGiven), false);
    std::printf("given to the board to the line (the far side's next tick included)\n");
    print("--remote env", remoteGiven, false);
    if (ssh)
        print("--remote ssh", sshGiven, false);
    print("live run (no stream)", liveGiven, false);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
