#pragma once

// glintwatch-cli end to end: the built executable, the production binding,
// which finds the virtual board's libVantorix.so through the program's own
// folder, and the board changed with its control tool. Every test has a board
// of its own (a private state file); the board's counters say what it saw.
// The fixture and its helpers, for the test programs of this folder.

#include "capture/DebugDecoder.h"
#include "display/DebugWindow.h"
#include "sim/Firmware.h"
#include "sim/SimState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;


// Long enough for a loaded machine; a test that works never waits this long.
inline constexpr auto kPatience = 20s;

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline std::size_t count(const std::string &text, const std::string &part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// How a program starts, apart from its arguments and environment.
struct SpawnOptions {
    std::string cwd{};        // empty: this one's
    bool closeStdout = false; // started with descriptor 1 closed (>&-)
    bool closeStderr = false; // ... and 2 (2>&-)
    bool stallStdout = false; // nobody reads stdout until the program has ended
    bool stallStderr = false; // ... nor stderr
    bool ignoreHup = false;   // started with SIGHUP ignored, as by nohup
};

// A running program with its stdout and stderr read through pipes.
class Process {
public:
    Process() = default;
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;
    ~Process()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        closeOut();
        if (m_err >= 0)
            close(m_err);
    }

    using Options = SpawnOptions;

    // env: "NAME=value" to set, "NAME" to remove.
    void start(const std::string &program, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const Options &options = {})
    {
        int out[2];
        int err[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        m_stallOut = options.stallStdout;
        m_stallErr = options.stallStderr;
        // A small pipe fills at once.
        if (m_stallOut)
            fcntl(out[0], F_SETPIPE_SZ, 4096);
        if (m_stallErr)
            fcntl(err[0], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.closeStdout)
            posix_spawn_file_actions_addclose(&actions, 1);
        else
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (options.closeStderr)
            posix_spawn_file_actions_addclose(&actions, 2);
        else
            posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        if (!options.cwd.empty())
            posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
        // An ignored signal stays ignored across exec.
        struct sigaction savedHup {};
        if (options.ignoreHup) {
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGHUP, &ignore, &savedHup);
        }

        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : argStrings)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> envStrings;
        const auto overridden = [&](const std::string &entry) {
            const std::string name = entry.substr(0, entry.find('='));
            for (const std::string &e : env) {
                if (e.substr(0, e.find('=')) == name)
                    return true;
            }
            return false;
        };
        for (char **e = environ; *e != nullptr; ++e) {
            if (!overridden(*e))
                envStrings.emplace_back(*e);
        }
        for (const std::string &e : env) {
            if (e.find('=') != std::string::npos)
                envStrings.push_back(e);
        }
        std::vector<char *> envp;
        for (std::string &e : envStrings)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (options.ignoreHup)
            sigaction(SIGHUP, &savedHup, nullptr);
        close(out[1]);
        close(err[1]);
        m_out = out[0];
        m_err = err[0];
        ASSERT_EQ(rc, 0) << program << ": " << std::strerror(rc);
    }

    // Reads what has come, waiting up to timeoutMs for something.
    void pump(int timeoutMs)
    {
        pollfd fds[2];
        int n = 0;
        if (m_out >= 0 && !m_stallOut)
            fds[n++] = {m_out, POLLIN, 0};
        if (m_err >= 0 && !m_stallErr)
            fds[n++] = {m_err, POLLIN, 0};
        if (n == 0) {
            usleep(static_cast<useconds_t>(timeoutMs) * 1000);
            return;
        }
        if (poll(fds, static_cast<nfds_t>(n), timeoutMs) <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            const bool isOut = fds[i].fd == m_out;
            if (got > 0) {
                (isOut ? out : err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                (isOut ? m_out : m_err) = -1;
            }
        }
    }

    // Waits until the condition holds, reading the output meanwhile.
    bool waitFor(const std::function<bool()> &condition, std::chrono::nanoseconds patience = kPatience)
    {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            if (condition())
                return true;
            if (Clock::now() > deadline)
                return false;
            pump(10);
        }
    }

    bool waitForOut(const std::string &part) { return waitFor([&] { return out.find(part) != std::string::npos; }); }
    bool waitForErr(const std::string &part) { return waitFor([&] { return err.find(part) != std::string::npos; }); }
    bool waitForLines(std::size_t n) { return waitFor([&] { return count(out, "\n") >= n; }); }

    void signal(int sig) { ASSERT_EQ(kill(m_pid, sig), 0); }
    // The reading end of stdout goes, as when `head` has had enough.
    void closeOut()
    {
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }

    // Waits for the end and all output; the exit status, or 128 + the signal
    // that ended it; -1 when it did not end in time.
    int finish(std::chrono::nanoseconds patience = kPatience)
    {
        const auto deadline = Clock::now() + patience;
        while (!m_exited) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() > deadline) {
                ADD_FAILURE() << "the program did not end in time; stderr:\n" << err;
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                m_exited = true;
                return -1;
            }
            pump(10);
        }
        // What a stalled stdout or stderr held is read now.
        m_stallOut = false;
        m_stallErr = false;
        while (m_out >= 0 || m_err >= 0)
            pump(100);
        return m_status;
    }

    std::string out;
    std::string err;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_exited = false;
    int m_status = -1;
    bool m_stallOut = false;
    bool m_stallErr = false;
};

