// glintwatch-cli end to end on the virtual board: lines, signals, stdout,
// options, and the faults that once hung or crashed it.
#include "CliProcess.h"

namespace {

// Every case runs against the same three simulated devices, so the name argument alone decides
// what is listed. A name matches whatever its case and is printed as typed: "vantorix" gives
// "vantorix0" and "vantorix3". Finding nothing still ends with 0; the message goes to stderr and
// -q silences it.
TEST_F(CliTest, ListsAttachedDevicesAsTheDialogDoes)
{
    // The last serial has nine characters, one more than the listing shows: VT0999999 is expected
    // as VT099999.
    sim({"devices", "Vantorix:0:VT012345", "Other:1:X1", "Vantorix:3:VT0999999"});
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"--list"}, "Vantorix0 - VT012345\nVantorix3 - VT099999\n", ""},
        {{"-l", "Other"}, "Other1 - X1\n", ""},
        {{"-l", "vantorix"}, "vantorix0 - VT012345\nvantorix3 - VT099999\n", ""},
        // Nothing to list is said, as a status line.
        {{"-l", "Nobody"}, "", "glintwatch-cli: no \"Nobody\" device is attached\n"},
        {{"-l", "-q", "Nobody"}, "", ""},
    };
    for (const auto &c : cases) {
        Process p;
        startCli(p, c.args);
        EXPECT_EQ(p.finish(), 0) << p.err;
        EXPECT_EQ(p.out, c.out) << ::testing::PrintToString(c.args);
        EXPECT_EQ(p.err, c.err) << ::testing::PrintToString(c.args);
    }
    // No board at all.
    sim({"devices"});
    Process none;
    startCli(none, {"--list"});
    EXPECT_EQ(none.finish(), 0) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "glintwatch-cli: no \"Vantorix\" device is attached\n");
    // The counter covers all the runs above, so a single open in any of them would show here.
    EXPECT_EQ(m_board->stats.opens.load(), 0u) << "listing opens nothing";
}

// Full rate: every read is filled to 128 bytes from one numbered stream, so
// what the board handed out, decoded, is exactly what stdout must hold.
TEST_F(CliTest, EveryLineOnceInOrderAcrossUnplugAndReplug)
{
    vsim::setFullRate(*m_board, true);
    Process p;
    startCli(p, {});
    ASSERT_TRUE(p.waitForLines(40)) << p.err;
    sim({"unplug"});
    ASSERT_TRUE(p.waitForErr("unplugged; waiting for it to come back")) << p.err;
    // Taken while the board is away, so that the later comparison proves that bytes came after the
    // replug too. Without it the test could pass on the first stretch alone.
    const std::uint64_t bytesWhileAway = m_board->stats.bytesOut.load();
    sim({"plug"});
    ASSERT_TRUE(p.waitForErr("Vantorix0 is back, capturing again")) << p.err;
    // The lines already printed are the base for the next wait. Asking for 40 more than these
    // makes sure that the output holds a good stretch from after the replug.
    const std::size_t linesBack = count(p.out, "\n");
    ASSERT_TRUE(p.waitForLines(linesBack + 40)) << p.err;
    p.signal(SIGTERM);
    ASSERT_EQ(p.finish(), 0) << p.err;

    // Read only once the process has ended, when the count can no longer grow. The full-rate
    // stream depends on the offset alone, so this many bytes generated from offset 0 are the very
    // bytes that the run was given, on both sides of the unplug.
    const std::uint64_t handedOut = m_board->stats.bytesOut.load();
    EXPECT_GT(handedOut, bytesWhileAway);
    std::vector<std::uint8_t> raw(handedOut);
    vsim::fillFullRate(raw.data(), 0, raw.size());
    const std::vector<std::string> expected = decodedLines(raw);
    const std::vector<std::string> got = splitLines(p.out);
    // This has to stop the test on a mismatch, since the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(got.size(), expected.size()) << "lines lost or doubled";
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "line " << i;

    EXPECT_EQ(count(p.err, "opened Vantorix0 - VT012345"), 1u) << p.err;
    EXPECT_EQ(count(p.err, "unplugged"), 1u) << p.err;
    EXPECT_EQ(count(p.err, "is back"), 1u) << p.err;
    EXPECT_EQ(count(p.err, "closed Vantorix0"), 1u) << p.err;
    expectCleanEnd();
}

