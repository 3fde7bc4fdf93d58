// Highlight rules on the lines the virtual board's firmware writes: what 50
// rules add per line against none (matching alone, and matching with the
// terminal rendering of glintwatch-cli), what that is in CPU at the board's
// line rates, and what one rule change costs on a history of 100,000 lines.
// Prints its figures against the goals; asserts nothing.
//
//   build/bin/bench_rules [ROUNDS]   (5 by default; each figure is the best round)
#include "capture/DebugDecoder.h"
#include "display/ControlPictures.h"
#include "display/DebugWindow.h"
#include "record/AnsiRender.h"
#include "record/HighlightRules.h"
#include "sim/Firmware.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using highlight::Colour;
using highlight::LineLook;
using highlight::Rule;
using highlight::RuleSet;
using highlight::Scope;

constexpr std::size_t kHistoryLines = 100000;
// In hundredths of one core's time: 0.3 points is 3 ms of work in a second, which at 100 lines a
// second leaves 30,000 ns for the 50 rules on each line, and at 400 lines a second 7,500 ns.
constexpr double kCpuGoalPoints = 0.3;
// Covers compiling the new rule set and recounting the history, so over 100,000 lines it allows
// 1,000 ns a line.
constexpr double kChangeGoalMs = 100.0;
// Lines a second: the firmware's traces (about a hundred a second), and the
// full-rate stream of 32-byte lines at 12,800 bytes a second.
constexpr double kTraceRate = 100.0;
// 12,800 / 32 = 400 lines a second.
constexpr double kFullRate = 12800.0 / static_cast<double>(vsim::kFullRateLineSize);

// A line's text as the decoder makes it: each token byte its text.
std::string decoded(const DebugDecoder &decoder, const std::uint8_t *bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        // The newline ends the text and is left out, so patterns ending in $ meet the last visible
        // character.
        if (bytes[i] == '\n')
            break;
        // Bytes from 0x80 up index the string table from zero: 0x81 takes entry 1. The bytes are
        // unsigned, without which this test would never hold.
        if (bytes[i] >= 0x80)
            text += decoder.sDebugStrings[bytes[i] - 0x80u];
        else
            text += static_cast<char>(bytes[i]);
    }
    return text;
}

std::vector<std::string> traceLines(const DebugDecoder &decoder, std::size_t count)
{
    const std::uint8_t serial[9] = {'V', 'T', '0', '1', '2', '3', '4', '5', 0};
    std::vector<std::string> lines;
    lines.reserve(count);
    std::uint8_t buffer[vsim::kMaxLineSize];
    // Numbers start at 1. The inner call fills the buffer while the arguments are evaluated,
    // before decoded() reads it, and its result is the line's size; decoded() returns its own
    // string, so one buffer serves every line.
    for (std::size_t k = 0; k < count; ++k)
        lines.push_back(decoded(decoder, buffer, vsim::firmwareLine(k + 1, serial, buffer)));
    return lines;
}

std::vector<std::string> fullRateLines(const DebugDecoder &decoder, std::size_t count)
{
    std::vector<std::string> lines;
    lines.reserve(count);
    std::uint8_t buffer[vsim::kFullRateLineSize];
    for (std::size_t k = 0; k < count; ++k) {
        vsim::fillFullRate(buffer, k * vsim::kFullRateLineSize, vsim::kFullRateLineSize);
        lines.push_back(decoded(decoder, buffer, vsim::kFullRateLineSize));
    }
    return lines;
}

// A colour passed as nullopt stays unset in the rule. The ignoreCase flag is stored inverted, as
// caseSensitive.
Rule makeRule(std::string pattern, Scope scope, std::optional<Colour> fg, std::optional<Colour> bg = std::nullopt,
              bool ignoreCase = false)
{
    Rule r;
    r.pattern = std::move(pattern);
    r.scope = scope;
    r.foreground = fg;
    r.background = bg;
    r.caseSensitive = !ignoreCase;
    return r;
}

