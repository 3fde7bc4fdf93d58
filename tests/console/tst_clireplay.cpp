// glintwatch-cli --replay is the live run with a recorded board: the same
// stdout and stderr for the same session, the token table in use checked
// afresh, and a file that is not a recording refused.
#include "CliProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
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

// What --stats says of the poll's rhythm and the reads asked for: the live
// run's own, which a recording does not keep.
std::string withoutRhythm(const std::string &err)
{
    static const std::regex rhythm("ticks=[0-9]+ seconds=[0-9.]+ ticks_per_second=[0-9.]+ late_ticks=[0-9]+ "
                                   "max_late_ms=[0-9.]+ max_tick_ms=[0-9.]+ reads=[0-9]+");
    return std::regex_replace(err, rhythm, "(rhythm)");
}

// A table of the developer's own, for a firmware version 9: the board's
// banner (1.4.2) does not fit it, and it does not define 0x9C.
const std::string kOurTable = "format = 1\nname = \"Ours\"\nversion = \"1\"\n[firmware]\nbanner = 'Firmware, version'\n"
                              "fits = 'version 9\\.'\n[tokens]\n0xEF = \"Vantorix Standard Firmware, version \"\n"
                              "0x81 = \"ours: \"\n";

} // namespace

class CliReplayTest : public CliTest {
protected:
    // A live run across an unplug and a replug, recorded; it ends at the
    // line "the end".
    Process &recordLive(const std::vector<std::string> &form, const fs::path &recording)
    {
        vsim::resetBoard(*m_board);
        vsim::setRateMilli(*m_board, 0);
        fs::remove(recording);
        std::vector<std::string> args = form;
        args.insert(args.end(), {"--record", recording.string(), "--until", "the end"});
        m_live = std::make_unique<Process>();
        Process &live = *m_live;
        startCli(live, args);
        const bool quiet = std::find(form.begin(), form.end(), "-q") != form.end();
        // The banner each capture start brings, in any output form.
        const auto banners = [&](std::size_t n) { return live.waitFor([&] { return count(live.out, "1.4.2") >= n; }); };
        EXPECT_TRUE(live.waitFor([&] { return captureOn(); })) << live.err;
        EXPECT_TRUE(banners(1)) << live.out;
        inject("one \x81 two\n\x9C three\nhalf ");
        EXPECT_TRUE(live.waitForOut("three")) << live.err;
        sim({"unplug"});
        if (quiet)
            std::this_thread::sleep_for(300ms);
        else
            EXPECT_TRUE(live.waitForErr("unplugged; waiting")) << live.err;
        sim({"plug"});
        EXPECT_TRUE(banners(2)) << live.out;
        inject("line\nthe end\n");
        EXPECT_EQ(live.finish(), 0) << live.err;
        return live;
    }

    std::unique_ptr<Process> m_live;
};

// The same session, live and replayed: the same bytes on stdout and on
// stderr, status lines, the table's warnings and --stats included.
TEST_F(CliReplayTest, ReplayWritesWhatTheLiveRunWrote)
{
    const fs::path table = m_dir / "ours.toml";
    writeFile(table, kOurTable);
    const std::vector<std::vector<std::string>> forms = {
        {"-t"},
        {"--format", "json"},
        {"--stats", "-t", "elapsed"},
        {"--tokens", table.string(), "--format", "json"},
        {"--tokens", table.string(), "-q"},
    };
    for (const auto &form : forms) {
        SCOPED_TRACE(::testing::PrintToString(form));
        const fs::path recording = m_dir / "run.gwrec";
        const Process &live = recordLive(form, recording);
        ASSERT_NE(live.out.find("the end"), std::string::npos) << live.out;

        std::vector<std::string> again = form;
        again.insert(again.end(), {"--replay", recording.string(), "--until", "the end"});
        Process replay;
        startCli(replay, again);
        EXPECT_EQ(replay.finish(), 0) << replay.err;
        EXPECT_EQ(replay.out, live.out);
        EXPECT_EQ(withoutRhythm(replay.err), withoutRhythm(live.err));
        const bool quiet = form.back() == "-q";
        EXPECT_EQ(count(live.err, "opened Vantorix0 - VT012345, capture on"), quiet ? 0u : 1u) << live.err;
        EXPECT_EQ(count(live.err, "closed Vantorix0"), quiet ? 0u : 1u) << live.err;
        if (form.front() == "--tokens") {
            EXPECT_EQ(count(live.err, "does not fit"), 1u) << live.err;
            EXPECT_EQ(count(live.err, "token 0x9C is not defined"), 1u) << live.err;
        }
    }
}

