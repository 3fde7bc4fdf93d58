// The pure parts of glintwatch-cli and the core's line format: what every
// output line looks like, what the command line means, how a read is dumped.

#include "console/CliOptions.h"
#include "console/DeviceChoice.h"
#include "console/HexDump.h"
#include "console/OutputWriter.h"
#include "core/RemoteCommand.h"
#include "console/RemoteRun.h"
#include "core/WindowsCommandLine.h"
#include "display/ControlPictures.h"
#include "display/LineFormat.h"
#include "WindowsCommandLineCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <ctime>
#include <random>
#include <sstream>
#include <thread>

using namespace std::chrono;

namespace {

// Builds a string from byte values, so that cases can hold NUL and broken UTF-8. A NUL in a plain
// literal would end it early when converted from a char pointer, whereas bytes({0}) has length
// one. Values from 0 to 255 are meant; the cast turns 0x80 and up into the char with the same
// bits.
std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (const int v : values)
        s += static_cast<char>(v);
    return s;
}

// The UTF-8 form of U+FFFD, the replacement character. Concatenating it in the cases makes the
// number of replacements expected for a bad sequence easy to count.
const std::string kReplacement = "\xEF\xBF\xBD";

} // namespace

// ---------------------------------------------------------------- control pictures

struct PictureCase {
    // Only labels a failure; it takes no part in the comparison.
    const char *what;
    std::string in;
    std::string out;
};

class ControlPicturesTest : public ::testing::TestWithParam<PictureCase> {};

// One input and one output per case. The C0 cases follow U+2400 plus the code, so 0x1F becomes
// U+241F, while DEL has its own picture at U+2421. Broken UTF-8 gives one replacement for each
// longest valid beginning: E2 82 before 'A' could have become a character and counts once, but E0
// 80 80 gives three, because 80 may not follow E0 and so each byte stands alone.
TEST_P(ControlPicturesTest, ShowsTheTextSafely)
{
    EXPECT_EQ(controlPictures(GetParam().in), GetParam().out) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlPicturesTest,
    ::testing::Values(
        PictureCase{"plain text", "VR_GetVersion: 1.4.2", "VR_GetVersion: 1.4.2"},
        PictureCase{"NUL", bytes({0}), "\u2400"},
        PictureCase{"tab and a lone CR", "a\tb\r", "a\u2409b\u240D"},
        PictureCase{"ESC starts no sequence", "\x1b[2J\x07", "\u241B[2J\u2407"},
        PictureCase{"unit separator", "\x1f", "\u241F"},
        PictureCase{"DEL", "\x7f", "\u2421"},
        PictureCase{"two-, three-, four-byte characters pass", "\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
        PictureCase{"C1 controls (NEL, CSI)", "\u0085x\u009B", kReplacement + "x" + kReplacement},
        PictureCase{"line and paragraph separators", "\u2028\u2029", kReplacement + kReplacement},
        PictureCase{"a lone continuation byte", bytes({0x80}), kReplacement},
        PictureCase{"bytes that start nothing", bytes({0xC0, 0xFF}), kReplacement + kReplacement},
        PictureCase{"overlong three-byte form", bytes({0xE0, 0x80, 0x80}), kReplacement + kReplacement + kReplacement},
        PictureCase{"surrogate", bytes({0xED, 0xA0, 0x80}), kReplacement + kReplacement + kReplacement},
        PictureCase{"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}),
                    kReplacement + kReplacement + kReplacement + kReplacement},
        PictureCase{"cut sequence, then ASCII", bytes({0xE2, 0x82, 'A'}), kReplacement + "A"},
        PictureCase{"cut sequence at the end", bytes({'x', 0xF0, 0x9F, 0x98}), "x" + kReplacement},
        PictureCase{"cut sequence before a control", bytes({0xC3, 0x1B}), kReplacement + "\u241B"}));

// Whatever comes in, what goes out is valid UTF-8 (running it through again
// changes nothing, as anything invalid would be replaced) with no C0 or C1
// control and no DEL in it.
TEST(ControlPictures, OutputIsAlwaysSafe)
{
    // An ASSERT returns only from the lambda it is in, so after a bad input the loops below go on
    // with the next one and one run can show several failures.
    const auto check = [](const std::string &in) {
        const std::string once = controlPictures(in);
        ASSERT_EQ(controlPictures(once), once) << "input bytes: " << ::testing::PrintToString(in);
        for (std::size_t i = 0; i < once.size(); ++i) {
            const auto b = static_cast<unsigned char>(once[i]);
            // In UTF-8 the C1 controls U+0080 to U+009F are C2 80 to C2 9F, so it takes both bytes
            // to tell them. C2 A0 and up are ordinary characters, and a byte such as 0x85 alone
            // may be the tail of a harmless one.
            const bool c1 = b == 0xC2 && i + 1 < once.size() && static_cast<unsigned char>(once[i + 1]) < 0xA0;
            ASSERT_FALSE(b < 0x20 || b == 0x7F || c1) << "input bytes: " << ::testing::PrintToString(in);
        }
    };
    // All 65,536 pairs of bytes, which covers each single lead byte with each possible follower,
    // including valid two-byte characters and cut sequences.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b)
            check(bytes({a, b}));
    }
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> high(0x80, 0xFF);
    for (int n = 0; n < 200000; ++n) {
        std::string in;
        // The first, third and fifth bytes are 0x80 or above and the others can be anything.
        // Evenly random bytes would seldom form the start of a long sequence; this mix often gives
        // sequences that are nearly whole, cut or followed by a control.
        for (int i = 0; i < 5; ++i)
            in += static_cast<char>(i % 2 == 0 ? high(random) : byte(random));
        check(in);
    }
}

