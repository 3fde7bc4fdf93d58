/*
 * Turns the command line into a CliOptions value or a single error text, and builds the usage,
 * help and version texts. One table of options serves both sides: the parser looks names up in it
 * and usageText prints it. parseCliOptions walks the arguments, works out which value belongs to
 * which option and leaves checking and storing to apply, except for --exec, whose words it
 * collects itself. An empty string from apply means success, and the first error ends the walk.
 * Options that exclude or need each other are tested after the walk, so their order on the command
 * line does not matter there.
 */
#include "console/CliOptions.h"

#include "core/ProgramFacts.h"
#include "device/VantorixApi.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>


// The order here is the order in the help. The array's size must follow the number of entries: one
// too many does not compile, one too few leaves a blank entry that usageText would print. A new
// option also needs its case in apply. A short name of '\0' means that there is none. The help
// texts carry their own line breaks, since usageText indents the lines but does not wrap them.
const std::array<CliOptionSpec, 31> kCliOptions{{
    {CliOption::List, 'l', "list", CliArgument::None, "",
     "list the attached devices of NAME, one a line\n"
     "starting with the selection dialog's item text\n"
     "(\"Vantorix0 - VT012345\"), and exit"},
    {CliOption::Instance, 'i', "instance", CliArgument::Required, "N",
     "open this instance (default: the first listed)"},
    {CliOption::Serial, 's', "serial", CliArgument::Required, "S",
     "open the device whose serial is S (in full, or as\n"
     "--list shows it)"},
    {CliOption::Max, 'm', "max", CliArgument::Required, "8|16|32|64|max",
     "maximum debug data per read (default: max)"},
    {CliOption::Timestamps, 't', "timestamps", CliArgument::Optional, "[=iso|elapsed|unix|delta]",
     "prefix each line with the host time at which it\n"
     "completed (default form: iso; also -t FORM)"},
    {CliOption::Output, 'o', "output", CliArgument::Required, "FILE",
     "also append every line to FILE (never truncates;\n"
     "created if missing)"},
    {CliOption::Hex, '\0', "hex", CliArgument::None, "",
     "a hex dump of each read instead of decoded lines"},
    {CliOption::Until, '\0', "until", CliArgument::Required, "REGEX",
     "exit 0 as soon as a complete line matches\n"
     "(RE2 syntax)"},
    {CliOption::Timeout, '\0', "timeout", CliArgument::Required, "SECONDS",
     "with --until: exit 3 if nothing matched in time;\n"
     "alone: stop after SECONDS"},
    {CliOption::Lines, 'n', "lines", CliArgument::Required, "N",
     "stop after N complete lines"},
    {CliOption::NoWait, '\0', "no-wait", CliArgument::None, "",
     "exit 4 when there is no device to open, or when\n"
     "it goes away"},
    {CliOption::Quiet, 'q', "quiet", CliArgument::None, "",
     "no status lines on stderr"},
    {CliOption::Stats, '\0', "stats", CliArgument::None, "",
     "at the end, one line of counts on stderr: ticks,\n"
     "ticks a second, late ticks, the latest and the\n"
     "longest tick, reads, bytes, lines"},
    {CliOption::Format, '\0', "format", CliArgument::Required, "text|json",
     "json: JSON Lines, one object a line and event\n"
     "(time, kind, text, device, serial); also for -o"},
    {CliOption::Color, '\0', "color", CliArgument::Required, "auto|always|never",
     "colour lines by the highlight rules (auto: only\n"
     "when stdout is a terminal and NO_COLOR is unset)"},
    {CliOption::Rules, '\0', "rules", CliArgument::Required, "FILE",
     "highlight rules from FILE instead of the default\n"
     "file in the configuration folder"},
    {CliOption::Tokens, '\0', "tokens", CliArgument::Required, "FILE",
     "decode token bytes with the token table in FILE\n"
     "(read again when it changes); a folder: each\n"
     "banner picks the table it fits"},
    {CliOption::PrintTokens, '\0', "print-tokens", CliArgument::None, "",
     "write the built-in token table as a token table\n"
     "file, and exit"},
    {CliOption::Record, '\0', "record", CliArgument::Required, "FILE",
     "also append the raw reads and events to the\n"
     "recording FILE (never truncates); -: write the\n"
     "recording stream to stdout instead of the lines"},
    {CliOption::Replay, '\0', "replay", CliArgument::Required, "FILE",
     "read the recording FILE instead of a board and\n"
     "write what the live run wrote; -: read a\n"
     "recording stream from stdin as it comes"},
    {CliOption::Speed, '\0', "speed", CliArgument::Required, "fast|real|FACTOR",
     "with --replay: at once (fast, the default), at\n"
     "the recorded pace, or FACTOR times it"},
    {CliOption::Journal, '\0', "journal", CliArgument::None, "",
     "also send lines, events and warnings to the\n"
     "systemd journal"},
    {CliOption::Remote, '\0', "remote", CliArgument::Required, "COMMAND",
     "show a board elsewhere: run COMMAND glintwatch-cli\n"
     "--record - -q (COMMAND split as a shell would:\n"
     "'ssh -p 2222 lab1', 'docker exec rig') and show\n"
     "its stream as a board here; run again when it ends"},
    {CliOption::RemoteCli, '\0', "remote-cli", CliArgument::Required, "PATH",
     "with --remote: the program to run on the far side\n"
     "(default: glintwatch-cli)"},
    {CliOption::Watch, '\0', "watch", CliArgument::None, "",
     "watch the board (--serial S, else the first) that\n"
     "another program of yours owns: its stream, shown\n"
     "here; when it ends, wait for the board"},
    {CliOption::NoShare, '\0', "no-share", CliArgument::None, "",
     "a board that another program of yours owns is\n"
     "waited for (default: its stream is watched)"},
    {CliOption::Help, 'h', "help", CliArgument::None, "",
     "show this help and exit"},
    {CliOption::Version, 'V', "version", CliArgument::None, "",
     "show the version and exit"},
    {CliOption::Values, '\0', "values", CliArgument::None, "",
     "write the values that the rules file's [[value]]\n"
     "tables find, one CSV row time,name,value each,\n"
     "instead of the lines (with --format json: a\n"
     "values member in each line)"},
    {CliOption::OnMatch, '\0', "on-match", CliArgument::Required, "REGEX",
     "with --exec: run a command for each line that\n"
     "matches (RE2 syntax); repeatable"},
    {CliOption::Exec, '\0', "exec", CliArgument::Required, "COMMAND [ARG...] ;",
     "the command of the --on-match before it, run\n"
     "without a shell, one at a time; ';' ends it"},
}};