// Fifty rules of the kind a firmware developer writes: outcomes, requests,
// addresses, values; whole lines and matched text; some ignoring case.
std::vector<Rule> fiftyRules()
{
    // Positions matter: main() edits rule 2 (the "bus error|busy" one) and walks the matches of
    // rule 5 ("Polling Failure"). A rule inserted ahead of those shifts them and changes what
    // these figures measure.
    std::vector<Rule> rules;
    const Colour red = Colour::ansi(9);
    const Colour yellow = Colour::ansi(11);
    rules.push_back(makeRule(" nak$", Scope::Line, red));
    rules.push_back(makeRule("timeout", Scope::Line, std::nullopt, Colour::rgb(0x60, 0, 0)));
    rules.push_back(makeRule("bus error|busy", Scope::Line, Colour::ansi(1), std::nullopt, true));
    rules.push_back(makeRule("^Error - ", Scope::Line, Colour::ansi(15), Colour::ansi(1)));
    rules.push_back(makeRule("Unexpected byte count, expected 0x[0-9A-F]{2}", Scope::Line, Colour::ansi(13)));
    rules.push_back(makeRule("Polling Failure", Scope::Line, red));
    rules.push_back(makeRule("invalid (parameter|state)", Scope::Line, red, std::nullopt, true));
    rules.push_back(makeRule("Invalid w(Value|Index|Length)", Scope::Line, red));
    rules.push_back(makeRule("Eeprom Table Not Valid", Scope::Line, red));
    rules.push_back(makeRule("version \\d+\\.\\d+\\.\\d+", Scope::Line, Colour::ansi(14)));
    const char *requests[] = {"SetTest", "SetIoConfig", "SetWriteIoPorts", "SetWriteI2C", "SetWriteFastXfer", "SetProperty",
                              "GetTest", "GetIoConfig", "GetReadIoPorts", "GetReadI2C",  "GetVersion",        "GetReadFastXfer",
                              "GetProperty", "GetSerialId", "GetLastError"};
    for (const char *request : requests)
        rules.push_back(makeRule(std::string("^VR_") + request + ": ", Scope::Line, Colour::rgb(0x80, 0x80, 0xC0)));
    const char *addresses[] = {"50", "51", "48", "68", "A0"};
    // For "50" this gives I2C_TRANS_\w+ 0x50\b; the closing \b keeps it from matching the start of
    // a longer number such as 0x501.
    for (const char *address : addresses)
        rules.push_back(makeRule(std::string("I2C_TRANS_\\w+ 0x") + address + "\\b", Scope::Match, yellow));
    const char *properties[] = {"0A", "03", "07"};
    for (const char *property : properties)
        rules.push_back(makeRule(std::string("Property: 0x") + property + "$", Scope::Match, Colour::ansi(10)));
    rules.push_back(makeRule("0x[0-9A-F]{2}", Scope::Match, std::nullopt, Colour::rgb(0x30, 0x30, 0x30)));
    rules.push_back(makeRule("no error", Scope::Match, Colour::ansi(2), std::nullopt, true));
    rules.push_back(makeRule("Count = 0x0[5-9A-F]", Scope::Match, yellow));
    rules.push_back(makeRule("serial ?id: VT\\d+", Scope::Match, Colour::ansi(12), std::nullopt, true));
    rules.push_back(makeRule("I2C_TRANS_XICOR", Scope::Line, Colour::ansi(5)));
    rules.push_back(makeRule("I2C_TRANS_NOADR_NS", Scope::Line, Colour::ansi(5)));
    rules.push_back(makeRule("FastXfer: 0x[0-9A-F]+", Scope::Match, Colour::ansi(6)));
    rules.push_back(makeRule("wLength = \\d+", Scope::Match, Colour::ansi(6)));
    rules.push_back(makeRule("UnDefined Debug String", Scope::Line, Colour::ansi(8)));
    // Eight hex digits of which the last is 0, then a space: "00000010 " fits, "00000011 " does
    // not. Such a line also matches the "^VR_SetTest: " rule above, so two line rules compete for
    // it.
    rules.push_back(makeRule("VR_SetTest: [0-9A-F]{7}0 ", Scope::Line, Colour::ansi(4)));
    rules.push_back(makeRule("assert|panic|fault|overflow", Scope::Line, Colour::ansi(15), Colour::ansi(9), true));
    rules.push_back(makeRule("watchdog", Scope::Line, Colour::ansi(15), Colour::ansi(1), true));
    rules.push_back(makeRule("\\b(tx|rx) underrun\\b", Scope::Line, red, std::nullopt, true));
    rules.push_back(makeRule("crc mismatch", Scope::Line, red, std::nullopt, true));
    rules.push_back(makeRule("retry #\\d+", Scope::Match, yellow));
    rules.push_back(makeRule("stack (low|high) water", Scope::Line, Colour::ansi(3)));
    // The rules above come to 49 (10 + 15 + 5 + 3 + 16), so this adds one, "marker 49". The loop
    // and the resize hold the list at 50 when rules are added or removed above, which the printed
    // "50 rules" relies on.
    while (rules.size() < 50)
        rules.push_back(makeRule("marker " + std::to_string(rules.size()), Scope::Line, Colour::ansi(7)));
    rules.resize(50);
    return rules;
}

