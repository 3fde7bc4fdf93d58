#pragma once

#include "core/ProgramFacts.h"
#include "display/LineFormat.h"
#include "display/Pattern.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// glintwatch-cli's command line. One table (kCliOptions) is both what the
// parser accepts and what --help shows, so that the help text, and a manual
// page made from it, cannot drift from the program.

enum class CliOption {
    List,
    Instance,
    Serial,
    Max,
    Timestamps,
    Output,
    Hex,
    Until,
    Timeout,
    Lines,
    NoWait,
    Quiet,
    Stats,
    Format,
    Color,
    Rules,
    Tokens,
    PrintTokens,
    Record,
    Replay,
    Speed,
    Journal,
    Remote,
    RemoteCli,
    Watch,
    NoShare,
    Help,
    Version,
    // Values and actions.
    Values,
    OnMatch,
    Exec,
};

enum class OutputFormat { Text, Json };

enum class CliArgument { None, Required, Optional };

struct CliOptionSpec {
    CliOption id;
    char shortName; // '\0' when there is only the long form
    std::string_view longName;
    CliArgument argument;
    // The value as the help shows it: "N" for a required value, "[=...]" for
    // an optional one (which the long form takes after '=' and the short form
    // attached, as in -telapsed).
    std::string_view valueText;
    // The description; '\n' separates its lines.
    std::string_view help;
};

extern const std::array<CliOptionSpec, 31> kCliOptions;

// --on-match REGEX --exec COMMAND [ARG...] ;  one action.
struct MatchAction {
    std::string patternText;
    Pattern pattern;
    std::vector<std::string> command; // the program and its arguments; never empty
};

struct CliOptions {
    std::string deviceName{kDefaultDeviceName};
    bool list = false;
    std::optional<std::uint8_t> instance;
    std::optional<std::string> serial;
    // Maximum-data item: 0 = 8 bytes, 1 = 16, 2 = 32, 3 = 64, 4 = Maximum.
    int maxDataItem = 4;
    TimestampForm timestamps = TimestampForm::None;
    std::optional<std::string> outputPath;
    bool hex = false;
    std::optional<std::string> untilText;
    // RE2: matching takes time linear in the line, whatever the pattern.
    std::optional<Pattern> until;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::uint64_t> lineLimit;
    bool noWait = false;
    // A board another program of this user owns is waited for, not watched.
    bool noShare = false;
    bool quiet = false;
    bool stats = false;
    OutputFormat format = OutputFormat::Text;
    // --color: auto, always, never (record/AnsiRender.h's names).
    std::string color = "auto";
    std::optional<std::string> rulesPath;
    std::optional<std::string> tokensPath;
    bool printTokens = false;
    std::optional<std::string> recordPath;
    std::optional<std::string> replayPath;
    // --speed: 0 as fast as the output takes it, else the recorded pace
    // times this (1 real).
    double speed = 0.0;
    bool journal = false;
    // --remote: the command that reaches the far side ("ssh -p 2222 lab1"),
    // as typed, and the program it runs there.
    std::optional<std::string> remoteCommand;
    std::optional<std::string> remoteCli;
    // --watch: the stream of the program that owns the board.
    bool watch = false;
    bool help = false;
    bool version = false;
    // Values and actions: --values writes the values of the rules file's
    // [[value]] tables (CSV rows, or a values member in JSON) instead of
    // the lines; --on-match/--exec run commands for matching lines.
    bool values = false;
    std::vector<MatchAction> actions;
};

// "-" as the file of --record and --replay: stdout, stdin.
inline bool isStandardStream(const std::optional<std::string> &path)
{
    return path && *path == "-";
}

struct CliParse {
    CliOptions options;
    // One line saying what is wrong; empty when the command line is good.
    std::string error;
    bool ok() const { return error.empty(); }
};

// args: the arguments after the program's name.
CliParse parseCliOptions(const std::vector<std::string> &args);

// "glintwatch-cli 1.0.0.39"
std::string versionText();
// The synopsis and the options: what a usage error shows.
std::string usageText();
// The whole help: the usage, then how output, timestamps, the hex dump and
// the exit status work.
std::string helpText();