// ---------------------------------------------------------------- timestamps and line format

class ZoneGuard {
public:
    // Switches the time zone of the whole process for the guard's lifetime. The environment is
    // shared by all threads, so no other thread should be working with local time meanwhile.
    explicit ZoneGuard(const char *zone)
    {
        // The value is copied because the pointer from getenv may no longer be good after the
        // setenv below.
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library keeps the zone it has already read; tzset makes it take up the new TZ.
        tzset();
    }
    ~ZoneGuard()
    {
        // An empty optional means that TZ was not set at all, and then it is removed again instead
        // of being given some value. Later tests thus see the environment they would have had
        // without the guard.
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Holds the earlier TZ, or nothing if there was none; the destructor chooses between setenv
    // and unsetenv by it.
    std::optional<std::string> m_old;
};

// 2026-12-16T02:04:05.123 UTC.
const system_clock::time_point kWall = sys_days(year(2026) / 12 / 16) + hours(2) + minutes(4) + seconds(5) + milliseconds(123);

// A POSIX zone string and the stamp that kWall must give in it. The expected offset has the
// opposite sign to the one in the zone string.
struct IsoCase {
    const char *zone;
    std::string expected;
};

class IsoStampTest : public ::testing::TestWithParam<IsoCase> {};

TEST_P(IsoStampTest, LocalTimeWithOffset)
{
    // The guard needs a name: an unnamed temporary would put the old zone back before the next
    // line formats anything. The case XST+03:30 also crosses midnight, as 02:04 less 3 h 30 min is
    // 22:34 on the day before, so the date must be local as well.
    ZoneGuard zone(GetParam().zone);
    EXPECT_EQ(formatTimestamp(TimestampForm::Iso, {kWall, {}}), GetParam().expected);
}

// POSIX zone strings give the offset west of UTC: "XST-05:30" is UTC+05:30.
INSTANTIATE_TEST_SUITE_P(Zones, IsoStampTest,
                         ::testing::Values(IsoCase{"UTC0", "2026-12-16T02:04:05.123+00:00"},
                                           IsoCase{"XST-01", "2026-12-16T03:04:05.123+01:00"},
                                           IsoCase{"XST-05:30", "2026-12-16T07:34:05.123+05:30"},
                                           IsoCase{"XST+03:30", "2026-12-15T22:34:05.123-03:30"}));

TEST(LineFormat, EachFormOfTimestamp)
{
    ZoneGuard zone("UTC0");
    // Each case gives both a wall time and an elapsed time, and the form decides which one counts.
    // kWall ends in 123 ms, so adding 876,999 microseconds gives 999.999 ms, which must show as
    // .999. One millisecond before the epoch must keep its minus sign although its whole seconds
    // are 0. Thirty hours stay plain seconds, 30 * 3600 = 108000, with no wrap at a day.
    const struct {
        TimestampForm form;
        LineTime time;
        std::string expected;
    } cases[] = {
        {TimestampForm::Unix, {kWall, {}}, "1797386645.123"},
        // Milliseconds are cut, never rounded up into the next second.
        {TimestampForm::Unix, {kWall + microseconds(876999), {}}, "1797386645.999"},
        {TimestampForm::Iso, {kWall + microseconds(876999), {}}, "2026-12-16T02:04:05.999+00:00"},
        {TimestampForm::Unix, {system_clock::time_point(milliseconds(-1)), {}}, "-0.001"},
        {TimestampForm::Elapsed, {kWall, microseconds(12345678)}, "12.345"},
        {TimestampForm::Elapsed, {kWall, {}}, "0.000"},
        {TimestampForm::Elapsed, {kWall, hours(30)}, "108000.000"},
        {TimestampForm::None, {kWall, {}}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatTimestamp(c.form, c.time), c.expected);
}

TEST(LineFormat, LineIsStampSpaceShownTextLineFeed)
{
    ZoneGuard zone("XST-01");
    const LineTime time{kWall, milliseconds(2500)};
    // With no stamp there is no leading space either; the line starts with the text itself.
    EXPECT_EQ(formatLine("VR_GetTest: \x1b[1m", TimestampForm::None, time), "VR_GetTest: \u241B[1m\n");
    // An empty text still gives a line, and the space after the stamp stays, so the stamp can be
    // split off in the same way on each stamped line.
    EXPECT_EQ(formatLine("", TimestampForm::Elapsed, time), "2.500 \n");
    EXPECT_EQ(formatLine("a\tb", TimestampForm::Iso, time), "2026-12-16T03:04:05.123+01:00 a\u2409b\n");
    std::string out = "kept ";
    // The appending form must leave alone what the string already holds, so that several lines can
    // be gathered in one buffer.
    appendFormattedLine(out, "x", TimestampForm::Unix, time);
    EXPECT_EQ(out, "kept 1797386645.123 x\n");
}

TEST(LineFormat, FormNames)
{
    EXPECT_EQ(timestampFormNamed("iso"), TimestampForm::Iso);
    EXPECT_EQ(timestampFormNamed("elapsed"), TimestampForm::Elapsed);
    EXPECT_EQ(timestampFormNamed("unix"), TimestampForm::Unix);
    // Names are matched by exact case, and an unknown name gives an empty result instead of some
    // default form.
    EXPECT_FALSE(timestampFormNamed("ISO"));
    EXPECT_FALSE(timestampFormNamed(""));
}

// ---------------------------------------------------------------- options

struct GoodCase {
    std::vector<std::string> args;
    // Looks at the options of a parse that has succeeded; the loop in the test does not call it
    // otherwise.
    std::function<void(const CliOptions &)> check;
};

TEST(CliOptions, AcceptedForms)
{
    // maxDataItem is a position in the list 8, 16, 32, 64, max and not a size: 8 gives 0, 64 gives
    // 3 and max gives 4. When an option is repeated the last one counts, so -m 8 -m 16 ends at 1.
    // A timeout of 0.0001 s is a tenth of a millisecond and must come out as 1 ms, not as 0.
    const GoodCase cases[] = {
        {{}, [](const CliOptions &o) {
             // What an empty command line means. A changed default has to be changed here too.
             EXPECT_EQ(o.deviceName, "Vantorix");
             EXPECT_EQ(o.maxDataItem, 4);
             EXPECT_EQ(o.timestamps, TimestampForm::None);
             EXPECT_FALSE(o.list || o.hex || o.noWait || o.quiet || o.instance || o.serial || o.outputPath
                          || o.until || o.timeout || o.lineLimit);
         }},
        {{"Board"}, [](const CliOptions &o) { EXPECT_EQ(o.deviceName, "Board"); }},
        {{"--", "-odd"}, [](const CliOptions &o) { EXPECT_EQ(o.deviceName, "-odd"); }},
        {{"-l"}, [](const CliOptions &o) { EXPECT_TRUE(o.list); }},
        {{"-i", "3"}, [](const CliOptions &o) { EXPECT_EQ(o.instance, 3); }},
        {{"-i3"}, [](const CliOptions &o) { EXPECT_EQ(o.instance, 3); }},
        {{"--instance=254"}, [](const CliOptions &o) { EXPECT_EQ(o.instance, 254); }},
        {{"--instance", "0"}, [](const CliOptions &o) { EXPECT_EQ(o.instance, 0); }},
        {{"-s", "VT012345"}, [](const CliOptions &o) { EXPECT_EQ(o.serial, "VT012345"); }},
        {{"-m", "8"}, [](const CliOptions &o) { EXPECT_EQ(o.maxDataItem, 0); }},
        {{"--max=64"}, [](const CliOptions &o) { EXPECT_EQ(o.maxDataItem, 3); }},
        {{"-mmax"}, [](const CliOptions &o) { EXPECT_EQ(o.maxDataItem, 4); }},
        {{"-t"}, [](const CliOptions &o) { EXPECT_EQ(o.timestamps, TimestampForm::Iso); }},
        {{"-telapsed"}, [](const CliOptions &o) { EXPECT_EQ(o.timestamps, TimestampForm::Elapsed); }},
        {{"--timestamps=unix"}, [](const CliOptions &o) { EXPECT_EQ(o.timestamps, TimestampForm::Unix); }},
        {{"-t", "unix"}, [](const CliOptions &o) {
             // The form after -t is optional. A following word that names a form is taken as the
             // form and not as a device name, so the name keeps its default.
             EXPECT_EQ(o.timestamps, TimestampForm::Unix);
             EXPECT_EQ(o.deviceName, "Vantorix");
         }},
        {{"--timestamps", "Board"}, [](const CliOptions &o) {
             // Here the following word names no form, so the timestamps fall back to Iso and the
             // word is left to be the device name.
             EXPECT_EQ(o.timestamps, TimestampForm::Iso);
             EXPECT_EQ(o.deviceName, "Board");
         }},
        {{"-o", "log.txt"}, [](const CliOptions &o) { EXPECT_EQ(o.outputPath, "log.txt"); }},
        {{"--until", "version 1\\.4", "--timeout", "2.5"}, [](const CliOptions &o) {
             // An ASSERT, because the next lines look inside the optional. The pattern may match
             // anywhere in a line, and its escaped dot must match only a dot, which is why
             // "version 104" is refused.
             ASSERT_TRUE(o.until);
             EXPECT_TRUE(o.until->search("firmware, version 1.4.2"));
             EXPECT_FALSE(o.until->search("version 104"));
             EXPECT_EQ(o.timeout, milliseconds(2500));
         }},
        {{"--timeout", "0.0001"}, [](const CliOptions &o) { EXPECT_EQ(o.timeout, milliseconds(1)); }},
        {{"-n", "18446744073709551615"}, [](const CliOptions &o) { EXPECT_EQ(o.lineLimit, UINT64_MAX); }},
        {{"-lq"}, [](const CliOptions &o) { EXPECT_TRUE(o.list && o.quiet); }},
        {{"-qn5", "--hex", "--no-wait", "--stats"}, [](const CliOptions &o) {
             // In -qn5 the q is a flag and n takes the rest of the word, 5, as its value.
             EXPECT_TRUE(o.quiet && o.hex && o.noWait && o.stats);
             EXPECT_EQ(o.lineLimit, 5u);
         }},
        {{"-m", "8", "-m", "16"}, [](const CliOptions &o) { EXPECT_EQ(o.maxDataItem, 1); }},
        {{"-h"}, [](const CliOptions &o) { EXPECT_TRUE(o.help); }},
        {{"-V"}, [](const CliOptions &o) { EXPECT_TRUE(o.version); }},
    };
    for (const GoodCase &c : cases) {
        const CliParse parse = parseCliOptions(c.args);
        // Adds the arguments to any failure inside the check function, which does not know them
        // itself.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Ends the test at the first refused command line, since the options of a failed parse are
        // not worth checking.
        ASSERT_TRUE(parse.ok()) << parse.error;
        c.check(parse.options);
    }
}

TEST(CliOptions, RejectedWithOneClearLine)
{
    // A missing value is reported with the spelling that was typed, -m, but a bad value with the
    // long name, --max. Long names may not be shortened, as --lis shows. A word after an option
    // that needs a value is taken even if it starts with a dash, hence the complaint about "-1"
    // and not about an unknown option. The limits are tested one step outside: instance 255, a
    // serial of ten characters, and a line count one above the largest 64-bit number.
    const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-x"}, "unknown option -x"},
        {{"--lis"}, "unknown option --lis"},
        {{"-m", "7"}, "--max: \"7\" is not 8, 16, 32, 64 or max"},
        {{"-m"}, "-m needs a value (8|16|32|64|max)"},
        {{"--output"}, "--output needs a value (FILE)"},
        {{"--hex=1"}, "--hex takes no value"},
        {{"-i", "255"}, "--instance: \"255\" is not an instance number from 0 to 254"},
        {{"-i", "-1"}, "--instance: \"-1\" is not an instance number from 0 to 254"},
        {{"-i", "+1"}, "--instance: \"+1\" is not an instance number from 0 to 254"},
        {{"-i", "1x"}, "--instance: \"1x\" is not an instance number from 0 to 254"},
        {{"-i", "1", "-s", "VT1"}, "--instance and --serial cannot be used together"},
        {{"-s", ""}, "--serial: the serial is empty"},
        {{"-s", "0123456789"}, "--serial: \"0123456789\" is longer than a serial (9 characters)"},
        {{"--timestamps=bad"}, "--timestamps: \"bad\" is not iso, elapsed, unix or delta"},
        {{"-tq"}, "--timestamps: \"q\" is not iso, elapsed, unix or delta"},
        {{"-n", "0"}, "--lines: \"0\" is not a number of lines from 1 up"},
        {{"-n", "18446744073709551616"}, "--lines: \"18446744073709551616\" is not a number of lines from 1 up"},
        {{"--timeout", "0"}, "--timeout: \"0\" is not a number of seconds above 0"},
        {{"--timeout", "-1"}, "--timeout: \"-1\" is not a number of seconds above 0"},
        {{"--timeout", "1s"}, "--timeout: \"1s\" is not a number of seconds above 0"},
        {{"--timeout", "inf"}, "--timeout: \"inf\" is not a number of seconds above 0"},
        {{"--timeout", "nan"}, "--timeout: \"nan\" is not a number of seconds above 0"},
        {{"--timeout", " 1"}, "--timeout: \" 1\" is not a number of seconds above 0"},
        {{"-o", ""}, "--output: the file name is empty"},
        {{"A", "B"}, "more than one device name: \"A\" and \"B\""},
        {{""}, "the device name is empty"},
    };
    for (const auto &c : cases) {
        const CliParse parse = parseCliOptions(c.args);
        EXPECT_EQ(parse.error, c.error) << ::testing::PrintToString(c.args);
    }
    // The text after the colon comes from the regular expression library and may differ between
    // libraries, so only the beginning is compared; rfind with position 0 tests just that.
    const CliParse bad = parseCliOptions({"--until", "(unclosed"});
    EXPECT_EQ(bad.error.rfind("--until: \"(unclosed\" is not a regular expression: ", 0), 0u) << bad.error;
}

// --on-match REGEX --exec COMMAND [ARG...] ; pairs, as find's -exec takes
// its words up to ';'; --values.
TEST(CliOptions, ActionsAndValues)
{
    // Words between --exec and the lone ";" belong to the command, even those that look like
    // options: -u and --x are passed on, while -q after the ";" is parsed here again. The second
    // pair gives its first command word with an equals sign.
    const CliParse two = parseCliOptions({"--on-match", "Hard(Fault)", "--exec", "notify-send", "-u", "critical", "--x",
                                          ";", "-q", "--on-match", "x", "--exec=/bin/true", ";", "--values", "Board"});
    ASSERT_TRUE(two.ok()) << two.error;
    const CliOptions &o = two.options;
    // Must hold before the two actions are indexed below.
    ASSERT_EQ(o.actions.size(), 2u);
    EXPECT_TRUE(o.actions[0].pattern.search("HardFault at 0x08000000"));
    EXPECT_EQ(o.actions[0].command, (std::vector<std::string>{"notify-send", "-u", "critical", "--x"}));
    EXPECT_EQ(o.actions[1].command, (std::vector<std::string>{"/bin/true"}));
    EXPECT_TRUE(o.quiet && o.values);
    EXPECT_EQ(o.deviceName, "Board");
    EXPECT_FALSE(parseCliOptions({}).options.values);

    // The pairing rules: an --on-match without its --exec is refused, and so is an --exec without
    // an --on-match before it. One --on-match covers one --exec only, so the second --exec in the
    // fifth case is refused as if it stood alone.
    const struct {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--exec", "true", ";"}, "--exec goes after an --on-match REGEX"},
        {{"--on-match", "x"}, "--on-match \"x\" needs an --exec COMMAND ... ; after it"},
        {{"--on-match", "x", "--exec", "true"}, "--exec: the command's words end with an argument ';' (quoted, as in \\;)"},
        {{"--on-match", "x", "--exec", ";"}, "--exec: the command is empty"},
        {{"--on-match", "x", "--exec", "a", ";", "--exec", "b", ";"}, "--exec goes after an --on-match REGEX"},
        {{"--values", "--hex"}, "--values and --hex cannot be used together"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseCliOptions(c.args).error, c.error) << ::testing::PrintToString(c.args);
    const CliParse bad = parseCliOptions({"--on-match", "(x", "--exec", "true", ";"});
    EXPECT_EQ(bad.error.rfind("--on-match: \"(x\" is not a regular expression: ", 0), 0u) << bad.error;
}

// The command line of an action's command on Windows: each word quoted for
// the C runtime's parser (which tests/windows reads them back with).
TEST(CliOptions, WindowsCommandLineQuotesEachWord)
{
    // The table is kept in a header of its own so that the same cases serve more than one test; a
    // case added there is checked here without further work.
    for (const WindowsCommandLineCase &c : kWindowsCommandLineCases)
        EXPECT_EQ(windowsCommandLine(c.argv), c.line) << ::testing::PrintToString(c.argv);
    // No line can carry a program's name with a double quote.
    EXPECT_EQ(windowsCommandLine({}), std::nullopt);
    EXPECT_EQ(windowsCommandLine({"pro\"g", "x"}), std::nullopt);
    // In a word after the first a quote can be carried: the word x"y is put in quotes and its own
    // quote gets a backslash before it. The runtime reads the program's name by simpler rules,
    // without that escape.
    EXPECT_EQ(windowsCommandLine({"prog", "x\"y"}), "prog \"x\\\"y\"");
}

// The help is the manual's source: every option of the table is in it, and
// it fits a terminal of 80 columns.
TEST(CliOptions, HelpShowsEveryOptionWithinEightyColumns)
{
    const std::string help = helpText();
    // The help must begin with the usage text, so the two cannot drift apart.
    EXPECT_EQ(help.rfind(usageText(), 0), 0u);
    for (const CliOptionSpec &spec : kCliOptions) {
        EXPECT_NE(help.find("--" + std::string(spec.longName)), std::string::npos) << spec.longName;
        // A NUL short name means that the option has only a long one. Otherwise the help must show
        // both together, in the form "-m, --max", and not just mention the letter somewhere.
        if (spec.shortName != '\0') {
            EXPECT_NE(help.find(std::string("-") + spec.shortName + ", --" + std::string(spec.longName)),
                      std::string::npos);
        }
    }
    // The limit is 79, so that no line fills the last of the 80 columns. The size is in bytes, so
    // a character outside ASCII would count more than once.
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
    // The version is spelled out in full, so raising it means changing this line as well.
    EXPECT_EQ(versionText(), "glintwatch-cli 1.0.0.39");
}

// --remote COMMAND: split as a POSIX shell splits words, nothing expanded;
// the far side's command line carries the selection given here.
TEST(RemoteCommand, SplitAsAShellWouldWithoutExpanding)
{
    // Within double quotes a backslash is removed only before characters that are special there:
    // \" and \$ lose it, while \x keeps it. Outside quotes it makes the next character plain, and
    // before a line feed both vanish, which joins "one" and "two". A pair of empty quotes is an
    // empty word on its own but adds nothing inside x''y.
    const struct {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"ssh -p 2222 lab1", {"ssh", "-p", "2222", "lab1"}},
        {"  docker\texec   rig ", {"docker", "exec", "rig"}},
        {"ssh -o 'ProxyJump bastion' lab1", {"ssh", "-o", "ProxyJump bastion", "lab1"}},
        {"sh -c \"echo \\\"hi\\\" \\$HOME \\x\"", {"sh", "-c", "echo \"hi\" $HOME \\x"}},
        {"a\\ b c\\'d", {"a b", "c'd"}},
        {"'' \"\" x''y", {"", "", "xy"}},
        {"$HOME ~ *.c `id`", {"$HOME", "~", "*.c", "`id`"}},
        {"one\\\ntwo", {"onetwo"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        std::string error;
        const auto words = splitCommandWords(c.text, &error);
        // Empty text is a success with no words, so failure shows in the optional and not in the
        // number of words.
        ASSERT_TRUE(words) << c.text << ": " << error;
        EXPECT_EQ(*words, c.words) << c.text;
    }
    const struct {
        const char *text;
        const char *error;
    } bad[] = {
        {"ssh 'lab1", "a single quote is not closed"},
        {"ssh \"lab1", "a double quote is not closed"},
        {"ssh lab1\\", "a backslash ends the command"},
    };
    for (const auto &c : bad) {
        std::string error;
        EXPECT_FALSE(splitCommandWords(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }

    // The far command is the split --remote text, then the program, then the options that choose
    // and read the board, with the device name last and only if one was given. Short options come
    // out in their long form, and the position stored for --max is turned back into its word, so
    // -m 16 becomes --max 16. Options about showing, such as -t in the second case, stay on this
    // side.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> command;
    } lines[] = {
        {{"--remote", "ssh lab1"}, {"ssh", "lab1", "glintwatch-cli", "--record", "-", "-q"}},
        {{"--remote", "env", "--remote-cli", "/opt/gw/glintwatch-cli", "-s", "VT012345", "-m", "16", "Board", "-t"},
         {"env", "/opt/gw/glintwatch-cli", "--record", "-", "-q", "--serial", "VT012345", "--max", "16", "Board"}},
        {{"--remote=docker exec rig", "-i", "2", "--no-wait"},
         {"docker", "exec", "rig", "glintwatch-cli", "--record", "-", "-q", "--instance", "2", "--no-wait"}},
    };
    for (const auto &c : lines) {
        const CliParse parse = parseCliOptions(c.args);
        ASSERT_TRUE(parse.ok()) << parse.error;
        std::string error;
        EXPECT_EQ(remoteCommandLine(parse.options, &error), c.command) << error;
    }
    std::string error;
    // An empty command line is the sign of failure here, and the reason is in error, with the
    // option's name put before the message from the splitter.
    EXPECT_TRUE(remoteCommandLine(parseCliOptions({"--remote", "ssh 'lab1"}).options, &error).empty());
    EXPECT_EQ(error, "--remote: a single quote is not closed");

    // Combinations refused by the parser itself, before any command line is built. A --remote of
    // blanks only counts as empty, since it would split into no words.
    const struct {
        std::vector<std::string> args;
        const char *error;
    } refused[] = {
        {{"--remote", " "}, "--remote: the command is empty"},
        {{"--remote-cli", "gw"}, "--remote-cli goes with --remote"},
        {{"--remote", "ssh lab1", "--list"}, "--remote shows a board elsewhere: --list and --replay do not go with it"},
        {{"--replay", "-", "--speed", "real"}, "--replay - shows the stream as it comes: --speed does not go with it"},
    };
    for (const auto &c : refused)
        EXPECT_EQ(parseCliOptions(c.args).error, c.error) << ::testing::PrintToString(c.args);
}

// ---------------------------------------------------------------- hex dump

TEST(HexDump, SixteenBytesALineWithAsciiColumn)
{
    // Ten bytes, so the line is a short one. In the last column 0xEF and the line feeds become
    // dots, and the six missing bytes are filled with blanks so that the bar stands where it does
    // on a full line.
    const std::uint8_t read[] = {0xEF, '1', '.', '4', '.', '2', '\n', 'A', 'B', '\n'};
    std::string out;
    appendHexDump(out, read, sizeof read, 0, "");
    const std::string line = "00000000  ef 31 2e 34 2e 32 0a 41  42 0a                    |.1.4.2.AB.|\n";
    EXPECT_EQ(out, line);
    // The help shows this very line.
    EXPECT_NE(helpText().find("  " + line), std::string::npos);

    // Twenty bytes need two lines, 16 and 4. The values run from 0x1B, which has no printable
    // form, in steps of 5 up to 0x7A, which is 'z'.
    std::uint8_t longer[20];
    for (int i = 0; i < 20; ++i)
        longer[i] = static_cast<std::uint8_t>(0x1B + i * 5);
    out.clear();
    // The offset given is that of the first byte, so the second line shows 0x1F0 + 0x10 = 0x200.
    // The prefix is repeated on both lines, which lets each be read on its own.
    appendHexDump(out, longer, sizeof longer, 0x1F0, "12.345 ");
    EXPECT_EQ(out, "12.345 000001f0  1b 20 25 2a 2f 34 39 3e  43 48 4d 52 57 5c 61 66  |. %*/49>CHMRW\\af|\n"
                   "12.345 00000200  6b 70 75 7a                                       |kpuz|\n");
    out.clear();
    // With no bytes there is no line at all, not even one with the offset.
    appendHexDump(out, longer, 0, 0, "");
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------- device choice

TEST(DeviceList, ItemTextAndChoice)
{
    // The second serial has nine characters, but the item text shows only its first eight, so
    // VT0999999 appears as VT099999. Both spellings have to find the device below.
    const std::vector<ListedDevice> devices{{0, "VT012345"}, {3, "VT0999999"}};
    EXPECT_EQ(deviceItemText("Vantorix", devices[0]), "Vantorix0 - VT012345");
    EXPECT_EQ(deviceItemText("vantorix", devices[1]), "vantorix3 - VT099999");

    // Parses real arguments instead of filling the options by hand, so the choice is tested with
    // the defaults the parser sets. The result is a position in the list, or nothing.
    const auto choose = [&](std::vector<std::string> args, const std::vector<ListedDevice> &list) {
        const CliParse parse = parseCliOptions(args);
        EXPECT_TRUE(parse.ok()) << parse.error;
        return chooseDevice(list, parse.options);
    };
    EXPECT_EQ(choose({}, devices), 0u);
    // Instance 3 is the device's own number; the answer 1 is its place in the list.
    EXPECT_EQ(choose({"-i", "3"}, devices), 1u);
    // An instance that is not there gives nothing and does not fall back to the first device.
    EXPECT_EQ(choose({"-i", "5"}, devices), std::nullopt);
    EXPECT_EQ(choose({"-s", "VT0999999"}, devices), 1u);
    EXPECT_EQ(choose({"-s", "VT099999"}, devices), 1u) << "as --list shows it";
    // A serial cut shorter than the shown form must not match, so this is no general prefix
    // search.
    EXPECT_EQ(choose({"-s", "VT09999"}, devices), std::nullopt);
    EXPECT_EQ(choose({}, {}), std::nullopt);
}

// A reader that does not read: the writer's queue takes what it can and
// drops the rest as whole lines, counted; what the reader then gets is every
// line it was given, whole and in order, and stderr is told how many went.
TEST(OutputWriter, DropsWholeLinesPastItsQueueAndSaysSo)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // A small pipe fills quickly. The 1000 lines of 100 bytes make 100,000 bytes, far more than
    // the pipe and the 16 KiB queue can hold together, so lines must be dropped.
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    constexpr int kLines = 1000;
    std::string got;
    std::vector<std::string> notices;
    unsigned long long dropped = 0;
    {
        // The block ends the writer's life before the descriptors are closed, so it cannot write
        // to a closed or reused one.
        OutputWriter out(fds[1], 16 * 1024);
        for (int i = 0; i < kLines; ++i) {
            std::string line = "line " + std::to_string(i) + " ";
            // Pads each line to 99 characters, so that a line cut short or run into another shows
            // by its length alone.
            line.resize(99, 'x');
            out.append(line + "\n");
            out.flush();
        }
        // Read after the last line is handed over, so the number stays fixed while the reader
        // below catches up, and kLines - dropped is what must still arrive.
        dropped = out.droppedLines();
        EXPECT_GT(dropped, 0u);
        // The reader comes back: the rest arrives, and the drop is told.
        while (std::count(got.begin(), got.end(), '\n') < static_cast<long>(kLines - dropped)) {
            pollfd p{fds[0], POLLIN, 0};
            // Five seconds without data count as a failure, so a writer that has stopped cannot
            // hang the test.
            ASSERT_GT(poll(&p, 1, 5000), 0) << got.size();
            char buffer[4096];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            got.append(buffer, static_cast<std::size_t>(n));
        }
        // Nothing new is handed over here. Notices are collected both before and after finish, as
        // the test does not depend on which of the two brings out the first; only their order is
        // checked at the end.
        out.flush();
        for (std::string &notice : out.takeNotices())
            notices.push_back(std::move(notice));
        out.finish(std::chrono::milliseconds(1000));
        for (std::string &notice : out.takeNotices())
            notices.push_back(std::move(notice));
        EXPECT_EQ(out.failure(), "");
        // The writer's own count must agree with what came out of the pipe, so dropped lines are
        // not in it.
        EXPECT_EQ(out.stdoutBytes(), got.size());
    }
    close(fds[0]);
    close(fds[1]);

    std::istringstream lines(got);
    int previous = -1;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_EQ(line.size(), 99u) << line;
        const int number = std::stoi(line.substr(5));
        // Gaps are allowed, since lines were dropped, but a repeated or swapped line is not.
        EXPECT_GT(number, previous);
        previous = number;
    }
    // Two notices in this order: one for the stretch of dropped lines and one with the total.
    // There was a single stretch, so both carry the same number.
    const std::string count = std::to_string(dropped) + " lines dropped from stdout: it did not take them in time";
    const std::vector<std::string> expected{count, "in all " + count};
    EXPECT_EQ(notices, expected);
}

namespace {

// Reads what the pipe holds until it has `lines` line feeds, or 5 s pass.
std::string readLines(int fd, long lines)
{
    std::string got;
    // A read takes whatever the pipe holds, so the result can run past the last line asked for.
    while (std::count(got.begin(), got.end(), '\n') < lines) {
        pollfd p{fd, POLLIN, 0};
        // On a timeout the caller gets what has come so far, and its comparison then fails with
        // that text instead of waiting for ever.
        if (poll(&p, 1, 5000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// Reads what comes until the pipe has been quiet for 300 ms.
std::string readQuiet(int fd)
{
    std::string got;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Silence is the only end mark, since the writing end stays open in this process and the
        // pipe never reports its end.
        if (poll(&p, 1, 300) <= 0)
            return got;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace

// A hand-over longer than the queue's limit goes to an empty queue, whole;
// while anything waits, the limit holds.
TEST(OutputWriter, HandOverLongerThanTheLimitGoesToAnEmptyQueue)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // 100,001 bytes against a limit of 16,384. The usual Linux pipe holds 65,536 bytes, so with no
    // reader yet about 34,000 remain with the writer, and the short line that follows does not
    // find the queue empty.
    const std::string big = std::string(100'000, 'b') + "\n";
    {
        OutputWriter out(fds[1], 16 * 1024);
        out.append(big);
        out.flush();
        out.append("next\n");
        out.flush();
        EXPECT_EQ(out.droppedLines(), 1u) << "the queue was not empty";
        // The only line feed in big is its last byte, so waiting for one line means waiting for
        // the whole of it. The comparison also shows that "next" did not slip in.
        EXPECT_EQ(readLines(fds[0], 1), big);
        out.finish(std::chrono::milliseconds(1000));
    }
    close(fds[0]);
    close(fds[1]);
}

// Status lines for a stderr that does not read: the caller never waits,
// lines past the limit are dropped and counted, and whenever stderr has taken
// enough again a warning says how many went; in all, every line is either
// written, whole and in order, or counted in a warning.
TEST(StatusWriter, NeverWaitsDropsPastItsLimitAndSaysSo)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The thousand lines come to about 100 KB, so a pipe this small and a limit of 8 KiB have to
    // lose some.
    fcntl(fds[0], F_SETPIPE_SZ, 4096);
    StatusWriter status(fds[1], 8 * 1024);
    const auto start = steady_clock::now();
    for (int i = 0; i < 1000; ++i)
        status.write("line " + std::to_string(i) + " " + std::string(90, 's') + "\n");
    // A wide bound: a writer that waited for the reader would never get here, as nobody reads
    // until the loop is over.
    EXPECT_LT(steady_clock::now() - start, seconds(5)) << "held up by the reader";
    // Taken before "after" is written, so it covers the thousand numbered lines only.
    const unsigned long long dropped = status.droppedLines();
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, 1000u);
    // Whatever stderr took, then a last line, which brings the rest of the count.
    std::string got = readQuiet(fds[0]);
    // Written only once the pipe has been drained and gone quiet; with the queue still full this
    // line could be dropped itself.
    status.write("after\n");
    got += readQuiet(fds[0]);
    status.finish(std::chrono::milliseconds(1000));

    const std::string noticeHead = "glintwatch-cli: warning: ";
    const std::string noticeTail = " lines of status dropped from stderr: it did not take them in time";
    // Warnings may come more than once, each with the lines lost since the one before, so their
    // numbers are added up.
    unsigned long long told = 0;
    unsigned long long written = 0;
    int previous = -1;
    std::istringstream lines(got);
    std::string line;
    std::string last;
    while (std::getline(lines, line)) {
        last = line;
        if (line.rfind(noticeHead, 0) == 0) {
            ASSERT_EQ(line.substr(line.size() - noticeTail.size()), noticeTail) << line;
            // The number stands right after the head, and stoull stops at the blank behind it.
            told += std::stoull(line.substr(noticeHead.size()));
        } else if (line.rfind("line ", 0) == 0) {
            // Whole: "line N " and its 90 characters.
            ASSERT_EQ(line.substr(line.find(' ', 5) + 1), std::string(90, 's')) << line;
            // Skips "line " and reads up to the next blank. The numbers may jump but must rise.
            const int number = std::stoi(line.substr(5));
            EXPECT_GT(number, previous);
            previous = number;
            ++written;
        } else {
            EXPECT_EQ(line, "after");
        }
    }
    // The warning with the remaining count goes out before the line that brought it, so that line
    // is still the last.
    EXPECT_EQ(last, "after");
    // Each numbered line was either read here or counted as dropped; "after" is in neither number.
    EXPECT_EQ(written + dropped, 1000u);
    EXPECT_EQ(told, dropped);
    close(fds[0]);
    close(fds[1]);
}