// Runs the body `rounds` times and keeps the shortest time, since other load on the machine mostly
// adds to a round. The body must start afresh on each call. With no rounds the result would be the
// 1e30 start value; main() passes at least 1.
template <typename F>
double bestSeconds(int rounds, F &&body)
{
    double best = 1e30;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// The timed loops add their totals here. A volatile write has to be carried out, so the compiler
// can't drop the matching as work without a result.
volatile std::size_t g_sink = 0;

struct PerLine {
    double match;  // ns a line: match()
    double render; // ns a line: match() and the terminal text
};

// Times the same lines twice, once matching alone and once matching and rendering, so render
// already contains match and the two must not be added. The lines must not be empty, as the times
// are divided by their count.
PerLine perLine(const RuleSet &rules, const std::vector<std::string> &lines, int rounds)
{
    LineLook look;
    std::string out;
    const double match = bestSeconds(rounds, [&] {
        std::size_t n = 0;
        for (const std::string &line : lines) {
            rules.match(line, &look);
            // The + 1 turns a lineRule of -1 into 0 before the cast to an unsigned type.
            n += look.spans.size() + static_cast<std::size_t>(look.lineRule + 1);
        }
        g_sink = g_sink + n;
    });
    const double render = bestSeconds(rounds, [&] {
        std::size_t n = 0;
        for (const std::string &line : lines) {
            rules.match(line, &look);
            // appendAnsiLine adds to the string; without the clear, the text would pile up over
            // the lines and n would count earlier ones again. Clearing also lets the string's
            // storage be used again.
            out.clear();
            highlight::appendAnsiLine(out, line, look);
            n += out.size();
        }
        g_sink = g_sink + n;
    });
    const double count = static_cast<double>(lines.size());
    return {match * 1e9 / count, render * 1e9 / count};
}

void reportLive(const char *what, const std::vector<std::string> &lines, const RuleSet &none, const RuleSet &fifty,
                double rate, int rounds)
{
    const PerLine zero = perLine(none, lines, rounds);
    const PerLine many = perLine(fifty, lines, rounds);
    // Extra nanoseconds a line times lines a second is the busy time in each second: 2,000 ns at
    // 400 lines/s is 800,000 ns, or 0.08 points.
    const auto points = [rate](double nsMore) { return nsMore * rate / 1e9 * 100.0; };
    std::printf("%s (%zu lines):\n", what, lines.size());
    std::printf("  match:            %8.0f ns/line with 0 rules, %8.0f ns/line with 50 rules\n", zero.match, many.match);
    std::printf("  match + terminal: %8.0f ns/line with 0 rules, %8.0f ns/line with 50 rules\n", zero.render, many.render);
    // Only the difference between 50 rules and none is held against the goal, taken from the
    // render times because they include matching.
    const double more = points(many.render - zero.render);
    std::printf("  at %.0f lines/s: +%.4f points of one core for 50 rules (goal: under %.1f) %s\n", rate, more,
                kCpuGoalPoints, more < kCpuGoalPoints ? "MET" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is no number, so such an argument runs one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    DebugWindow window;
    DebugDecoder decoder(window);
    decoder.InitDebugStrings();

    const RuleSet none;
    const std::vector<Rule> list = fiftyRules();
    const auto compileStart = Clock::now();
    const RuleSet fifty(list);
    const double compileMs = std::chrono::duration<double, std::milli>(Clock::now() - compileStart).count();
    // A rule that does not apply would make the figures stand for fewer than 50 working rules, so
    // the run stops here.
    if (fifty.hasErrors()) {
        for (const Rule &r : fifty.rules())
            if (!r.applies())
                std::fprintf(stderr, "bad rule %s: %s\n", r.pattern.c_str(), r.error.c_str());
        return 1;
    }
    std::printf("50 rules compiled in %.2f ms\n\n", compileMs);

    const std::vector<std::string> traces = traceLines(decoder, 20000);
    const std::vector<std::string> fullRate = fullRateLines(decoder, 20000);
    reportLive("Firmware traces", traces, none, fifty, kTraceRate, rounds);
    reportLive("Full-rate stream", fullRate, none, fifty, kFullRate, rounds);
    {
        std::size_t coloured = 0;
        std::size_t spans = 0;
        for (const std::string &line : traces) {
            const LineLook look = fifty.match(line);
            coloured += look.lineRule >= 0 ? 1 : 0;
            spans += look.spans.size();
        }
        std::printf("  (traces: %zu of %zu lines take a line colour, %.2f spans a line)\n\n", coloured, traces.size(),
                    static_cast<double>(spans) / static_cast<double>(traces.size()));
    }

    // The history: 100,000 lines, counted for the 50 rules; then one rule's
    // pattern changes (a new rule set from the editor or the file).
    const std::vector<std::string> history = traceLines(decoder, kHistoryLines);
    // The return type is spelled out because a deduced one would be std::string, a copy for each
    // line. The views point into history, which has to stay unchanged while `at` is in use.
    const highlight::LineAt at = [&history](std::size_t i) -> std::string_view { return history[i]; };
    std::vector<std::size_t> counts;
    // The counts outlive the timing: they are the starting point of each recount below, and belong
    // to `fifty` over this same history.
    const double fullCount = bestSeconds(rounds, [&] { counts = highlight::countMatchingLines(fifty, history.size(), at); });

    std::vector<Rule> changedPattern = list;
    changedPattern[2].pattern = "bus error|busy|nak";
    std::vector<Rule> changedColour = list;
    changedColour[2].foreground = Colour::rgb(0xFF, 0x80, 0x00);
    std::vector<std::size_t> recounted;
    // The new set is built inside the timed body, so compiling all 50 rules is part of the figure.
    const double patternChange = bestSeconds(rounds, [&] {
        const RuleSet after(changedPattern);
        recounted = highlight::recountMatchingLines(fifty, counts, after, history.size(), at);
    });
    const double colourChange = bestSeconds(rounds, [&] {
        const RuleSet after(changedColour);
        recounted = highlight::recountMatchingLines(fifty, counts, after, history.size(), at);
    });
    const RuleSet afterPattern(changedPattern);
    // Checks the recount against a count from scratch, outside the timing. A mismatch only adds a
    // warning to the printed line; the exit status stays 0.
    const bool agrees = highlight::recountMatchingLines(fifty, counts, afterPattern, history.size(), at)
        == highlight::countMatchingLines(afterPattern, history.size(), at);
    LineLook look;
    const double rematch = bestSeconds(rounds, [&] {
        std::size_t n = 0;
        for (const std::string &line : history) {
            afterPattern.match(line, &look);
            n += look.spans.size();
        }
        g_sink = g_sink + n;
    });
    const double nextSearch = bestSeconds(rounds, [&] {
        // Every line that rule 5 (a rare one) matches, one jump at a time.
        std::size_t from = 0;
        std::size_t jumps = 0;
        while (const auto found = highlight::nextMatch(fifty, 5, from, history.size(), at)) {
            // Steps past the line just found, or the search could return it again without end. A
            // match on the last line, 99,999, leaves from equal to history.size(), and the next
            // search starts there.
            from = *found + 1;
            ++jumps;
        }
        g_sink = g_sink + jumps;
    });

    std::printf("History of %zu lines, 50 rules:\n", history.size());
    std::printf("  count every rule:                      %8.2f ms\n", fullCount * 1e3);
    const double changeMs = patternChange * 1e3;
    std::printf("  one pattern changed, compile + recount: %8.2f ms (goal: under %.0f) %s%s\n", changeMs, kChangeGoalMs,
                changeMs < kChangeGoalMs ? "MET" : "MISSED", agrees ? "" : "  RECOUNT DISAGREES WITH A FULL COUNT");
    std::printf("  one colour changed, compile + recount:  %8.2f ms\n", colourChange * 1e3);
    std::printf("  re-match every line (looks and spans):  %8.2f ms (what a window never needs: it matches the lines it shows)\n",
                rematch * 1e3);
    std::printf("  walk all matches of a rare rule:        %8.2f ms\n", nextSearch * 1e3);
    return 0;
}