// The parameter is the signal number, so one test body serves every signal named in the
// instantiation below.
class CliSignalTest : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignalTest, EndsCleanlyWithTheUnfinishedLineLast)
{
    Process p;
    startCli(p, {});
    waitUntilReading(p);
    inject("first line\n");
    inject("unfinished");
    // The unfinished text cannot be awaited on stdout, because its line has no end yet. The test
    // waits instead until the board has handed out all injected bytes, and then for the complete
    // line. The newline after "unfinished" in the expected output is added by the program when it
    // ends.
    ASSERT_TRUE(p.waitFor([&] { return injectedAllOut(); }));
    ASSERT_TRUE(p.waitForOut("first line\n"));
    p.signal(GetParam());
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.out, kBanner + "\nfirst line\nunfinished\n");
    EXPECT_NE(p.err.find("closed Vantorix0"), std::string::npos) << p.err;
    expectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

// As `glintwatch-cli | head -n 1`: the reader takes a line and goes away,
// and the run ends as cat's would, quietly and with 0; the board as always.
TEST_F(CliTest, ClosedStdoutEndsCleanly)
{
    vsim::setFullRate(*m_board, true);
    Process p;
    startCli(p, {});
    // One line must have arrived before the pipe is closed, so that the reader leaves in the
    // middle of a running stream and later writes meet a closed pipe.
    ASSERT_TRUE(p.waitForLines(1)) << p.err;
    p.closeOut();
    EXPECT_EQ(p.finish(), 0) << "not ended by SIGPIPE, but done; stderr:\n" << p.err;
    EXPECT_EQ(p.err.find("stdout"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("closed Vantorix0"), std::string::npos) << p.err;
    expectCleanEnd();
}

// A reader that goes away while the board is silent is noticed too.
TEST_F(CliTest, ClosedStdoutIsNoticedWithoutOutput)
{
    Process p;
    startCli(p, {});
    // With the capture running and nothing more injected, no write comes along that could fail.
    // The run can end only if the program notices the closed pipe by itself.
    waitUntilReading(p);
    p.closeOut();
    EXPECT_EQ(p.finish(), 0) << p.err;
    expectCleanEnd();
}

// The banner is a line like any other: "-n 2" therefore prints it and "one", and "-n 1" is met by
// it alone, with 0 although the --until pattern never matched. A timeout gives 3 only when a
// pattern was still awaited; without --until it is a normal end with 0. The line that matches is
// still printed, and what follows it is not.
TEST_F(CliTest, UntilTimeoutAndLinesEndWithTheirStatus)
{
    const struct {
        std::vector<std::string> args;
        std::string injected;
        int status;
        std::string out;
    } cases[] = {
        {{"--until", "^READY"}, "boot\nREADY now\nafter\n", 0, kBanner + "\nboot\nREADY now\n"},
        {{"--until", "READY", "--timeout", "30"}, "READY\n", 0, kBanner + "\nREADY\n"},
        {{"--until", "NEVER", "--timeout", "0.5"}, "", 3, kBanner + "\n"},
        {{"--timeout", "0.5"}, "", 0, kBanner + "\n"},
        {{"-n", "2"}, "one\ntwo\nthree\n", 0, kBanner + "\none\n"},
        {{"-n", "1", "--until", "never"}, "", 0, kBanner + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Process p;
        startCli(p, c.args);
        // The cases without text end through the timeout or the banner alone. With "-n 1" the run
        // may be over before a wait for its reading could succeed, so they go straight to the end.
        if (!c.injected.empty()) {
            waitUntilReading(p);
            inject(c.injected);
        }
        EXPECT_EQ(p.finish(), c.status) << p.err;
        EXPECT_EQ(p.out, c.out);
        expectCleanEnd();
    }
}

TEST_F(CliTest, ThreeTimestampForms)
{
    const auto now = [] { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); };
    const struct {
        std::vector<std::string> args;
        std::regex pattern;
        // The stamp's time, in seconds since 1970 (or since the start).
        std::function<double(const std::smatch &)> seconds;
        // An elapsed stamp counts from the start of the run and cannot be compared with the wall
        // clock, so it gets a check of its own below.
        bool elapsed;
    } cases[] = {
        {{"-t"}, std::regex(R"(^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)\.(\d{3})\+05:30 (.*)$)"),
         [](const std::smatch &m) {
             // The fields are local time, but timegm takes them as UTC, so the offset of five and
             // a half hours is taken off afterwards: 12:00:00.250+05:30 becomes 06:30:00.250 UTC.
             // A tm counts years from 1900 and months from 0, hence the two corrections.
             std::tm tm{};
             tm.tm_year = std::stoi(m[1]) - 1900;
             tm.tm_mon = std::stoi(m[2]) - 1;
             tm.tm_mday = std::stoi(m[3]);
             tm.tm_hour = std::stoi(m[4]);
             tm.tm_min = std::stoi(m[5]);
             tm.tm_sec = std::stoi(m[6]);
             return static_cast<double>(timegm(&tm)) - 5.5 * 3600 + std::stoi(m[7]) / 1000.0;
         },
         false},
        {{"--timestamps=elapsed"}, std::regex(R"(^(\d+\.\d{3}) (.*)$)"),
         [](const std::smatch &m) { return std::stod(m[1]); }, true},
        {{"-t", "unix"}, std::regex(R"(^(\d+\.\d{3}) (.*)$)"), [](const std::smatch &m) { return std::stod(m[1]); },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-n", "2"});
        const double before = now();
        Process p;
        // In a POSIX TZ value the sign is the reverse of the one in a timestamp: XST-05:30 lies
        // east of Greenwich and is written as +05:30. A zone with a half hour also shows that the
        // minutes of the offset are kept.
        startCli(p, args, {"TZ=XST-05:30"});
        ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
        // The banner must be out before the text is injected, so that it is the first of the two
        // lines and the injected text the second.
        ASSERT_TRUE(p.waitForOut(kBanner + "\n")) << p.err;
        inject("\x1b tab\there\n");
        ASSERT_EQ(p.finish(), 0) << p.err;
        const double after = now();
        const std::vector<std::string> lines = splitLines(p.out);
        ASSERT_EQ(lines.size(), 2u) << p.out;
        const std::string texts[] = {kBanner, "\u241B tab\u2409here"};
        double previous = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(lines[i], m, c.pattern)) << lines[i];
            // The text is the last group in each pattern, whatever comes before it: group 8 for
            // the date form, group 2 for the other two.
            EXPECT_EQ(m[m.size() - 1].str(), texts[i]);
            const double stamp = c.seconds(m);
            // Elapsed time can be no longer than the span measured around the process, while the
            // other stamps must lie between its two ends. The extra 0.001 allows for stamps that
            // carry only whole milliseconds.
            if (c.elapsed) {
                EXPECT_LE(stamp, after - before + 0.001);
            } else {
                EXPECT_GE(stamp, before - 0.001);
                EXPECT_LE(stamp, after + 0.001);
            }
            // Starting from 0, this rejects a negative first stamp as well as a second one that
            // goes back.
            EXPECT_GE(stamp, previous);
            previous = stamp;
        }
    }
}