// Replayed with another table than it was made with: the warnings that
// table earns, none about the recorded one, and one line naming both.
TEST_F(CliReplayTest, ReplayWithAnotherTableWarnsAboutThatTable)
{
    const fs::path table = m_dir / "ours.toml";
    writeFile(table, kOurTable);
    const fs::path builtinRun = m_dir / "builtin.gwrec";
    recordLive({}, builtinRun);
    const fs::path oursRun = m_dir / "ours.gwrec";
    EXPECT_NE(recordLive({"--tokens", table.string()}, oursRun).err.find("does not fit"), std::string::npos);

    Process withOurs;
    startCli(withOurs, {"--replay", builtinRun.string(), "--tokens", table.string()});
    EXPECT_EQ(withOurs.finish(), 0) << withOurs.err;
    EXPECT_EQ(count(withOurs.err, "does not fit token table Ours 1"), 1u) << withOurs.err;
    EXPECT_EQ(count(withOurs.err, "token 0x9C is not defined"), 1u) << withOurs.err;
    EXPECT_EQ(count(withOurs.err, "the recording was decoded with token table Vantorix"), 1u) << withOurs.err;
    EXPECT_NE(withOurs.out.find("one ours:  two\n"), std::string::npos) << withOurs.out;

    Process withBuiltin;
    startCli(withBuiltin, {"--replay", oursRun.string()});
    EXPECT_EQ(withBuiltin.finish(), 0) << withBuiltin.err;
    EXPECT_EQ(count(withBuiltin.err, "Ours"), 1u) << withBuiltin.err;
    EXPECT_EQ(count(withBuiltin.err, "the recording was decoded with token table Ours 1"), 1u) << withBuiltin.err;
    EXPECT_EQ(count(withBuiltin.err, "does not fit"), 0u) << withBuiltin.err;
    EXPECT_EQ(count(withBuiltin.err, "is not defined"), 0u) << withBuiltin.err;
}

// A file that is not a recording is refused with one line and exit 1; a
// recording with damage is read around it.
TEST_F(CliReplayTest, OnlyRecordingsAreReplayed)
{
    const fs::path recording = m_dir / "run.gwrec";
    recordLive({}, recording);
    const std::string whole = readFile(recording);
    ASSERT_GT(whole.size(), 200u);
    const std::size_t firstFrameEnd = whole.find('\0', 1);
    ASSERT_NE(firstFrameEnd, std::string::npos);

    std::string png = "\x89PNG\r\n\x1a\n";
    png.append(std::string("\0\0\0\rIHDR", 8));
    for (int i = 0; i < 4000; ++i)
        png.push_back(static_cast<char>((i * 7919) % 251));
    std::string damaged = whole;
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);

    struct Case {
        const char *name;
        std::string bytes;
        bool recording;
    };
    const std::vector<Case> cases = {
        {"notes.txt", "Meeting notes\nnothing here is a recording\n", false},
        {"picture.png", png, false},
        {"empty.gwrec", "", false},
        {"cut.gwrec", whole.substr(0, firstFrameEnd / 2), false},
        {"damaged.gwrec", damaged, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / c.name;
        writeFile(file, c.bytes);
        Process replay;
        startCli(replay, {"--replay", file.string()});
        const int status = replay.finish();
        if (c.recording) {
            EXPECT_EQ(status, 0) << replay.err;
            EXPECT_NE(replay.err.find("damaged record"), std::string::npos) << replay.err;
            EXPECT_NE(replay.out.find("the end"), std::string::npos) << replay.out;
        } else {
            EXPECT_EQ(status, 1) << replay.err;
            EXPECT_EQ(replay.err, "glintwatch-cli: " + file.string() + " is not a Glintwatch recording\n");
            EXPECT_EQ(replay.out, "");
        }
    }
}