namespace {

// Ends with a line feed; usageText adds one more for the blank line before the options.
constexpr std::string_view kSynopsis =
    "usage: glintwatch-cli [options] [NAME]\n"
    "Writes the debug output of a Vantorix board's firmware to stdout, one decoded\n"
    "line per output line.  NAME: the device symbolic name, default \"Vantorix\".\n";

// One string literal pieced together by the preprocessor: the pieces on both sides of each #if
// join up, so every branch has to end its own last line with a line feed, and both branches of the
// last one carry the closing semicolon. The limits and times named in the text are plain words,
// not taken from constants, so a change to the behaviour they describe has to be made here as
// well.
constexpr std::string_view kDetails =
    "Without --list, glintwatch-cli opens the device (waiting for one when none is\n"
    "attached), switches debug capture on and writes every complete debug line, in\n"
    "order and once, as it arrives. An unplugged device is waited for, and capture\n"
#if defined(_WIN32)
    "resumes when it comes back. Ctrl+C, Ctrl+Break, closing the console, a closed\n"
    "stdout, --lines, --until and --timeout all end the run the same way: an\n"
    "unfinished line is written as the last line, capture is switched off, the\n"
    "device is closed. A closed stdout ends the run quietly, with exit status 0.\n"
#else
    "resumes when it comes back. SIGINT, SIGTERM, SIGHUP, a closed stdout, --lines,\n"
    "--until and --timeout all end the run the same way: an unfinished line is\n"
    "written as the last line, capture is switched off, the device is closed. A\n"
    "closed stdout (a reader such as head that has had enough) ends the run\n"
    "quietly, exit status 0.\n"
#endif
    "\n"
    "Status lines (which device was opened, unplugged and waiting, back and\n"
    "capturing again, closed; --list finding none) go to stderr, beginning with\n"
    "\"glintwatch-cli: \"; -q leaves them out. Warnings (a token table that does not\n"
    "fit the firmware, a damaged recording, lines an output dropped, a journal that\n"
    "cannot be reached) and errors are written even with -q; a warning begins with\n"
    "\"glintwatch-cli: warning: \". A stderr that nobody reads holds nothing up: up\n"
    "to 1 MiB of status lines wait for it, past that they are dropped and counted.\n"
    "\n"
    "Output lines: [TIMESTAMP ]TEXT and a line feed. Control characters show as\n"
    "Unicode control pictures (ESC as U+241B, DEL as U+2421), so no byte from the\n"
    "firmware can drive the terminal. --output writes the same lines as stdout.\n"
    "A reader that does not keep up never holds up the board's polling: up to\n"
    "4 MiB of lines wait for each output (one read's text, however long, goes to\n"
    "an output with nothing waiting), past that new lines are dropped, and a\n"
    "warning says how many once the output takes lines again, and at the end. The\n"
    "end waits for a stalled output for under a second, then says what it could\n"
    "not write.\n"
    "Timestamps, the host time at which the line completed:\n"
    "  iso       local time with milliseconds and UTC offset:\n"
    "            2026-12-16T03:04:05.123+01:00\n"
    "  elapsed   seconds since glintwatch-cli started: 12.345\n"
    "  unix      seconds since 1970-01-01 UTC: 1797386645.123\n"
    "  delta     seconds since the previous line: +0.012\n"
    "\n"
    "JSON Lines (--format json): one object a line, for each line, event and\n"
    "warning, with the members time (the iso timestamp), kind, text (in JSON's\n"
    "escapes), device (\"Vantorix0\") and serial. kind is \"line\" for the\n"
    "firmware's lines, \"event\" for what happened to the device and the program's\n"
    "messages, \"warning\" for its warnings (as on stderr, without \"warning: \").\n"
    "A reader that knows only \"line\" and \"event\" takes any other kind as an\n"
    "event: never a firmware line. --output writes the same\n"
    "(docs/json-lines.md).\n"
    "\n"
    "Recordings: --record FILE appends the run's raw reads and events to FILE\n"
    "(docs/recording-format.md); --replay FILE reads them instead of a board and\n"
    "writes what the live run wrote for the same options, timestamps included,\n"
    "then exits (3 when --until matched nothing). A recording names the token\n"
    "table it was decoded with; --replay FILE --tokens OTHER decodes it again.\n"
    "\n"
    "Recording streams: --record - writes the recording stream to stdout (a pipe\n"
    "or a file, never a terminal: that is a usage error) instead of the lines,\n"
    "each read's record within the tick that read it; records that stdout cannot\n"
    "take in time are dropped, and the stream says how many. --replay - reads\n"
    "such a stream from stdin and shows it as it comes, until stdin ends (exit\n"
    "0); input that is not a recording is refused as a file is (\"standard input\n"
    "is not a Glintwatch recording\").\n"
    "\n"
    "Boards elsewhere: --remote COMMAND runs COMMAND glintwatch-cli --record - -q,\n"
    "with NAME, --serial, --instance, --max and --no-wait as given, and shows its\n"
    "stream as if the board were here: the local token table, rules, timestamps\n"
    "(the local time a line arrived), JSON, journal, --until and --record apply.\n"
    "COMMAND is split into words as a shell would (quotes, backslashes), with no\n"
    "expansion, and run without a shell; its transport and login are its own\n"
    "(ssh), no network port is opened here. When the command ends or the\n"
    "connection drops, a status line says so with the last lines of the\n"
    "command's stderr, the board shows as unplugged, and the command runs again\n"
    "after 0.5 s, then after twice as long each time (with some jitter), at most\n"
    "10 s (with --no-wait: exit 4 instead). Lines are never repeated. The end of\n"
    "the run closes the command's stdout, which ends the far side as a closed\n"
    "stdout does, then asks the command to end (SIGTERM).\n"
    "\n"
    "Token tables (--tokens FILE, docs/token-tables.md) give token bytes the texts\n"
    "of your own firmware; --print-tokens writes the built-in table to start from.\n"
    "A table that names its firmware warns once when a banner or a token does not\n"
    "fit it. The file is read again when it changes.\n"
    "\n"
    "Colour: --color auto colours stdout by the highlight rules\n"
    "(docs/highlight-rules.md; --rules FILE, else the rules file in the\n"
    "configuration folder) only when stdout is a terminal and NO_COLOR is not set;\n"
    "the --output file is never coloured. The colours are the program's own escape\n"
    "sequences: the firmware's bytes still show as control pictures.\n"
    "\n"
    "--journal sends each line, event and warning to the systemd journal too,\n"
    "with the fields GLINTWATCH_KIND (as JSON's kind), GLINTWATCH_DEVICE and\n"
    "GLINTWATCH_SERIAL, and PRIORITY 6 for a line (or the journal_priority of\n"
    "the first highlight rule that matches it), 5 for an event, 4 for a\n"
    "warning, 3 for the program's errors (a failed close, the library missing). A\n"
    "journal that cannot be reached is said once on stderr; at the end the run\n"
    "waits for the journal for under a second and says how many entries did not\n"
    "reach it.\n"
    "\n"
    "Values (--values): the rules file's [[value]] tables (docs/highlight-rules.md)\n"
    "take numbers out of the lines; stdout (and --output) gets a CSV header\n"
    "time,name,value and one row for each value found instead of the lines: the\n"
    "line's time in the -t form (iso without -t), the table's name, the value.\n"
    "With --format json the lines stay, each with a values member. The rules file\n"
    "is read for them whether or not stdout is coloured; --replay gives the same.\n"
    "\n"
    "Actions (--on-match REGEX --exec COMMAND [ARG...] ;, repeatable): each line\n"
    "that REGEX matches runs COMMAND with its arguments, without a shell, with\n"
    "GLINTWATCH_LINE (the line, controls as pictures), GLINTWATCH_TIME (its iso\n"
    "time), GLINTWATCH_DEVICE and GLINTWATCH_SERIAL in its environment, stdin\n"
    "from the null device. One instance of an action runs at a time: a match\n"
    "meanwhile starts nothing and is counted (\"3 matches while the action ran\",\n"
    "at most once a second). What the command writes (stdout and stderr, its\n"
    "first 10 lines a run) and a failed exit status are status lines; a command\n"
    "that cannot be started is a warning, said once, and its action is left out.\n"
#if defined(_WIN32)
    "Polling never waits for a command. At the end of the run (Ctrl+C included)\n"
    "no action starts; one still running has 1 s to finish, then is terminated.\n"
    "COMMAND is looked for as Windows does (.exe may be left out; a batch file\n"
    "or a built-in of cmd needs cmd /c); the words reach it quoted for the C\n"
    "runtime's parser. In PowerShell, write the ';' as ';'.\n"
#else
    "Polling never waits for a command. At the end of the run (a signal\n"
    "included) no action starts; one still running has 1 s to finish, then gets\n"
    "SIGTERM, and SIGKILL 0.5 s later. In a shell, write the ';' as \\; or ';'.\n"
#endif
    "\n"
    "--stats: ticks (10 ms polls), seconds, ticks_per_second; late_ticks, the\n"
    "ticks that came more than 2 ms after they were due in the unbroken 10 ms\n"
    "rhythm (a tick that overran makes the next one late by as much), and\n"
    "max_late_ms, the latest; max_tick_ms, the longest a tick itself took; reads,\n"
    "bytes, lines and the bytes written to stdout.\n"
    "\n"
    "Hex dump (--hex): every byte of every read, 16 bytes a line:\n"
    "  [TIMESTAMP ]OFFSET  HEX BYTES                                         |ASCII|\n"
    "  00000000  ef 31 2e 34 2e 32 0a 41  42 0a                    |.1.4.2.AB.|\n"
    "OFFSET counts the bytes read since the start, in hex; each read starts a new\n"
    "line, stamped with the time of the read. ASCII shows bytes 0x20 to 0x7E as\n"
    "they are and any other byte as '.'. --until and --lines still look at the\n"
    "decoded lines.\n"
    "\n"
    "--until matches the decoded text of each complete line, before control\n"
    "characters become pictures; the matching line is the last one written. The\n"
    "pattern is in RE2 syntax (as egrep's, without backreferences or lookaround;\n"
    "every byte is one character): matching takes time linear in the line, so\n"
    "no pattern can stall the run. A pattern RE2 refuses is a usage error.\n"
    "--timeout counts from the start, waiting for a device included.\n"
    "\n"
    "Exit status:\n"
    "  0  done: a match, a limit reached, a signal, a closed stdout\n"
    "  1  a failure, named on stderr: the device library or one of its functions\n"
    "     missing, the output not writable, the device refused to open\n"
    "  2  usage: a bad option or value; --record - with stdout a terminal\n"
    "  3  --until with --timeout: nothing matched in time; --until with --replay:\n"
    "     nothing in the recording matched\n"
    "  4  --no-wait: no device to open, or the device went away (with --remote:\n"
    "     the remote command ended)\n"
    "\n"
#if defined(_WIN32)
    "The device library (Vantorix.dll) is looked for in glintwatch-cli's folder and\n"
    "the system folders, then in ..\\lib\\glintwatch (the virtual board's folder) when\n"
    "GLINTWATCH_VIRTUAL_BOARD is set (and not 0), then in ..\\lib beside\n"
    "glintwatch-cli; never in the current directory, nor on PATH.\n"
#else
    "The device library (libVantorix.so) is looked for on the system loader's path,\n"
    "then in ../lib/glintwatch (the virtual board's folder) when\n"
    "GLINTWATCH_VIRTUAL_BOARD is set (and not 0), then in ../lib beside\n"
    "glintwatch-cli, then in glintwatch-cli's own folder; never in the current\n"
    "directory. Empty and relative entries of LD_LIBRARY_PATH are skipped (one\n"
    "line on stderr names them) and the search goes on.\n"
#endif
    "\n"
    "Examples:\n"
    "  glintwatch-cli --list\n"
    "  glintwatch-cli -t -o board.log\n"
    "  glintwatch-cli --until 'version 1\\.4' --timeout 10 --no-wait\n"
    "  glintwatch-cli --hex -n 1\n"
    "  glintwatch-cli --record run.gwrec -t\n"
    "  glintwatch-cli --replay run.gwrec --format json\n"
    "  glintwatch-cli --values --rules lab.toml -o values.csv\n"
    "  glintwatch-cli --on-match HardFault --exec ./collect-dump.sh \\;\n"
    "  glintwatch-cli --remote 'ssh -o BatchMode=yes lab1' -t\n"
    "\n"
#if defined(_WIN32)
    "More in the docs folder of the sources: the file formats, how it is built.\n";
#else
    "More in the manual page glintwatch-cli(1), and in /usr/share/doc/glintwatch/:\n"
    "the file formats (recording-format.md, token-tables.md, highlight-rules.md)\n"
    "and how the program is built (architecture.md).\n";
#endif

// Descriptions begin in this column.
constexpr std::size_t kHelpColumn = 27;

// Messages from apply begin with this long form whichever way the option was written: -n 0 is
// answered with a message about --lines.
std::string optionName(const CliOptionSpec &spec)
{
    return "--" + std::string(spec.longName);
}

// Names must match in full: a shortened --time is unknown, not --timeout or --timestamps. The
// pointer leads into the constant table, so it stays valid for the whole run; nullptr means no
// such option.
const CliOptionSpec *findLong(std::string_view name)
{
    for (const CliOptionSpec &spec : kCliOptions) {
        if (spec.longName == name)
            return &spec;
    }
    return nullptr;
}

const CliOptionSpec *findShort(char name)
{
    for (const CliOptionSpec &spec : kCliOptions) {
        // The first test keeps a zero byte inside an argument from matching the options without a
        // short letter, which hold '\0' here.
        if (spec.shortName != '\0' && spec.shortName == name)
            return &spec;
    }
    return nullptr;
}

// "-t elapsed" means what it looks like: a value that can only be a form is
// taken as the form, not as a device name.
bool isFormName(const std::string &arg)
{
    // A device whose name is also a form has to be kept apart from a bare -t, as in -t -- iso: the
    // "--" is no form, so -t takes the default and iso becomes the name.
    return timestampFormNamed(arg).has_value();
}

std::string quoted(std::string_view value)
{
    return "\"" + std::string(value) + "\"";
}

// Takes the whole text as a decimal number from min to max, both included. On failure *value keeps
// what it held, so a caller may use it only after true.
template <typename T>
bool parseUnsigned(std::string_view text, T min, T max, T *value)
{
    // Signs are refused up front, so that the answer does not depend on how from_chars treats them
    // for T. The empty test has to come first, because front() needs a character.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return false;
    T v{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // A number that does not fit T comes back as an error from from_chars. Trailing characters do
    // not: for "5x" it reads 5 and stops at the x, which only the comparison of end with the end
    // of the text catches.
    if (error != std::errc() || end != text.data() + text.size() || v < min || v > max)
        return false;
    *value = v;
    return true;
}

// Applies one option and its value; an error line when the value is bad.
std::string apply(const CliOptionSpec &spec, const std::optional<std::string> &value, CliOptions &o)
{
    const std::string name = optionName(spec);
    // For an option that requires a value the parser has made sure there is one, which is why
    // those cases dereference value without a test; only --timestamps has to expect none. Giving
    // an option twice replaces the earlier value, except for --on-match, which adds an action each
    // time.
    switch (spec.id) {
    case CliOption::List:
        o.list = true;
        break;
    case CliOption::Instance: {
        // 255 stands for "no instance" and can never be opened.
        unsigned instance = 0;
        if (!parseUnsigned<unsigned>(*value, 0, 254, &instance))
            return name + ": " + quoted(*value) + " is not an instance number from 0 to 254";
        // The range check above ends at 254, so the cast to eight bits loses nothing.
        o.instance = static_cast<std::uint8_t>(instance);
        break;
    }
    case CliOption::Serial:
        if (value->empty())
            return name + ": the serial is empty";
        // The limit is the size of the device library's serial field, and a serial that fills it
        // exactly is accepted. The 9 in the message is written out by hand and has to follow that
        // size.
        if (value->size() > sizeof(DeviceInfo::abSerialId))
            return name + ": " + quoted(*value) + " is longer than a serial (9 characters)";
        o.serial = *value;
        break;
    case CliOption::Max: {
        // The position in this list is what gets stored: "8" gives 0, "64" gives 3 and "max" gives
        // 4. The --watch check in parseCliOptions compares with 4 to see whether another size was
        // asked for, so the order here, the loop's count and that number belong together.
        static constexpr std::string_view kNames[] = {"8", "16", "32", "64", "max"};
        bool found = false;
        for (int i = 0; i < 5; ++i) {
            if (*value == kNames[i]) {
                o.maxDataItem = i;
                found = true;
            }
        }
        if (!found)
            return name + ": " + quoted(*value) + " is not 8, 16, 32, 64 or max";
        break;
    }
    case CliOption::Timestamps:
        // A bare -t or --timestamps arrives without a value and means iso. An empty value, as in
        // --timestamps=, is a value and goes through the name lookup.
        if (!value) {
            o.timestamps = TimestampForm::Iso;
        } else if (const auto form = timestampFormNamed(*value)) {
            o.timestamps = *form;
        } else {
            return name + ": " + quoted(*value) + " is not iso, elapsed, unix or delta";
        }
        break;
    case CliOption::Output:
        if (value->empty())
            return name + ": the file name is empty";
        o.outputPath = *value;
        break;
    case CliOption::Hex:
        o.hex = true;
        break;
    case CliOption::Until: {
        std::string error;
        // Compiled while the options are read, so a bad pattern is a usage error before any device
        // is opened. The source text is kept beside the compiled pattern.
        o.until = Pattern::compile(*value, &error);
        if (!o.until)
            return name + ": " + quoted(*value) + " is not a regular expression: " + error + " (RE2 syntax)";
        o.untilText = *value;
        break;
    }
    case CliOption::Timeout: {
        // Seconds as a decimal number; the C locale's point, whatever the user's locale.
        const std::string &text = *value;
        char *end = nullptr;
        // This filter keeps out what strtod would accept beyond plain decimals: "inf", "nan",
        // hexadecimal such as "0x10", and leading spaces. The first character must be a digit or a
        // point, so "+5" and "-5" fail too. "1e3" passes and means 1000 seconds.
        const bool plain = !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string::npos
            && (std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.');
        // Text that failed the filter is not parsed: end then stays null, and -1.0 stands in for
        // the number.
        const double seconds = plain ? std::strtod(text.c_str(), &end) : -1.0;
        // !plain comes first, so a null end is not looked at. The filter lets "1-2" through, but
        // strtod stops at the minus sign and the comparison of end refuses it. The upper limit of
        // 1e8 seconds gives 1e11 milliseconds, well within a long long.
        if (!plain || end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds <= 0.0 || seconds > 1e8)
            return name + ": " + quoted(text) + " is not a number of seconds above 0";
        // Rounded up, so that a tiny timeout does not become zero: 0.0001 s is 0.1 ms and is
        // stored as 1 ms, while 1.5 s is stored as 1500 ms.
        o.timeout = std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
        break;
    }
    case CliOption::Lines: {
        std::uint64_t lines = 0;
        // Zero is refused because a run that stops after no lines has no meaning here. A number
        // beyond 64 bits fails inside from_chars and gets the same message.
        if (!parseUnsigned<std::uint64_t>(*value, 1, UINT64_MAX, &lines))
            return name + ": " + quoted(*value) + " is not a number of lines from 1 up";
        o.lineLimit = lines;
        break;
    }
    case CliOption::NoWait:
        o.noWait = true;
        break;
    case CliOption::NoShare:
        o.noShare = true;
        break;
    case CliOption::Quiet:
        o.quiet = true;
        break;
    case CliOption::Stats:
        o.stats = true;
        break;
    case CliOption::Format:
        if (*value == "text")
            o.format = OutputFormat::Text;
        else if (*value == "json")
            o.format = OutputFormat::Json;
        else
            return name + ": " + quoted(*value) + " is not text or json";
        break;
    case CliOption::Color:
        if (*value != "auto" && *value != "always" && *value != "never")
            return name + ": " + quoted(*value) + " is not auto, always or never";
        // Kept as the word itself; RunFiles::load turns it into a colour mode when the run's files
        // are read.
        o.color = *value;
        break;
    // These four differ only in the member they fill. The conditional below yields the chosen
    // member itself, not a copy, so the assignment lands in o; that works because the four have
    // the same type. A value of "-" is not empty and passes, and for --record and --replay
    // isStandardStream picks it out later.
    case CliOption::Rules:
    case CliOption::Tokens:
    case CliOption::Record:
    case CliOption::Replay:
        if (value->empty())
            return name + ": the file name is empty";
        (spec.id == CliOption::Rules ? o.rulesPath
         : spec.id == CliOption::Tokens ? o.tokensPath
         : spec.id == CliOption::Record ? o.recordPath
                                        : o.replayPath) = *value;
        break;
    case CliOption::PrintTokens:
        o.printTokens = true;
        break;
    // The stored number is a factor of the recorded pace, with 0.0 kept for "as fast as possible".
    // The checks at the end of parseCliOptions look for a speed other than 0.0, so --speed fast
    // does not trip them, while real and any factor do when --replay is not given.
    case CliOption::Speed: {
        if (*value == "fast") {
            o.speed = 0.0;
        } else if (*value == "real") {
            o.speed = 1.0;
        } else {
            char *end = nullptr;
            const double factor = std::strtod(value->c_str(), &end);
            // strtod reports nothing read by leaving end at the start, which for an empty value is
            // also its end, hence the separate empty test. "2x" fails because end stops at the x,
            // and "inf" and "nan" fail in isfinite. Since 0 is refused here, a factor cannot be
            // mistaken for fast.
            if (value->empty() || end != value->c_str() + value->size() || !std::isfinite(factor) || factor <= 0.0
                || factor > 1e6)
                return name + ": " + quoted(*value) + " is not fast, real or a factor above 0";
            o.speed = factor;
        }
        break;
    }
    case CliOption::Journal:
        o.journal = true;
        break;
    case CliOption::Remote:
        // A command of nothing but spaces, tabs and line feeds counts as empty. Otherwise the text
        // is stored as given, not yet split into words.
        if (value->find_first_not_of(" \t\n") == std::string::npos)
            return name + ": the command is empty";
        o.remoteCommand = *value;
        break;
    case CliOption::Watch:
        o.watch = true;
        break;
    case CliOption::RemoteCli:
        if (value->empty())
            return name + ": the program is empty";
        o.remoteCli = *value;
        break;
    case CliOption::Help:
        o.help = true;
        break;
    case CliOption::Version:
        o.version = true;
        break;
    case CliOption::Values:
        o.values = true;
        break;
    case CliOption::OnMatch: {
        std::string error;
        std::optional<Pattern> pattern = Pattern::compile(*value, &error);
        if (!pattern)
            return name + ": " + quoted(*value) + " is not a regular expression: " + error + " (RE2 syntax)";
        // The action starts with an empty command, which marks it as still waiting for its --exec.
        // The parser relies on that mark to decide whether an --exec has an action to belong to.
        o.actions.push_back(MatchAction{*value, *pattern, {}});
        break;
    }
    case CliOption::Exec:
        // The parser deals with --exec before it would call apply, and the option has no short
        // letter that could lead here; the case keeps the switch complete.
        break; // taken with its arguments by the parser
    }
    return {};
}

} // namespace

// Reads the arguments from left to right in one pass. i moves on inside the loop whenever an
// option takes the following argument as its value, so each argument is used once. result.ok() is
// tested before each further step, which leaves the first error in place instead of a later one
// that may only follow from it.
CliParse parseCliOptions(const std::vector<std::string> &args)
{
    CliParse result;
    CliOptions &o = result.options;
    // Held apart from o.deviceName so that a second name can be told from the default; it is
    // copied over at the very end, once every check has passed.
    std::optional<std::string> name;
    bool optionsEnded = false;

    // Returns an error text or an empty string, as apply does. An empty argument, such as "" in a
    // shell, ends up here and is refused instead of being taken for the default name.
    const auto takeName = [&](const std::string &arg) -> std::string {
        if (name)
            return "more than one device name: " + quoted(*name) + " and " + quoted(arg);
        if (arg.empty())
            return "the device name is empty";
        name = arg;
        return {};
    };

    for (std::size_t i = 0; i < args.size() && result.ok(); ++i) {
        const std::string &arg = args[i];
        // A lone "-" is shorter than two characters and so counts as a device name, not as an
        // option. After "--" everything is a name, even an argument that begins with a dash.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.error = takeName(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-') {
            const std::size_t equals = arg.find('=');
            // Only the first '=' separates name and value, so --until=a=b looks for "a=b". For
            // --lines=5 equals is 7, and 7 - 2 gives the five characters of "lines". equals cannot
            // be below 2, because the first two characters are dashes.
            const std::string_view longName = std::string_view(arg).substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            const CliOptionSpec *spec = findLong(longName);
            if (spec == nullptr) {
                result.error = "unknown option --" + std::string(longName);
                continue;
            }
            if (spec->id == CliOption::Exec) {
                // As find's -exec: the words up to ';' are the command.
                if (o.actions.empty() || !o.actions.back().command.empty()) {
                    // Reached when no --on-match came before, and also by a second --exec for the
                    // same action, whose command is then no longer empty. Each --on-match can
                    // therefore have one command.
                    result.error = "--exec goes after an --on-match REGEX";
                    continue;
                }
                std::vector<std::string> command;
                // With --exec=PROGRAM the first word is attached to the option, and the words that
                // follow it are added as usual.
                if (equals != std::string::npos)
                    command.push_back(arg.substr(equals + 1));
                bool ended = false;
                // Moves the outer loop's index, so the command's words are not read again as
                // options: in --exec echo -q ; -n 5 the -q goes to echo, and parsing goes on at
                // -n. Without a ';' the index runs to the end of the arguments and the missing end
                // is reported below. The ';' has to be an argument of its own; "a;" is an ordinary
                // word.
                while (++i < args.size()) {
                    if (args[i] == ";") {
                        ended = true;
                        break;
                    }
                    command.push_back(args[i]);
                }
                if (!ended)
                    result.error = "--exec: the command's words end with an argument ';' (quoted, as in \\;)";
                else if (command.empty() || command.front().empty())
                    result.error = "--exec: the command is empty";
                else
                    o.actions.back().command = std::move(command);
                continue;
            }
            std::optional<std::string> value;
            if (equals != std::string::npos)
                value = arg.substr(equals + 1);
            // The test is whether a value was given, not whether it has any text, so --quiet= is
            // refused as well.
            if (spec->argument == CliArgument::None && value) {
                result.error = optionName(*spec) + " takes no value";
                continue;
            }
            // The next argument is taken only if it names a form. In --timestamps Vantorix1 it
            // does not, so it stays where it is and the next round reads it as the device name.
            if (spec->argument == CliArgument::Optional && !value && i + 1 < args.size() && isFormName(args[i + 1]))
                value = args[++i];
            if (spec->argument == CliArgument::Required && !value) {
                if (i + 1 >= args.size()) {
                    result.error = optionName(*spec) + " needs a value (" + std::string(spec->valueText) + ")";
                    continue;
                }
                // A required value is taken whatever it looks like, even with a leading dash:
                // --output -q writes to a file called -q and does not set quiet.
                value = args[++i];
            }
            result.error = apply(*spec, value, o);
            continue;
        }
        // Short options, bundled as in -lq; a value may follow attached (-n5)
        // or as the next argument (-n 5).
        for (std::size_t k = 1; k < arg.size() && result.ok(); ++k) {
            const CliOptionSpec *spec = findShort(arg[k]);
            if (spec == nullptr) {
                result.error = "unknown option -" + std::string(1, arg[k]);
                break;
            }
            std::optional<std::string> value;
            if (spec->argument != CliArgument::None) {
                if (k + 1 < arg.size()) {
                    // All that is left of the argument becomes the value, so an option with a
                    // value has to be the last letter of a bundle: -qt sets both options, whereas
                    // -tq hands "q" to -t, which refuses it. An '=' is not split off here; -n=5
                    // gives "=5", which is not a number.
                    value = arg.substr(k + 1);
                } else if (spec->argument == CliArgument::Optional && i + 1 < args.size() && isFormName(args[i + 1])) {
                    value = args[++i];
                } else if (spec->argument == CliArgument::Required) {
                    if (i + 1 >= args.size()) {
                        result.error = "-" + std::string(1, spec->shortName) + " needs a value ("
                            + std::string(spec->valueText) + ")";
                        // Leaves only the loop over the letters; the outer loop then ends because
                        // the result is no longer ok.
                        break;
                    }
                    value = args[++i];
                }
                result.error = apply(*spec, value, o);
                // An option that can take a value has used up the argument, or the next one with
                // it, so no letters are left to look at. A bare -t also comes through here, with
                // value unset, because it is the last letter.
                break;
            }
            result.error = apply(*spec, value, o);
        }
    }

    // From here on the options are checked against each other. Each check runs only while there is
    // no error, so their order decides which message a command line with several conflicts gets.
    if (result.ok() && o.instance && o.serial)
        result.error = "--instance and --serial cannot be used together";
    if (result.ok() && o.replayPath && (o.list || o.recordPath || o.noWait || o.instance || o.serial))
        result.error = "--replay reads a recording: --list, --record, --no-wait, --instance and --serial do not go with it";
    if (result.ok() && !o.actions.empty() && o.actions.back().command.empty())
        result.error = "--on-match " + quoted(o.actions.back().patternText) + " needs an --exec COMMAND ... ; after it";
    if (result.ok() && o.values && o.hex)
        result.error = "--values and --hex cannot be used together";
    if (result.ok() && o.speed != 0.0 && !o.replayPath)
        result.error = "--speed goes with --replay";
    // A recording stream through stdout and stdin, and a board elsewhere.
    if (result.ok() && o.speed != 0.0 && isStandardStream(o.replayPath))
        result.error = "--replay - shows the stream as it comes: --speed does not go with it";
    if (result.ok() && o.remoteCli && !o.remoteCommand)
        result.error = "--remote-cli goes with --remote";
    if (result.ok() && o.remoteCommand && (o.list || o.replayPath))
        result.error = "--remote shows a board elsewhere: --list and --replay do not go with it";
    // The 4 is the stored position of "max" in apply's list of sizes, so --watch --max max is
    // accepted while any smaller size is refused.
    if (result.ok() && o.watch && (o.list || o.replayPath || o.recordPath || o.remoteCommand || o.instance || o.maxDataItem != 4))
        result.error = "--watch follows the owner's board: --list, --replay, --record, --remote, --instance and --max do not go with it";
    if (result.ok() && name)
        o.deviceName = *name;
    return result;
}

std::string versionText()
{
    return "glintwatch-cli " + programVersion();
}

// Builds the synopsis and one entry for each option from kCliOptions, so an option added to the
// table shows up in the help without a change here.
std::string usageText()
{
    std::string text(kSynopsis);
    text += '\n';
    for (const CliOptionSpec &spec : kCliOptions) {
        std::string left = "  ";
        // The four spaces are as wide as "-l, ", which keeps the long names in one column whether
        // or not there is a short letter.
        left += spec.shortName != '\0' ? std::string("-") + spec.shortName + ", " : std::string("    ");
        left += optionName(spec);
        // A required value is set off by a space, as in --lines N. An optional one follows
        // directly, because its text already begins with "[=", and for options without a value the
        // text is empty.
        if (spec.argument == CliArgument::Required)
            left += ' ';
        left += spec.valueText;
        // The comparison is strict, so that at least one space is left before the description. "
        // -m, --max 8|16|32|64|max" has 26 characters and is padded to 27; the longer --timestamps
        // entry gets a line of its own, with its description starting on the next.
        if (left.size() < kHelpColumn) {
            left.resize(kHelpColumn, ' ');
        } else {
            left += '\n';
            left.append(kHelpColumn, ' ');
        }
        text += left;
        std::string_view help = spec.help;
        for (;;) {
            // Without a further line feed end is npos, and substr(0, npos) is the whole rest, so
            // the last line is written by the same code before the loop ends.
            const std::size_t end = help.find('\n');
            text += help.substr(0, end);
            text += '\n';
            if (end == std::string_view::npos)
                break;
            // Skips the line feed as well, since it has already been written. A help text that
            // ended in a line feed would add a line of nothing but spaces; none in the table does.
            help.remove_prefix(end + 1);
            text.append(kHelpColumn, ' ');
        }
    }
    return text;
}

std::string helpText()
{
    // kDetails is turned into a std::string first because it is a string_view, which operator+ for
    // strings does not commonly take.
    return usageText() + "\n" + std::string(kDetails);
}