TEST_F(CliTest, OutputFileIsCreatedThenAppendedTo)
{
    const std::string path = (m_dir / "board.log").string();
    // Collects stdout over both runs. After the second run the file must equal the two outputs
    // together, which fails if it was truncated or if its stamps differ from those on stdout.
    std::string written;
    for (const std::string line : {"one", "two"}) {
        Process p;
        startCli(p, {"-o", path, "-n", "2", "-t"});
        ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
        ASSERT_TRUE(p.waitForLines(1)) << p.err;
        inject(line + "\n");
        ASSERT_EQ(p.finish(), 0) << p.err;
        ASSERT_EQ(splitLines(p.out).size(), 2u);
        EXPECT_NE(p.out.find(" " + line + "\n"), std::string::npos);
        written += p.out;
        std::ifstream file(path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, written) << "the file holds what stdout got, after what it held";
    }
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(CliTest, OutputThatCannotBeWrittenFails)
{
    {
        // Opened before capture starts: the device is never touched.
        Process p;
        startCli(p, {"-o", (m_dir / "missing" / "board.log").string()});
        EXPECT_EQ(p.finish(), 1);
        EXPECT_NE(p.err.find("glintwatch-cli: cannot open " + (m_dir / "missing" / "board.log").string()), std::string::npos) << p.err;
        EXPECT_EQ(m_board->stats.opens.load(), 0u);
    }
    // The check above has already run by now; only the part that needs the device file is skipped.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    {
        // Opens, but every write fails: the run ends cleanly with a message.
        Process p;
        // On Linux /dev/full can be opened, but each write to it fails with ENOSPC. The fault
        // therefore appears only when the banner is written, with the board already open, and
        // stdout must still get that banner.
        startCli(p, {"-o", "/dev/full"});
        EXPECT_EQ(p.finish(), 1);
        EXPECT_NE(p.err.find("glintwatch-cli: cannot write to /dev/full: No space left on device"), std::string::npos) << p.err;
        EXPECT_EQ(p.out, kBanner + "\n");
        expectCleanEnd();
    }
}

