// glintwatch-cli with the files of this round, end to end on the virtual
// board: recordings and their replay, token tables, highlight colours.
#include "CliProcess.h"

#include <gtest/gtest.h>

#include "record/RecordingWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

// A live run with --record and its --replay print the same bytes, whatever
// the output form, across an unplug and a replug.
TEST_F(CliTest, ReplayPrintsWhatTheLiveRunPrinted)
{
    const std::vector<std::vector<std::string>> forms = {
        {"-t"}, {"--hex", "-t", "elapsed"}, {"--format", "json"}, {"-t", "delta", "--until", "00000180"}};
    for (const auto &form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        vsim::setFullRate(*m_board, true);
        const fs::path recording = m_dir / "run.gwrec";
        fs::remove(recording);
        std::vector<std::string> args = form;
        args.insert(args.end(), {"--record", recording.string(), "-n", "300"});
        Process live;
        startCli(live, args);
        ASSERT_TRUE(live.waitForLines(60)) << live.err;
        sim({"unplug"});
        ASSERT_TRUE(live.waitForErr("unplugged")) << live.err;
        sim({"plug"});
        EXPECT_EQ(live.finish(), 0) << live.err;

        std::vector<std::string> again = form;
        again.insert(again.end(), {"--replay", recording.string(), "-n", "300"});
        Process replay;
        startCli(replay, again);
        EXPECT_EQ(replay.finish(), 0) << replay.err;
        EXPECT_GT(live.out.size(), 1000u);
        EXPECT_EQ(replay.out, live.out);
    }
}

// A table of the developer's own: its texts, one warning for a banner that
// does not fit and one for a token it does not define, and a new version of
// the file used from the next line on.
TEST_F(CliTest, TokenTableOfOurOwn)
{
    const fs::path table = m_dir / "ours.toml";
    const std::string head = "format = 1\nname = \"Ours\"\nversion = \"1\"\n[firmware]\nbanner = 'Firmware, version'\n"
                             "fits = 'version 9\\.'\n[tokens]\n0xEF = \"Vantorix Standard Firmware, version \"\n";
    writeFile(table, head + "0x81 = \"ours: \"\n");
    Process p;
    startCli(p, {"--tokens", table.string()});
    ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
    ASSERT_TRUE(p.waitForErr("token table Ours 1 (")) << p.err;
    // The board's own banner (1.4.2) does not fit a table for version 9.
    ASSERT_TRUE(p.waitForOut(kBanner + "\n")) << p.out;
    inject("\x81" "1\n\x9C\n\x9D\n");
    ASSERT_TRUE(p.waitForOut("\u27E8" "0x9D\u27E9\n")) << p.out;
    EXPECT_NE(p.out.find("ours: 1\n\u27E8" "0x9C\u27E9\n"), std::string::npos) << p.out;

    writeFile(table, head + "0x81 = \"new: \"\n");
    ASSERT_TRUE(p.waitForErr("the token table file changed")) << p.err;
    inject("\x81" "2\n");
    ASSERT_TRUE(p.waitForOut("new: 2\n")) << p.out;
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(count(p.err, "does not fit"), 1u) << p.err;
    EXPECT_EQ(count(p.err, "token 0x9C is not defined"), 1u) << p.err;
    EXPECT_EQ(count(p.err, "token 0x9D"), 0u) << p.err;

    // A broken table is named with its place, exit 2; --print-tokens gives
    // a table that loads.
    writeFile(table, head + "0x81 = \"unclosed\n");
    Process broken;
    startCli(broken, {"--tokens", table.string()});
    EXPECT_EQ(broken.finish(), 2);
    EXPECT_NE(broken.err.find(table.string() + ":9:"), std::string::npos) << broken.err;
    Process print;
    startCli(print, {"--print-tokens"});
    EXPECT_EQ(print.finish(), 0);
    writeFile(table, print.out);
    Process list;
    startCli(list, {"--tokens", table.string(), "--list"});
    EXPECT_EQ(list.finish(), 0) << list.err;
}

