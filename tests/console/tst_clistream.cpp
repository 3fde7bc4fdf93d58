// glintwatch-cli's recording stream: --record - to a pipe, --replay - from
// one, and --remote through a local command (env), each giving the lines a
// live run gives; a far side that is killed comes back by itself, one that
// writes garbage is reported; stdout a terminal is refused. --watch: the
// owner's lines, byte for byte; a watcher of another user refused.
#include "CliProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A word for sh -c.
std::string shellQuoted(const std::string &word)
{
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

class CliStreamTest : public CliTest {
protected:
    // The same board session every time: the banner, lines with a token
    // and an undefined one, half a line across an unplug and a replug, the
    // end. out: the viewer's stdout.
    void playSession(Process &viewer)
    {
        ASSERT_TRUE(viewer.waitFor([&] { return captureOn(); })) << viewer.err;
        ASSERT_TRUE(viewer.waitForOut(kBanner + "\n")) << viewer.err;
        inject("one \x81 two\n\x9C three\nhalf ");
        ASSERT_TRUE(viewer.waitForOut("three\n")) << viewer.err;
        sim({"unplug"});
        std::this_thread::sleep_for(300ms);
        sim({"plug"});
        ASSERT_TRUE(viewer.waitFor([&] { return count(viewer.out, "1.4.2") >= 2; })) << viewer.err;
        inject("line\nthe end\n");
    }

    std::string remoteCli() const { return GLINTWATCH_CLI; }
};

// The lines of a live run, of the stream piped into --replay -, and of
// --remote through env: the same bytes.
TEST_F(CliStreamTest, StreamAndRemoteShowWhatTheLiveRunShows)
{
    Process live;
    startCli(live, {"--until", "the end", "-q"});
    playSession(live);
    ASSERT_EQ(live.finish(), 0) << live.err;
    ASSERT_NE(live.out.find("the end\n"), std::string::npos) << live.out;

    const std::string cli = shellQuoted(GLINTWATCH_CLI);
    const struct {
        const char *name;
        std::string program;
        std::vector<std::string> args;
    } viewers[] = {
        {"--record - | --replay -", "/bin/sh",
         {"-c", cli + " --record - -q --until 'the end' | " + cli + " --replay - -q"}},
        {"--remote env", GLINTWATCH_CLI, {"--remote", "env", "--remote-cli", remoteCli(), "--until", "the end", "-q"}},
    };
    for (const auto &v : viewers) {
        SCOPED_TRACE(v.name);
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        Process viewer;
        viewer.start(v.program, v.args);
        playSession(viewer);
        EXPECT_EQ(viewer.finish(), 0) << viewer.err;
        EXPECT_EQ(viewer.out, live.out);
        EXPECT_EQ(viewer.err, "");
        expectCleanEnd();
    }
}

// A closed stdout ends --record - as it ends a run that writes lines:
// quietly, exit 0, capture off, then the close.
TEST_F(CliStreamTest, ClosedStdoutEndsTheStreamQuietly)
{
    Process far;
    startCli(far, {"--record", "-"});
    ASSERT_TRUE(far.waitFor([&] { return captureOn(); })) << far.err;
    // The banner's first read: the token byte and the version.
    ASSERT_TRUE(far.waitFor([&] { return far.out.find("1.4.2") != std::string::npos; })) << far.err;
    EXPECT_EQ(far.out.compare(0, 3, std::string(3, '\0')), 0) << "a session header first";
    far.closeOut();
    EXPECT_EQ(far.finish(5s), 0) << far.err;
    EXPECT_EQ(count(far.err, "warning"), 0u) << far.err;
    EXPECT_EQ(count(far.err, "cannot"), 0u) << far.err;
    expectCleanEnd();
}

// The far side killed: the viewer says so, shows the board unplugged, runs
// the command again and goes on, never repeating a line; SIGTERM then ends
// it within a second, the far side's capture off and its board closed.
TEST_F(CliStreamTest, KilledFarSideComesBackByItself)
{
    const fs::path pids = m_dir / "pids";
    // The far side as the command sees it: its pid noted, then the program.
    const std::string command = "sh -c 'echo $$ >> " + pids.string() + "; exec \"$0\" \"$@\"'";
    Process viewer;
    startCli(viewer, {"--remote", command, "--remote-cli", remoteCli()});
    ASSERT_TRUE(viewer.waitFor([&] { return captureOn(); })) << viewer.err;
    ASSERT_TRUE(viewer.waitForOut(kBanner + "\n")) << viewer.err;
    inject("before\nhalf ");
    ASSERT_TRUE(viewer.waitForOut("before\n")) << viewer.err;

    const pid_t first = static_cast<pid_t>(std::stol(readFile(pids)));
    ASSERT_EQ(kill(first, SIGKILL), 0);
    // The virtual board cannot see a process die: its handle is forgotten
    // here, as a real board's driver forgets it.
    ASSERT_TRUE(viewer.waitForErr("the remote command ended (killed by SIGKILL); running it again in 0.")) << viewer.err;
    m_board->stats.openNow.fetch_sub(1);
    m_board->stats.closes.fetch_add(1);
    ASSERT_TRUE(viewer.waitForErr("Vantorix0 unplugged; waiting for it to come back")) << viewer.err;
    ASSERT_TRUE(viewer.waitForErr("running again: sh -c")) << viewer.err;
    ASSERT_TRUE(viewer.waitFor([&] { return count(viewer.err, "opened Vantorix0 - VT012345, capture on") == 2; }))
        << viewer.err;
    inject("after\n");
    ASSERT_TRUE(viewer.waitForOut("after\n")) << viewer.err;
    EXPECT_EQ(count(viewer.out, "before"), 1u) << viewer.out;
    EXPECT_EQ(count(readFile(pids), "\n"), 2u);

    const auto stop = Clock::now();
    viewer.signal(SIGTERM);
    EXPECT_EQ(viewer.finish(), 0) << viewer.err;
    EXPECT_LT(Clock::now() - stop, 1500ms) << "the end took long";
    EXPECT_NE(viewer.err.find("stopped by SIGTERM"), std::string::npos) << viewer.err;
    expectCleanEnd();
}

// A far side that writes something else: reported, run again, no crash;
// one whose stream is damaged: the damage reported, the rest shown.
TEST_F(CliStreamTest, GarbageFromTheFarSideIsReported)
{
    const fs::path recording = m_dir / "run.gwrec";
    {
        Process recorder;
        startCli(recorder, {"--record", recording.string(), "--until", "second", "-q"});
        ASSERT_TRUE(recorder.waitForOut(kBanner + "\n")) << recorder.err;
        inject("first\n");
        ASSERT_TRUE(recorder.waitForOut("first\n")) << recorder.err;
        inject("second\n");
        ASSERT_EQ(recorder.finish(), 0) << recorder.err;
    }
    std::string damaged = readFile(recording);
    const std::size_t first = damaged.find("first");
    ASSERT_NE(first, std::string::npos);
    damaged[first + 1] ^= 0x20;
    std::ofstream(m_dir / "damaged.gwrec", std::ios::binary) << damaged;
    std::string noise;
    for (int i = 0; i < 20000; ++i)
        noise.push_back(static_cast<char>((i * 7919 + 13) % 256));
    std::ofstream(m_dir / "noise.bin", std::ios::binary) << noise;

    const struct {
        const char *file;
        const char *said;
        const char *shown;
    } cases[] = {
        {"noise.bin", "warning: the output of sh is not a Glintwatch recording", nullptr},
        {"damaged.gwrec", "warning: the output of sh: damaged record at byte", "second\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        Process viewer;
        startCli(viewer, {"--remote", "sh -c 'cat " + (m_dir / c.file).string() + "' --", "--remote-cli", "x"});
        ASSERT_TRUE(viewer.waitForErr(c.said)) << viewer.err;
        ASSERT_TRUE(viewer.waitForErr("the remote command ended (exit status 0); running it again in")) << viewer.err;
        if (c.shown != nullptr) {
            EXPECT_TRUE(viewer.waitForOut(c.shown)) << viewer.out;
            EXPECT_EQ(viewer.out.find("first"), std::string::npos) << viewer.out;
        }
        viewer.signal(SIGTERM);
        EXPECT_EQ(viewer.finish(), 0) << viewer.err;
    }
    // Nothing reached the board from these.
    EXPECT_EQ(m_board->stats.openNow.load(), 0);
}

// --record - never writes to a terminal: a usage error, before the board is
// opened.
TEST_F(CliStreamTest, RecordingStreamToATerminalIsRefused)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, terminal, 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string program = GLINTWATCH_CLI;
    std::string record = "--record";
    std::string dash = "-";
    char *argv[] = {program.data(), record.data(), dash.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    close(terminal);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(said, "glintwatch-cli: --record -: stdout is a terminal; the recording stream goes to a pipe or a file\n");
    EXPECT_EQ(m_board->stats.opens.load(), 0u);
}

// A watcher of the owner's board (--watch): from when it joins, every line
// the owner writes, whole and in order, byte for byte, across an unplug and
// a replug, the board at the full rate (text and tokens, four lines a read)
// before the unplug, which cuts it mid-flow, and after the replug; when the
// owner ends, the watcher takes the board itself.
TEST_F(CliStreamTest, WatcherSeesTheOwnersLinesThenTakesTheBoard)
{
    const auto fullRateLines = [&](Process &owner, std::size_t n) {
        const std::size_t before = count(owner.out, "\n");
        vsim::setFullRate(*m_board, true);
        return owner.waitFor([&] { return count(owner.out, "\n") >= before + n; });
    };
    const fs::path runtime = m_dir / "run";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.string()};
    Process owner;
    startCli(owner, {"-q"}, env);
    ASSERT_TRUE(owner.waitForOut(kBanner + "\n")) << owner.err;
    ASSERT_TRUE(fs::exists(runtime / "glintwatch" / "watch-VT012345.sock"));
    EXPECT_EQ(fs::status(runtime / "glintwatch").permissions() & fs::perms::all, fs::perms::owner_all);

    Process watcher;
    startCli(watcher, {"--watch"}, env);
    ASSERT_TRUE(watcher.waitForErr("opened Vantorix0 - VT012345, capture on")) << watcher.err;
    inject("first \x81 line\nhalf ");
    ASSERT_TRUE(watcher.waitForOut("first")) << watcher.err;
    ASSERT_TRUE(fullRateLines(owner, 40)) << owner.err;
    sim({"unplug"});
    ASSERT_TRUE(watcher.waitForErr("Vantorix0 unplugged; waiting for it to come back")) << watcher.err;
    // The full rate leaves out the banner, which tells the replug here.
    vsim::setFullRate(*m_board, false);
    sim({"plug"});
    ASSERT_TRUE(owner.waitFor([&] { return count(owner.out, "1.4.2") >= 2; })) << owner.err;
    // Still watching: the replug as the owner's stream tells it.
    ASSERT_TRUE(watcher.waitForErr("Vantorix0 is back, capturing again")) << watcher.err;
    ASSERT_TRUE(fullRateLines(owner, 40)) << owner.err;
    vsim::setFullRate(*m_board, false);
    inject("last line\n");
    ASSERT_TRUE(owner.waitForOut("last line\n")) << owner.err;
    ASSERT_TRUE(watcher.waitForOut("last line\n")) << watcher.err;

    owner.signal(SIGTERM);
    EXPECT_EQ(owner.finish(), 0) << owner.err;
    const std::string watched = owner.out.substr(owner.out.find("first"));
    ASSERT_TRUE(watcher.waitForErr("the owner of VT012345 ended; waiting for the board")) << watcher.err;
    ASSERT_GT(count(watched, "\n"), 80u);
    const std::vector<std::string> ownerLines = splitLines(watched);
    const std::vector<std::string> watcherLines = splitLines(watcher.out.substr(watcher.out.find("first"), watched.size()));
    for (std::size_t i = 0; i < ownerLines.size(); ++i) {
        ASSERT_LT(i, watcherLines.size()) << "the watcher's lines end before the owner's";
        ASSERT_EQ(watcherLines[i], ownerLines[i]) << "line " << i << " after the watcher joined";
    }
    EXPECT_EQ(watcher.out.substr(watcher.out.find("first"), watched.size()), watched);
    // The board is the watcher's now.
    ASSERT_TRUE(watcher.waitFor([&] { return count(watcher.err, "opened Vantorix0 - VT012345, capture on") == 2; }))
        << watcher.err;
    inject("mine\n");
    ASSERT_TRUE(watcher.waitForOut("mine\n")) << watcher.err;
    watcher.signal(SIGTERM);
    EXPECT_EQ(watcher.finish(), 0) << watcher.err;
    expectCleanEnd();
}

// A watcher of another user (nobody, here) is refused, each guard tried on
// its own: the owner's folder keeps it out even of a socket open to
// everyone (as a umask of 0 leaves it), and with the folder opened too, the
// owner's check of the peer's user refuses it. The owner goes on either way,
// its own user's watchers welcome.
TEST_F(CliStreamTest, WatcherOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user too";
    const fs::path runtime = m_dir / "run";
    fs::create_directory(runtime);
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime.string()};
    Process owner;
    startCli(owner, {}, env);
    waitUntilReading(owner);
    const fs::path folder = runtime / "glintwatch";
    const fs::path socket = folder / "watch-VT012345.sock";
    ASSERT_TRUE(fs::exists(socket));
    // Up to the owner's folder, anyone may pass, as in a shared runtime folder.
    for (const fs::path &dir : {m_dir, runtime})
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0777), 0);

    const struct {
        const char *name;
        bool openedUp;     // the folder opened to everyone
        int connectError;  // 0: connected
        const char *said;  // on the owner's stderr; nullptr: nothing
    } cases[] = {
        {"the folder keeps it out", false, EACCES, nullptr},
        {"the owner refuses it", true, 0, "refused a watcher of another user (uid 65534)"},
    };
    int turn = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.openedUp) {
            ASSERT_EQ(chmod(folder.c_str(), 0711), 0);
        }
        const std::string errBefore = owner.err;
        // The child, as nobody: connects and reads until the end. It tells
        // connect's errno, the bytes it got and whether the end came.
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            long result[3] = {-1, 0, 0};
            if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 && getuid() == 65534) {
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                result[0] = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ? 0 : errno;
                pollfd p{fd, POLLIN, 0};
                while (result[0] == 0 && poll(&p, 1, 10000) == 1) {
                    char buffer[4096];
                    const ssize_t n = read(fd, buffer, sizeof buffer);
                    if (n <= 0) {
                        result[2] = 1;
                        break;
                    }
                    result[1] += n;
                }
            }
            (void)!write(report[1], result, sizeof result);
            _exit(0);
        }
        close(report[1]);
        int status = 0;
        ASSERT_TRUE(owner.waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }));
        long result[3] = {-2, 0, 0};
        EXPECT_EQ(read(report[0], result, sizeof result), static_cast<ssize_t>(sizeof result));
        close(report[0]);
        ASSERT_NE(result[0], -1) << "the child could not become nobody";
        EXPECT_EQ(result[0], c.connectError) << std::strerror(static_cast<int>(result[0]));
        EXPECT_EQ(result[1], 0) << "bytes of the stream reached another user";
        if (c.connectError == 0) {
            EXPECT_EQ(result[2], 1) << "the owner kept the connection open";
        }
        if (c.said != nullptr)
            EXPECT_TRUE(owner.waitForErr(c.said)) << owner.err;
        else
            EXPECT_EQ(owner.err.find("refused", errBefore.size()), std::string::npos) << owner.err;

        // The owner goes on.
        const std::string line = "still here " + std::to_string(++turn) + "\n";
        inject(line);
        ASSERT_TRUE(owner.waitForOut(line)) << owner.err;
    }

    Process watcher;
    startCli(watcher, {"--watch"}, env);
    ASSERT_TRUE(watcher.waitForErr("opened Vantorix0 - VT012345, capture on")) << watcher.err;
    inject("watched\n");
    ASSERT_TRUE(watcher.waitForOut("watched\n")) << watcher.err;
    ASSERT_TRUE(owner.waitForOut("watched\n")) << owner.err;
    watcher.signal(SIGTERM);
    EXPECT_EQ(watcher.finish(), 0) << watcher.err;
    owner.signal(SIGTERM);
    EXPECT_EQ(owner.finish(), 0) << owner.err;
    expectCleanEnd();
}