TEST_F(CliTest, WaitsForADeviceAndOpensWhenItComes)
{
    sim({"devices"});
    Process p;
    startCli(p, {});
    ASSERT_TRUE(p.waitForErr("no \"Vantorix\" device is attached; waiting for it")) << p.err;
    const std::uint64_t listed = m_board->stats.infoCalls.load();
    // Two further calls are asked for, because one alone could belong to a look that was under way
    // when the counter was read.
    ASSERT_TRUE(p.waitFor([&] { return m_board->stats.infoCalls.load() >= listed + 2; })) << "keeps looking";
    sim({"devices", "default"});
    waitUntilReading(p);
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 0);
    EXPECT_EQ(count(p.err, "waiting"), 1u) << "one status line while waiting:\n" << p.err;
    expectCleanEnd();
}

TEST_F(CliTest, NoWaitEndsWithFourWhenThereIsNoDeviceOrItGoes)
{
    {
        sim({"devices"});
        Process p;
        startCli(p, {"--no-wait"});
        EXPECT_EQ(p.finish(), 4);
        EXPECT_NE(p.err.find("no \"Vantorix\" device is attached"), std::string::npos) << p.err;
        EXPECT_EQ(m_board->stats.opens.load(), 0u);
    }
    {
        sim({"devices", "Vantorix:0:VT012345"});
        Process p;
        startCli(p, {"--no-wait", "-i", "2"});
        EXPECT_EQ(p.finish(), 4);
        EXPECT_NE(p.err.find("Vantorix2 is not attached"), std::string::npos) << p.err;
    }
    {
        // The device set in the block before is still attached, so this run opens it at once and
        // loses it only through the unplug. --no-wait must then end the run with 4 and leave no
        // handle open.
        Process p;
        startCli(p, {"--no-wait"});
        waitUntilReading(p);
        sim({"unplug"});
        EXPECT_EQ(p.finish(), 4);
        EXPECT_NE(p.err.find("Vantorix0 went away"), std::string::npos) << p.err;
        EXPECT_EQ(m_board->stats.openNow.load(), 0);
    }
}

TEST_F(CliTest, OpensTheInstanceOrSerialAsked)
{
    // The two devices differ in instance and serial but share the name. captureOn takes the place
    // in this list, not the instance number: Vantorix3 is the second entry and so has index 1
    // below.
    sim({"devices", "Vantorix:0:VT0AAAA", "Vantorix:3:VT0BBBB"});
    for (const std::vector<std::string> &args : {std::vector<std::string>{"-i", "3"}, std::vector<std::string>{"-s", "VT0BBBB"}}) {
        Process p;
        startCli(p, args);
        ASSERT_TRUE(p.waitFor([&] { return captureOn(1); })) << p.err;
        EXPECT_FALSE(captureOn(0));
        p.signal(SIGTERM);
        EXPECT_EQ(p.finish(), 0);
        EXPECT_NE(p.err.find("opened Vantorix3 - VT0BBBB"), std::string::npos) << p.err;
        EXPECT_FALSE(captureOn(1));
    }
}

