// glintwatch-cli --values and --on-match/--exec on the virtual board: the
// values of the rules file's [[value]] tables as CSV rows or a JSON member,
// the same from the replay of the run's recording; commands run for
// matching lines, one at a time, with the line in their environment.
#include "CliProcess.h"

#include <gtest/gtest.h>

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

const std::string kIso = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)";

const std::string kValueRules = "format = 1\n"
                                "[[rule]]\n"
                                "pattern = 'temp'\n"
                                "foreground = \"red\"\n"
                                "[[value]]\n"
                                "name = \"temp\"\n"
                                "pattern = 'temp=(\\S+)'\n"
                                "unit = \"C\"\n"
                                "[[value]]\n"
                                "name = \"count, hex\"\n"
                                "pattern = 'Count = (0x\\w+)'\n"
                                "scale = 2\n";

} // namespace

class CliValuesTest : public CliTest, public ::testing::WithParamInterface<const char *> {};

// A live run recorded, then replayed: the same rows (times included), and
// the lines without a value give none.
TEST_P(CliValuesTest, LiveAndReplayGiveTheSameValues)
{
    const std::string format = GetParam();
    const fs::path rules = m_dir / "rules.toml";
    const fs::path recording = m_dir / "run.gwrec";
    writeFile(rules, kValueRules);
    Process live;
    startCli(live, {"--values", "--format", format, "--rules", rules.string(), "--record", recording.string(),
                    "--until", "the end"});
    ASSERT_TRUE(live.waitFor([&] { return captureOn(); })) << live.err;
    inject("temp=23.4\nCount = 0x02 temp=-1\nno value\ntemp=warm\nthe end\n");
    ASSERT_EQ(live.finish(), 0) << live.err;

    const std::vector<std::string> rows = splitLines(live.out);
    if (format == "text") {
        ASSERT_EQ(rows.size(), 4u) << live.out;
        EXPECT_EQ(rows[0], "time,name,value");
        EXPECT_TRUE(std::regex_match(rows[1], std::regex(kIso + ",temp,23\\.4"))) << rows[1];
        EXPECT_TRUE(std::regex_match(rows[2], std::regex(kIso + ",temp,-1"))) << rows[2];
        EXPECT_TRUE(std::regex_match(rows[3], std::regex(kIso + ",\"count, hex\",4"))) << rows[3];
        EXPECT_EQ(rows[2].substr(0, rows[2].find(',')), rows[3].substr(0, rows[3].find(','))) << "one line, one time";
        EXPECT_EQ(live.out.find('\x1b'), std::string::npos) << "values are never coloured";
    } else {
        const auto lineOf = [&](const std::string &text) {
            for (const std::string &row : rows) {
                if (row.find("\"kind\":\"line\",\"text\":\"" + text + "\"") != std::string::npos)
                    return row;
            }
            return std::string("(none)");
        };
        EXPECT_NE(lineOf("temp=23.4").find(",\"values\":[{\"name\":\"temp\",\"value\":23.4,\"unit\":\"C\"}]}"),
                  std::string::npos)
            << live.out;
        EXPECT_NE(lineOf("Count = 0x02 temp=-1")
                      .find(",\"values\":[{\"name\":\"temp\",\"value\":-1,\"unit\":\"C\"},"
                            "{\"name\":\"count, hex\",\"value\":4}]}"),
                  std::string::npos)
            << live.out;
        EXPECT_NE(lineOf("no value").find(",\"values\":[]}"), std::string::npos) << live.out;
        EXPECT_NE(lineOf("temp=warm").find(",\"values\":[]}"), std::string::npos) << live.out;
        for (const std::string &row : rows) {
            if (row.find("\"kind\":\"line\"") == std::string::npos) {
                EXPECT_EQ(row.find("\"values\""), std::string::npos) << "only lines carry values: " << row;
            }
        }
    }

    Process replay;
    startCli(replay, {"--replay", recording.string(), "--values", "--format", format, "--rules", rules.string(),
                      "--until", "the end"});
    ASSERT_EQ(replay.finish(), 0) << replay.err;
    EXPECT_EQ(replay.out, live.out);
}

INSTANTIATE_TEST_SUITE_P(Formats, CliValuesTest, ::testing::Values("text", "json"));

// An action that runs long while matches keep coming: one instance, the
// others counted and said; the lines still go out as they come; the end
// does not wait for the action past its bound.
TEST_F(CliTest, ActionRunsOneAtATimeAndCountsTheMatchesMeanwhile)
{
    const fs::path started = m_dir / "started";
    Process p;
    startCli(p, {"--on-match", "^tick", "--exec", "/bin/sh", "-c", "echo x >> '" + started.string() + "'; exec sleep 3",
                 ";", "--until", "the end"});
    waitUntilReading(p);
    inject("tick 1\n");
    ASSERT_TRUE(p.waitFor([&] { return fs::exists(started); })) << p.err;
    inject("tick 2\ntick 3\ntick 4\nthe end\n");
    ASSERT_TRUE(p.waitForOut("the end\n")) << p.err;
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_NE(p.out.find("tick 1\ntick 2\ntick 3\ntick 4\nthe end\n"), std::string::npos) << p.out;
    EXPECT_EQ(readFile(started), "x\n") << "one instance at a time, none started for a match meanwhile";
    EXPECT_EQ(count(p.err, "glintwatch-cli: 3 matches while the action ran\n"), 1u) << p.err;
    // Still running at the end: a second's grace, then SIGTERM.
    EXPECT_NE(p.err.find("sleep 3 was ended by SIGTERM at the end of the run\n"), std::string::npos) << p.err;
    expectCleanEnd();
}

// A command that does not exist is said once and the run goes on; another
// action's output and failed exit are said; the environment is as documented.
TEST_F(CliTest, ActionsFailingCommandAndEnvironment)
{
    const fs::path seen = m_dir / "seen";
    const std::string script = "printf '%s|%s|%s|%s\\n' \"$GLINTWATCH_LINE\" \"$GLINTWATCH_TIME\" \"$GLINTWATCH_DEVICE\" "
                               "\"$GLINTWATCH_SERIAL\" > '" + seen.string() + "'; echo complaint >&2; exit 3";
    Process p;
    startCli(p, {"--on-match", "^missing", "--exec", "/nonexistent/command", "--flag", ";", "--on-match", "^env",
                 "--exec", "/bin/sh", "-c", script, ";", "--until", "the end"},
             {"GLINTWATCH_LINE=from the caller"});
    waitUntilReading(p);
    inject("missing one\nenv check \x01 here\n");
    ASSERT_TRUE(p.waitForErr("exited with status 3")) << p.err;
    inject("missing two\nthe end\n");
    EXPECT_EQ(p.finish(), 0) << p.err;
    EXPECT_NE(p.out.find("missing one\nenv check \xE2\x90\x81 here\nmissing two\nthe end\n"), std::string::npos) << p.out;
    EXPECT_EQ(count(p.err, "glintwatch-cli: warning: cannot run /nonexistent/command --flag: No such file or directory; "
                           "the action is left out, the run goes on\n"),
              1u)
        << p.err;
    EXPECT_EQ(count(p.err, ": complaint\n"), 1u) << p.err;
    EXPECT_NE(p.err.find("/bin/sh -c " + script + " exited with status 3\n"), std::string::npos) << p.err;

    const std::string env = readFile(seen);
    EXPECT_TRUE(std::regex_match(env, std::regex("env check \xE2\x90\x81 here\\|" + kIso + "\\|Vantorix0\\|VT012345\n")))
        << env;
    expectCleanEnd();
}