// The lines a reader of this raw debug stream must get: the core's own
// decoder, with the unfinished rest as a last line.
inline std::vector<std::string> decodedLines(const std::vector<std::uint8_t> &raw)
{
    struct Collector final : LineListener {
        std::vector<std::string> lines;
        void debugLine(std::string_view line) override { lines.emplace_back(line); }
    } collector;
    DebugDecoder decoder;
    decoder.InitDebugStrings();
    decoder.lines().subscribe(&collector);
    for (std::size_t at = 0; at < raw.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, raw.size() - at);
        decoder.DecodeDebugData(raw.data() + at, static_cast<std::int32_t>(n));
    }
    decoder.lines().endUnfinished();
    decoder.lines().unsubscribe(&collector);
    return collector.lines;
}

inline const std::string kBanner = "Vantorix Standard Firmware, version 1.4.2";

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tst_cli.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_statePath = (m_dir / "board.state").string();
        // The program's board library and the control tool both find the board here.
        setenv("VANTORIX_SIM_STATE", m_statePath.c_str(), 1);
        std::string error;
        m_board = vsim::mapState(m_statePath, &error);
        ASSERT_NE(m_board, nullptr) << error;
        vsim::resetBoard(*m_board);
        // Silent firmware: a test decides every byte, apart from the banner
        // that each capture start brings.
        vsim::setRateMilli(*m_board, 0);
    }

    void TearDown() override
    {
        if (m_board != nullptr) {
            EXPECT_EQ(m_board->stats.openNow.load(), 0) << "a handle was left open";
        }
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    void startCli(Process &p, const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                  const Process::Options &options = {})
    {
        p.start(GLINTWATCH_CLI, args, env, options);
    }

    // The control tool, as a user would run it.
    void sim(const std::vector<std::string> &args)
    {
        Process tool;
        tool.start(SIM_TOOL, args);
        ASSERT_EQ(tool.finish(), 0) << "vantorix-sim failed: " << tool.err;
    }

    void inject(const std::string &text)
    {
        const std::size_t taken = vsim::injectBytes(*m_board, reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
        ASSERT_EQ(taken, text.size());
    }

    vsim::Device &device(int index = 0) { return m_board->devices[index]; }
    bool captureOn(int index = 0) { return device(index).debugOn.load() != 0; }
    bool injectedAllOut() { return m_board->injectHead.load() == m_board->injectTail.load(); }

    // Capture is on and the banner has arrived: the program is reading. The
    // board hands out injected bytes before any firmware line that is due, so
    // text injected earlier would come before the banner.
    void waitUntilReading(Process &p)
    {
        ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
        ASSERT_TRUE(p.waitForOut(kBanner + "\n")) << p.err;
    }

    // What a clean end leaves: capture switched off through a handle that was
    // still open (the board only takes it from a live handle, so it came
    // before the close), every handle closed.
    void expectCleanEnd()
    {
        EXPECT_FALSE(captureOn()) << "capture was not switched off before the close";
        const std::uint64_t writes = m_board->propertyLogCount.load();
        ASSERT_GT(writes, 0u);
        const vsim::PropertyWrite &last = m_board->propertyLog[(writes - 1) % vsim::kPropertyLogSize];
        EXPECT_EQ(last.property.load(), 10u);
        EXPECT_EQ(last.value.load(), 0u);
        EXPECT_EQ(m_board->stats.openNow.load(), 0);
        EXPECT_EQ(m_board->stats.opens.load(), m_board->stats.closes.load());
    }

    fs::path m_dir;
    std::string m_statePath;
    vsim::State *m_board = nullptr;
};