// The capture property carries the maximum-data setting with bit 7 for on.
TEST_F(CliTest, MaxDataGoesOutWithTheCaptureProperty)
{
    // The expected values are the setting with 0x80 added: 8 gives 0x88 and 64, which is 0x40,
    // gives 0xC0. Without an option the setting is 0x7F, which makes 0xFF.
    const struct {
        std::vector<std::string> args;
        std::uint32_t value;
    } cases[] = {{{}, 0xFF}, {{"-m", "8"}, 0x88}, {{"--max=64"}, 0xC0}};
    for (const auto &c : cases) {
        Process p;
        startCli(p, c.args);
        ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
        EXPECT_EQ(device().debugLimit.load(), c.value & 0x7F);
        p.signal(SIGTERM);
        EXPECT_EQ(p.finish(), 0);
        const std::uint64_t writes = m_board->propertyLogCount.load();
        // Both numbers are unsigned, so with fewer than two writes the subtraction below would
        // wrap round and pick an unrelated entry.
        ASSERT_GE(writes, 2u);
        // The log is a ring while its counter keeps growing, hence the remainder. The entry wanted
        // is the last but one, since the run makes one more write after the one that carries the
        // setting.
        EXPECT_EQ(m_board->propertyLog[(writes - 2) % vsim::kPropertyLogSize].value.load(), c.value);
    }
}

TEST_F(CliTest, RefusedDeviceFails)
{
    sim({"fail", "open"});
    Process p;
    startCli(p, {});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.err.find("glintwatch-cli: the device library refused to open Vantorix0 - VT012345"), std::string::npos) << p.err;
}

// A copy of the program in a folder of its own finds no library beside it.
TEST_F(CliTest, MissingLibraryOrFunctionFails)
{
    fs::create_directories(m_dir / "bin");
    fs::create_directories(m_dir / "lib");
    const fs::path program = m_dir / "bin" / "glintwatch-cli";
    fs::copy_file(GLINTWATCH_CLI, program);
    const struct {
        const char *library; // copied in as ../lib/libVantorix.so, or none
        const char *named;
    } cases[] = {
        {nullptr, "Cannot load the device library libVantorix.so"},
        {PARTIAL_LIBRARY, "Cannot load function VTRX_ReadDebugBuffer"},
    };
    // The order of the cases matters: the first needs the lib folder empty, and the library copied
    // for the second stays there. A further case with a library would have to remove it first, as
    // copy_file fails when the target exists.
    for (const auto &c : cases) {
        if (c.library != nullptr)
            fs::copy_file(c.library, m_dir / "lib" / "libVantorix.so");
        Process p;
        p.start(program.string(), {}, {"LD_LIBRARY_PATH"});
        EXPECT_EQ(p.finish(), 1);
        EXPECT_EQ(p.err.rfind(std::string("glintwatch-cli: ") + c.named, 0), 0u) << p.err;
        EXPECT_EQ(p.out, "");
    }
}