// A folder of tables: the one the board's banner fits decodes, a broken one
// is named and skipped, and a replay of the run picks the same way.
TEST_F(CliTest, TokenTablesPickedByBanner)
{
    const fs::path folder = m_dir / "tables";
    fs::create_directories(folder);
    const std::string firmware = "[firmware]\nbanner = 'Firmware, version'\n";
    writeFile(folder / "a-nine.toml", "format = 1\nname = \"Nine\"\nversion = \"9\"\n" + firmware
                                          + "fits = 'version 9\\.'\n[tokens]\n0xEF = \"Vantorix Standard Firmware, "
                                            "version \"\n0x81 = \"nine: \"\n");
    writeFile(folder / "b-ours.toml", "format = 1\nname = \"Ours\"\nversion = \"1.4\"\n" + firmware
                                          + "fits = 'version 1\\.4\\.'\n[tokens]\n0xEF = \"Vantorix Standard "
                                            "Firmware, version \"\n0x81 = \"ours: \"\n");
    writeFile(folder / "c-broken.toml", "format = 1\nname = \"Broken\"\n");
    writeFile(folder / "notes.txt", "not a table");
    const fs::path recording = m_dir / "run.gwrec";
    Process live;
    startCli(live, {"--tokens", folder.string(), "--record", recording.string()});
    ASSERT_TRUE(live.waitFor([&] { return captureOn(); })) << live.err;
    ASSERT_TRUE(live.waitForOut(kBanner + "\n")) << live.out;
    inject("\x81" "1\n");
    ASSERT_TRUE(live.waitForOut("ours: 1\n")) << live.out;
    live.signal(SIGTERM);
    EXPECT_EQ(live.finish(), 0) << live.err;
    EXPECT_NE(live.err.find("warning: token table skipped: " + (folder / "c-broken.toml").string()), std::string::npos)
        << live.err;
    EXPECT_EQ(count(live.err, "decoding with Ours 1.4 for banner \"" + kBanner + "\""), 1u) << live.err;
    EXPECT_EQ(count(live.err, "does not fit"), 0u) << live.err;
    EXPECT_EQ(count(live.err, "notes.txt"), 0u) << live.err;

    Process replay;
    startCli(replay, {"--replay", recording.string(), "--tokens", folder.string()});
    EXPECT_EQ(replay.finish(), 0) << replay.err;
    EXPECT_EQ(replay.out, live.out);
    EXPECT_EQ(count(replay.err, "decoding with Ours 1.4 for banner"), 1u) << replay.err;
}

// Colour only where asked for and only the program's own sequences: a
// firmware ESC stays a control picture, a pipe gets none by default, the
// -o file none ever.
TEST_F(CliTest, ColoursAreTheProgramsOwn)
{
    const fs::path rules = m_dir / "rules.toml";
    writeFile(rules, "[[rule]]\npattern = 'nak'\nforeground = 'red'\nscope = 'match'\n");
    const fs::path log = m_dir / "out.log";
    for (const std::string colour : {"auto", "always"}) {
        SCOPED_TRACE(colour);
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        fs::remove(log);
        Process p;
        startCli(p, {"--color", colour, "--rules", rules.string(), "-o", log.string(), "-n", "2"});
        waitUntilReading(p);
        inject("a nak \x1b[2J here\n");
        EXPECT_EQ(p.finish(), 0) << p.err;
        const std::string shown = "a nak \u241B[2J here\n";
        EXPECT_EQ(readFile(log), kBanner + "\n" + shown);
        if (colour == "auto") {
            EXPECT_EQ(p.out, kBanner + "\n" + shown);
        } else {
            EXPECT_EQ(p.out, kBanner + "\na \x1b[0;31mnak\x1b[0m \u241B[2J here\n");
        }
    }
}

// The program's warnings are marked as such wherever they go: "warning: " on
// stderr, kind "warning" in JSON, live and replayed alike; a damaged
// recording's skipped bytes are a warning too.
TEST_F(CliTest, WarningsAreMarkedAsSuch)
{
    const fs::path table = m_dir / "v9.toml";
    writeFile(table, "format = 1\nname = \"V9\"\nversion = \"1\"\n[firmware]\nbanner = 'Firmware, version'\n"
                     "fits = 'version 9\\.'\n[tokens]\n0xEF = \"Vantorix Standard Firmware, version \"\n");
    const fs::path recording = m_dir / "run.gwrec";
    Process live;
    startCli(live, {"--tokens", table.string(), "--format", "json", "--record", recording.string(), "-n", "3"});
    ASSERT_TRUE(live.waitForOut(kBanner)) << live.err;
    inject("\x9C\nplain\n");
    EXPECT_EQ(live.finish(), 0) << live.err;

    const auto kinds = [](const std::string &out, const std::string &kind) {
        return count(out, "\"kind\":\"" + kind + "\"");
    };
    EXPECT_EQ(kinds(live.out, "line"), 3u) << live.out;
    EXPECT_EQ(kinds(live.out, "warning"), 2u) << live.out;
    EXPECT_EQ(kinds(live.out, "event"), 1u) << "opened (closed comes after the last line): " << live.out;
    EXPECT_NE(live.out.find("\"kind\":\"warning\",\"text\":\"the firmware's banner"), std::string::npos) << live.out;
    EXPECT_NE(live.out.find("\"kind\":\"warning\",\"text\":\"token 0x9C is not defined"), std::string::npos)
        << live.out;
    EXPECT_EQ(count(live.err, "glintwatch-cli: warning: "), 2u) << live.err;
    EXPECT_EQ(count(live.err, "glintwatch-cli: warning: token 0x9C is not defined"), 1u) << live.err;

    Process replay;
    startCli(replay, {"--replay", recording.string(), "--tokens", table.string(), "--format", "json", "-n", "3"});
    EXPECT_EQ(replay.finish(), 0) << replay.err;
    EXPECT_EQ(replay.out, live.out);
    EXPECT_EQ(count(replay.err, "glintwatch-cli: warning: "), 2u) << replay.err;

    // Bytes from the middle of a record on are garbage.
    std::string bytes = readFile(recording);
    ASSERT_GT(bytes.size(), 200u);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i)
        bytes[i] = '\xA5';
    const fs::path damaged = m_dir / "damaged.gwrec";
    writeFile(damaged, bytes);
    Process broken;
    startCli(broken, {"--replay", damaged.string(), "--format", "json", "-q"});
    EXPECT_EQ(broken.finish(), 0) << broken.err;
    const std::string warned = "warning: " + damaged.string() + ": damaged record";
    EXPECT_NE(broken.err.find("glintwatch-cli: " + warned), std::string::npos) << broken.err;
    EXPECT_NE(broken.out.find("\"kind\":\"warning\",\"text\":\"" + damaged.string() + ": damaged record"),
              std::string::npos)
        << broken.out;
}

