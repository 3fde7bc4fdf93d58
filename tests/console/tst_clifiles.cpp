// glintwatch-cli with the files of this round, end to end on the virtual
// board: recordings and their replay, token tables, highlight colours.
#include "CliProcess.h"

#include <gtest/gtest.h>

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