// What a user may type, a reader that does not read, a shell's settings:
// each ends as it should, in its own time, with the board closed.
TEST_F(CliTest, NoInputOrReaderHoldsTheRunOrTheBoard)
{
    const std::string fifo = (m_dir / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string log = (m_dir / "x.log").string();
    // This is "a" inside 32 pairs of brackets, repeated, then "c". The text injected for it is
    // 1024 times "a" without a "c", so no match exists, and a matcher that backtracks could try a
    // vast number of ways before giving up.
    const std::string nested = std::string(32, '(') + "a" + std::string(32, ')') + "*c";
    // A table whose name makes the "opened" status line far longer than a
    // stderr pipe takes.
    const std::string longName = (m_dir / "long-name.toml").string();
    std::ofstream(longName) << "format = 1\nname = \"" << std::string(200000, 'n')
                            << "\"\nversion = \"1\"\n[tokens]\n0x81 = \"x\"\n";
    struct Case {
        const char *name;
        std::vector<std::string> args;
        Process::Options options;
        bool fullRate;
        std::string injected;       // once the program reads
        int signal;                 // sent once the program reads (or, with -o FIFO, after a moment)
        // A negative status stands for a signal that must not end the run; the test then checks
        // that the run goes on and ends it itself.
        int status;
        std::chrono::milliseconds within; // from the start, or from the signal
        std::string err;            // a part of stderr
    };
    const Case cases[] = {
        {"exponential pattern", {"--until", "(a*)*b", "--timeout", "2"}, {}, false, std::string(39, 'a') + "\n", 0, 3,
         5000ms, "no line matched"},
        {"32 nested groups, 1024 characters", {"--until", nested, "--timeout", "2"}, {}, false,
         std::string(1024, 'a') + "\n", 0, 3, 5000ms, "no line matched"},
        {"stalled stdout, --timeout", {"--until", "zzzz", "--timeout", "3"}, {.stallStdout = true}, true, "", 0, 3, 6000ms,
         "to stdout: it took nothing more"},
        {"stalled stdout, SIGTERM", {}, {.stallStdout = true}, true, "", SIGTERM, 0, 1500ms, "stopped by SIGTERM"},
        {"stalled stdout, -n", {"-n", "100000", "-o", log}, {.stallStdout = true}, true, "", SIGINT, 0, 1500ms,
         "stopped by SIGINT"},
        {"-o FIFO with no reader, SIGINT", {"-o", fifo}, {}, false, "", SIGINT, 0, 1500ms, "stopped by SIGINT"},
        {"SIGHUP ignored as by nohup", {}, {.ignoreHup = true}, false, "", SIGHUP, -1, 1000ms, ""},
        // Status lines wait for a stderr nobody reads; the poll goes on.
        {"stalled stderr, SIGTERM", {"--tokens", longName}, {.stallStderr = true}, true, "", SIGTERM, 0, 1000ms,
         "glintwatch-cli: opened Vantorix0"},
        {"stalled stderr, --until matches a long line", {"--until", "^z+$"}, {.stallStderr = true}, false,
         std::string(20000, 'z') + "\n", 0, 0, 5000ms, "glintwatch-cli: opened Vantorix0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one board. Without the reset the counts of reads and opens would carry
        // over, and the waits and checks below would be met by an earlier case.
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        vsim::setFullRate(*m_board, c.fullRate);
        // The size is tested first because some cases have no arguments at all, and args[1] would
        // then be out of range.
        const bool waitsForFifo = c.args.size() == 2 && c.args[1] == fifo;
        Process p;
        auto since = Clock::now();
        startCli(p, c.args, {}, c.options);
        if (waitsForFifo) {
            // Opening a FIFO for writing can block until a reader comes, and the board is not
            // opened before the file. Nothing on the board tells when the program has got there,
            // so a fixed pause has to do.
            std::this_thread::sleep_for(300ms);
        } else if (c.fullRate) {
            // At up to 128 bytes a read, 150 reads come to about 19 KB, so the run is well into
            // the stream when the signal is sent.
            ASSERT_TRUE(p.waitFor([&] { return m_board->stats.reads.load() > 150; })) << p.err;
        } else {
            waitUntilReading(p);
        }
        if (!c.injected.empty())
            inject(c.injected);
        const std::uint64_t readsBefore = m_board->stats.reads.load();
        const auto readsSince = Clock::now();
        if (c.signal != 0) {
            // From here on the limit applies to the reaction to the signal and no longer includes
            // the start of the program.
            since = Clock::now();
            p.signal(c.signal);
        }
        if (c.status < 0) {
            // Still running, still reading: then ended as usual.
            std::this_thread::sleep_for(c.within);
            EXPECT_GT(m_board->stats.reads.load(), readsBefore + 20);
            // Started afresh, since the pause above already used up the whole limit; what is
            // measured now is the end after SIGTERM.
            since = Clock::now();
            p.signal(SIGTERM);
            EXPECT_EQ(p.finish(), 0) << p.err;
        } else {
            EXPECT_EQ(p.finish(), c.status) << p.err;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        EXPECT_LT(took.count(), c.within.count()) << "took " << took.count() << " ms";
        if (c.fullRate) {
            // The poll went on at its rate while nobody read stdout.
            const double seconds = std::chrono::duration<double>(Clock::now() - readsSince).count();
            // At least 50 reads a second are asked for, with the first 1.5 seconds forgiven. After
            // 3.5 seconds that means more than 100 reads; a run shorter than 1.5 seconds gives a
            // negative bound and passes as long as reads were not lost from the count.
            EXPECT_GT(static_cast<double>(m_board->stats.reads.load() - readsBefore), 50.0 * (seconds - 1.5)) << p.err;
        }
        EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
        EXPECT_EQ(m_board->stats.openNow.load(), 0);
        EXPECT_FALSE(captureOn());
        if (waitsForFifo) {
            EXPECT_EQ(m_board->stats.opens.load(), 0u);
        }
    }
}

// Started without stdout or stderr: the log file does not take their place.
TEST_F(CliTest, ClosedStandardDescriptorsAreNotTakenByTheLog)
{
    const std::string log = (m_dir / "x.log").string();
    for (const bool closeStdout : {true, false}) {
        SCOPED_TRACE(closeStdout ? ">&-" : "2>&-");
        // -o appends to a file that exists, so the log of the first round would otherwise stand
        // before that of the second.
        std::filesystem::remove(log);
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        Process p;
        Process::Options options;
        // Exactly one of the two is closed in each round. POSIX gives a new file the lowest free
        // descriptor, so a log opened carelessly could become descriptor 1 or 2 and receive what
        // is meant for stdout or stderr. The exact comparison of the content would show any such
        // text.
        options.closeStdout = closeStdout;
        options.closeStderr = !closeStdout;
        startCli(p, {"-o", log, "-n", "3"}, {}, options);
        // The banner first: text injected earlier would come before it.
        ASSERT_TRUE(p.waitFor([&] { return captureOn() && m_board->stats.bytesOut.load() > 0; })) << p.err;
        inject("one\ntwo\n");
        EXPECT_EQ(p.finish(), 0) << p.err;
        std::ifstream file(log, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(content, kBanner + "\none\ntwo\n");
        expectCleanEnd();
    }
}

// The current directory, or a relative folder, on the loader's path is
// never searched: the other places are, one by one.
TEST_F(CliTest, RelativeLoaderPathEntriesAreSkipped)
{
    fs::create_directories(m_dir / "bin");
    fs::create_directories(m_dir / "work" / "lib");
    fs::create_directories(m_dir / "maker");
    const fs::path program = m_dir / "bin" / "glintwatch-cli";
    fs::copy_file(GLINTWATCH_CLI, program);
    const fs::path board = fs::path(GLINTWATCH_CLI).parent_path().parent_path() / "lib" / "libVantorix.so";
    // These two copies are bait: "." and "lib" would both lead to a library that loads, because
    // the program is started in the work folder. A status of 1 thus shows that the entry was
    // skipped, not that nothing was there.
    fs::copy_file(board, m_dir / "work" / "libVantorix.so");
    fs::copy_file(board, m_dir / "work" / "lib" / "libVantorix.so");
    fs::copy_file(board, m_dir / "maker" / "libVantorix.so");
    const std::string maker = (m_dir / "maker").string();
    // To the loader an empty entry means the current directory, so it is treated like ".". Colon
    // and semicolon both separate entries. The two empty entries in "::" give one message, and the
    // absolute folder after the skipped entries is still searched, which makes --list succeed.
    const struct {
        std::string path;
        int status;
        std::string named;
    } cases[] = {
        {".", 1, "\".\""},
        {"/opt/nothing:", 1, "an empty entry"},
        {"lib", 1, "\"lib\""},
        {"::" + maker, 0, "an empty entry"},
        {"lib;" + maker, 0, "\"lib\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Process p;
        Process::Options options;
        options.cwd = (m_dir / "work").string();
        p.start(program.string(), {"--list"}, {"LD_LIBRARY_PATH=" + c.path}, options);
        EXPECT_EQ(p.finish(), c.status) << p.err;
        EXPECT_EQ(count(p.err, "LD_LIBRARY_PATH: not searched for the device library: "), 1u) << p.err;
        EXPECT_NE(p.err.find(c.named), std::string::npos) << p.err;
        EXPECT_EQ(p.out, c.status == 0 ? "Vantorix0 - VT012345\n" : "");
    }
}

TEST_F(CliTest, BadOptionsGetOneLineAndTheUsage)
{
    const std::vector<std::string> cases[] = {
        {"--bogus"}, {"-m", "7"}, {"--timeout", "soon"}, {"A", "B"}, {"--until", "("}, {"--until", "(?=lookahead)"},
        {"--until", "(a)\\1"},
    };
    for (const auto &args : cases) {
        Process p;
        startCli(p, args);
        EXPECT_EQ(p.finish(), 2);
        const std::vector<std::string> lines = splitLines(p.err);
        // Both lines are indexed below, so a shorter stderr must stop the test here.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("glintwatch-cli: ", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "usage: glintwatch-cli [options] [NAME]");
        EXPECT_EQ(p.out, "");
    }
    // Even asking which devices exist counts as a call, so zero means that bad options were
    // refused before the library was asked anything.
    EXPECT_EQ(m_board->stats.infoCalls.load(), 0u) << "nothing is touched";
}

TEST_F(CliTest, HelpAndVersion)
{
    Process help;
    startCli(help, {"--help"});
    EXPECT_EQ(help.finish(), 0);
    EXPECT_EQ(help.out.rfind("usage: glintwatch-cli [options] [NAME]\n", 0), 0u);
    Process version;
    startCli(version, {"-V"});
    EXPECT_EQ(version.finish(), 0);
    EXPECT_EQ(version.out, "glintwatch-cli 1.0.0.39\n");
}

TEST_F(CliTest, NoFirmwareByteDrivesTheTerminal)
{
    Process p;
    startCli(p, {"-n", "2"});
    waitUntilReading(p);
    // Byte by byte: 1B becomes the picture for ESC, 5B 32 4A stay "[2J", 07, 7F and 0D become the
    // pictures for BEL, DEL and CR, and 0A ends the line. No raw control byte other than the
    // newline may reach stdout.
    sim({"inject-hex", "1B 5B 32 4A 07 41 7F 9B 0D 0A"});
    EXPECT_EQ(p.finish(), 0) << p.err;
    // 0x9B is a token (its text), not a C1 control.
    EXPECT_EQ(p.out, kBanner + "\n\u241B[2J\u2407A\u2421(UnDefined Debug String Code) \u240D\n");
}

TEST_F(CliTest, HexDumpShowsEveryByteOfEveryRead)
{
    Process p;
    startCli(p, {"--hex", "-n", "2"});
    ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
    ASSERT_TRUE(p.waitForOut("\n")) << p.err;
    inject("AB\x01");
    // The newline comes in an injection of its own, so the second line may be spread over two
    // reads. -n must count the firmware's lines here and not the rows of the dump.
    inject("\n");
    EXPECT_EQ(p.finish(), 0) << p.err;

    const std::regex line(R"(^([0-9a-f]{8})  ((?:[0-9a-f]{2} ){0,8}(?: ?(?:[0-9a-f]{2} ){0,8}))\s*\|([ -~]{1,16})\|$)");
    std::vector<std::uint8_t> bytes;
    for (const std::string &text : splitLines(p.out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(text, m, line)) << text;
        // Each offset must equal the number of bytes in the rows before it. If the banner's seven
        // bytes fill the first row, for example, the next one has to start at 00000007.
        EXPECT_EQ(std::stoul(m[1], nullptr, 16), bytes.size()) << "offsets count every byte";
        std::istringstream hex(m[2]);
        for (std::string b; hex >> b;)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
    }
    const std::vector<std::uint8_t> expected{0xEF, '1', '.', '4', '.', '2', '\n', 'A', 'B', 0x01, '\n'};
    EXPECT_EQ(bytes, expected);
}

} // namespace

// The board's close fails while a firmware line is half written, then the
// board is unplugged and plugged back: the program's messages go to stderr,
// never into a line, and -n counts the firmware's lines only.
TEST_F(CliTest, MessagesStayOutOfTheFirmwareLines)
{
    // The three lines are the banner, "ABC" joined with the second banner, and "DEF"; "fourth" is
    // injected to show that the run stops before it.
    Process p;
    startCli(p, {"-n", "3"});
    waitUntilReading(p);
    sim({"fail", "close", "always"});
    inject("ABC");
    ASSERT_TRUE(p.waitFor([&] { return injectedAllOut(); }));
    sim({"unplug"});
    ASSERT_TRUE(p.waitForErr("unplugged; waiting for it to come back")) << p.err;
    sim({"plug"});
    ASSERT_TRUE(p.waitForErr("is back, capturing again")) << p.err;
    // Capture on again brings the banner, which ends the firmware's line.
    ASSERT_TRUE(p.waitForOut(kBanner + "\nABC" + kBanner + "\n")) << p.err;
    inject("DEF\nfourth\n");
    EXPECT_EQ(p.finish(), 0) << p.err;
    // The fault was set to last, so it is taken back here and does not stay on the board after
    // this run.
    sim({"fail", "close", "off"});

    EXPECT_EQ(p.out, kBanner + "\nABC" + kBanner + "\nDEF\n");
    // Failed closes at the unplug, when the replug's open closes the handle
    // that the presence test opened, and at the end.
    EXPECT_EQ(count(p.err, "glintwatch-cli: Error closing handle to device instance\n"), 3u) << p.err;
}