// One read whose text is longer than an output's whole queue (4 MiB: five
// tokens of about a million characters, as lines of 1024) still goes out
// whole, to stdout and the file, live and in a replay; a replay whose reader
// goes away ends quietly with 0.
TEST_F(CliTest, OneHugeReadGoesOutWhole)
{
    const fs::path table = m_dir / "huge.toml";
    writeFile(table, "format = 1\nname = \"Huge\"\nversion = \"1\"\n[tokens]\n0xEF = \"Vantorix Standard Firmware, version \"\n"
                     "0x80 = \"" + std::string(1'040'000, 'x') + "\"\n");
    const fs::path recording = m_dir / "huge.gwrec";
    const fs::path log = m_dir / "live.log";
    Process live;
    startCli(live, {"--tokens", table.string(), "-o", log.string(), "--record", recording.string(), "--until", "^end$"});
    waitUntilReading(live);
    inject("\x80\x80\x80\x80\x80\nend\n");
    EXPECT_EQ(live.finish(), 0) << live.err;
    std::string expected = kBanner + "\n";
    for (std::size_t left = 5'200'000; left > 0; left -= std::min<std::size_t>(left, 1024))
        expected += std::string(std::min<std::size_t>(left, 1024), 'x') + "\n";
    expected += "end\n";
    EXPECT_EQ(live.out.size(), expected.size());
    EXPECT_TRUE(live.out == expected);
    EXPECT_TRUE(readFile(log) == expected);
    EXPECT_EQ(live.err.find("dropped"), std::string::npos) << live.err;

    const fs::path again = m_dir / "replay.log";
    Process replay;
    startCli(replay, {"--replay", recording.string(), "--tokens", table.string(), "-o", again.string()});
    EXPECT_EQ(replay.finish(), 0) << replay.err;
    EXPECT_TRUE(replay.out == expected);
    EXPECT_TRUE(readFile(again) == expected);

    Process head;
    startCli(head, {"--replay", recording.string(), "--tokens", table.string()});
    ASSERT_TRUE(head.waitForLines(1)) << head.err;
    head.closeOut();
    EXPECT_EQ(head.finish(), 0) << head.err;
    EXPECT_EQ(head.err.find("stdout"), std::string::npos) << head.err;
}

// What stands under a file's name cannot stop the run: a folder, a FIFO or
// /dev/zero named at the start is refused with its reason before the board
// is opened; one that takes the file's place while the run goes is said,
// the file in use stays, the polling goes on and SIGTERM ends the run with
// the board closed.
TEST_F(CliTest, FilesThatAreNotFilesNeverStopTheRun)
{
    const fs::path folder = m_dir / "folder.toml";
    const fs::path fifo = m_dir / "fifo.toml";
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        const char *option;
        fs::path path;
        const char *why;
    } atStart[] = {
        {"--rules", folder, "is a directory"},
        {"--rules", "/dev/zero", "is not a regular file"},
        {"--rules", fifo, "is not a regular file"},
        {"--tokens", folder, "is a directory"},
        {"--tokens", fifo, "is not a regular file"},
    };
    for (const auto &c : atStart) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path.string());
        Process p;
        startCli(p, {c.option, c.path.string(), "--color", "always"});
        EXPECT_EQ(p.finish(), 2) << p.err;
        EXPECT_NE(p.err.find(c.why), std::string::npos) << p.err;
        EXPECT_EQ(m_board->stats.opens.load(), 0u);
    }

    // While running: the rules become a folder, the token table a FIFO.
    const fs::path rules = m_dir / "rules.toml";
    const fs::path table = m_dir / "table.toml";
    writeFile(rules, "[[rule]]\npattern = 'nak'\nforeground = 'red'\nscope = 'match'\n");
    writeFile(table, "format = 1\nname = \"T\"\nversion = \"1\"\n[tokens]\n0x81 = \"ours: \"\n"
                     "0xEF = \"Vantorix Standard Firmware, version \"\n");
    Process p;
    startCli(p, {"--color", "always", "--rules", rules.string(), "--tokens", table.string()});
    waitUntilReading(p);
    fs::remove(rules);
    fs::create_directories(rules);
    ASSERT_TRUE(p.waitForErr("the highlight rules changed but cannot be used")) << p.err;
    fs::remove(table);
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    ASSERT_TRUE(p.waitForErr("the token table file changed but cannot be read")) << p.err;
    EXPECT_NE(p.err.find("is not a regular file"), std::string::npos) << p.err;
    // The rules and the table in use stay; the polling goes on.
    inject("\x81" "a nak\n");
    ASSERT_TRUE(p.waitForOut("ours: a \x1b[0;31mnak\x1b[0m\n")) << p.out;
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 0) << p.err;
    expectCleanEnd();
}

// A recording to a FIFO whose reader never reads: the polling goes on (the
// board's reads keep coming), SIGTERM ends the run with the board closed,
// and what the FIFO did not take is said.
TEST_F(CliTest, RecordingToAStalledFifoNeverStopsThePoll)
{
    const fs::path fifo = m_dir / "stalled.gwrec";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // No reader at all: refused at once.
    Process none;
    startCli(none, {"--record", fifo.string()});
    EXPECT_EQ(none.finish(), 1);
    EXPECT_NE(none.err.find("a FIFO that no program reads"), std::string::npos) << none.err;

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The smallest pipe: full within a few hundred reads.
    ::fcntl(reader, F_SETPIPE_SZ, 4096);
    vsim::setFullRate(*m_board, true);
    vsim::setRateMilli(*m_board, 0);
    Process p;
    startCli(p, {"--record", fifo.string(), "-q"});
    ASSERT_TRUE(p.waitFor([&] { return captureOn(); })) << p.err;
    // Far more than the FIFO holds, and the reads still come.
    ASSERT_TRUE(p.waitFor([&] { return m_board->stats.bytesOut.load() > 16u << 10; })) << p.err;
    const std::uint64_t reads = m_board->stats.reads.load();
    ASSERT_TRUE(p.waitFor([&] { return m_board->stats.reads.load() > reads + 50; })) << p.err;
    p.signal(SIGTERM);
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_NE(p.err.find("did not take the last"), std::string::npos) << p.err;
    expectCleanEnd();
    ::close(reader);
}

// Two runs recording into one file: the second is told who writes it and
// writes nothing; the first one's recording replays as its own.
TEST_F(CliTest, TwoRunsNeverRecordIntoOneFile)
{
    const fs::path recording = m_dir / "one.gwrec";
    Process first;
    startCli(first, {"--record", recording.string(), "-n", "3"});
    waitUntilReading(first);
    Process second;
    startCli(second, {"--record", recording.string()});
    EXPECT_EQ(second.finish(), 1);
    EXPECT_NE(second.err.find("is in use: glintwatch-cli (process "), std::string::npos) << second.err;
    inject("one\ntwo\n");
    EXPECT_EQ(first.finish(), 0) << first.err;
    Process replay;
    startCli(replay, {"--replay", recording.string()});
    EXPECT_EQ(replay.finish(), 0) << replay.err;
    EXPECT_EQ(replay.out, first.out);
    expectCleanEnd();
}

// A recording cut short while it is replayed at the recorded pace: the
// replay goes on with what it read (no SIGBUS of a vanished mapped page).
TEST_F(CliTest, RecordingCutWhileReplayed)
{
    const fs::path recording = m_dir / "cut.gwrec";
    {
        RecordingWriter writer;
        RecordingSession session;
        session.deviceName = "Vantorix";
        session.startUtcNs = 1'797'386'584'000'000'000;
        writer.beginSession(session);
        writer.writeRead(0, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>("first\n"), 6));
        writer.writeRead(1'500'000, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t *>("last\n"), 5));
        writeFile(recording, writer.bytes());
    }
    Process p;
    startCli(p, {"--replay", recording.string(), "--speed", "real"});
    ASSERT_TRUE(p.waitForOut("first\n")) << p.err;
    ASSERT_EQ(::truncate(recording.c_str(), 0), 0);
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_EQ(p.out, "first\nlast\n");
}
