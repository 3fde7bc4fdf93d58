// Token tables: how long loading a full table takes, and whether decoding
// with a loaded table is as fast as with the built-in one.
//
//   1. Load: a 128-entry table file (realistic texts, a firmware section,
//      comments) read and parsed from disk, many times; its median and worst
//      time against the goal of 10 ms. Printing the built-in table as well.
//   2. Decode: a stream of firmware lines (characters, tokens, line feeds)
//      through a decoder into a debug window with no view, in reads of 128
//      bytes, with the built-in texts, with the built-in table printed and
//      loaded, and with the loaded 128-entry table; MB/s of input each, the
//      best of five rounds in turns. Then with the trust monitor fed every
//      read and every line.
// Prints its figures; asserts nothing.
//
//   build/bin/bench_tokens [MEGABYTES]   (32 by default)
#include "capture/DebugDecoder.h"
#include "capture/TokenTable.h"
#include "capture/TokenTrust.h"
#include "display/DebugWindow.h"
#include "display/LineStream.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLoadGoalMs = 10.0;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A table such as a firmware developer writes: every byte defined with a
// text of 10 to 50 characters, some with blanks at the ends or non-ASCII.
std::string fullTableText()
{
    std::string text = "# A custom firmware's tokens, all 128 of them.\n"
                       "format = 1\nname = \"Acme Sensor Firmware\"\nversion = \"2.1.0\"\n\n"
                       "[firmware]\nbanner = 'Firmware, version \\d'\n"
                       "fits = '^Acme Sensor Firmware, version 2\\.1(\\.\\d+)?$'\n\n[tokens]\n";
    const char *words[] = {"I2C", "SPI", "read", "write", "timeout", "nak", "Température", "count = 0x",
                           "sensor", "calibration", "error", "state", "queue", "overflow"};
    std::mt19937 random(7);
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        char key[8];
        std::snprintf(key, sizeof key, "0x%02X", b);
        std::string entry = (b % 5 == 0) ? " " : "";
        while (entry.size() < 10 + random() % 40)
            entry += std::string(words[random() % std::size(words)]) + (random() % 3 ? " " : ": ");
        text += std::string(key) + " = \"" + entry + "\"   # entry " + std::to_string(b - 0x80) + "\n";
    }
    return text;
}

// Firmware output: lines of characters and tokens, about 64 bytes a line.
std::vector<std::uint8_t> firmwareStream(std::size_t bytes)
{
    std::vector<std::uint8_t> out;
    out.reserve(bytes);
    std::mt19937 random(11);
    while (out.size() < bytes) {
        const std::size_t length = 20 + random() % 80;
        for (std::size_t i = 0; i < length && out.size() < bytes; ++i) {
            if (random() % 6 == 0)
                out.push_back(static_cast<std::uint8_t>(0x80 + random() % 128));
            else
                out.push_back(static_cast<std::uint8_t>(0x20 + random() % 0x5F));
        }
        out.push_back('\n');
    }
    out.resize(bytes);
    return out;
}

struct LineSink : LineListener {
    TokenTrust *trust = nullptr;
    std::size_t lines = 0;
    std::size_t warnings = 0;
    void debugLine(std::string_view line) override
    {
        ++lines;
        if (trust != nullptr && trust->line(line))
            ++warnings;
    }
};

// MB/s of input through a decoder with these texts; with a trust monitor,
// it takes every read and every line as well.
double decodeRate(const std::array<std::string, TokenTable::kTokenCount> &texts,
                  const std::vector<std::uint8_t> &stream, TokenTrust *trust, std::size_t *warnings)
{
    LineSink sink;
    sink.trust = trust;
    DebugDecoder decoder;
    decoder.lines().subscribe(&sink);
    decoder.sDebugStrings = texts;
    const auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, stream.size() - at);
        decoder.DecodeDebugData(stream.data() + at, static_cast<std::int32_t>(n));
        if (trust != nullptr && trust->bytes(stream.data() + at, n))
            ++sink.warnings;
    }
    const double seconds = msSince(start) / 1000.0;
    decoder.lines().unsubscribe(&sink);
    if (warnings != nullptr)
        *warnings = sink.warnings;
    return static_cast<double>(stream.size()) / 1e6 / seconds;
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 32;

    // 1. Load.
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "bench_tokens_table.toml";
    const std::string text = fullTableText();
    std::ofstream(file, std::ios::binary) << text;
    TokenTableError error;
    const std::optional<TokenTable> full = TokenTable::load(file.string(), &error);
    if (!full || full->definedSet().count() != 128) {
        std::fprintf(stderr, "bench_tokens: the table did not load: %s\n", error.toString().c_str());
        return 1;
    }
    constexpr int kLoads = 300;
    std::vector<double> times;
    for (int i = 0; i < kLoads; ++i) {
        const auto start = Clock::now();
        const std::optional<TokenTable> table = TokenTable::load(file.string(), &error);
        times.push_back(msSince(start));
        if (!table)
            return 1;
    }
    std::sort(times.begin(), times.end());
    const auto printStart = Clock::now();
    std::size_t printed = 0;
    for (int i = 0; i < kLoads; ++i)
        printed += TokenTable::builtin().toToml().size();
    const double printMs = msSince(printStart) / kLoads;
    std::filesystem::remove(file);
    std::printf("Load of a 128-entry table (%zu bytes), %d times: median %.3f ms, 95th percentile %.3f ms, "
                "worst %.3f ms (goal under %.0f ms: %s)\n",
                text.size(), kLoads, times[times.size() / 2], times[times.size() * 95 / 100], times.back(), kLoadGoalMs,
                times[times.size() / 2] < kLoadGoalMs ? "met" : "NOT met");
    std::printf("Print of the built-in table (%zu bytes): %.3f ms\n", printed / kLoads, printMs);

    // 2. Decode.
    const std::vector<std::uint8_t> stream = firmwareStream(megabytes * 1000000);
    const TokenTable builtin = TokenTable::builtin();
    const std::optional<TokenTable> printedBuiltin = TokenTable::parse(builtin.toToml(), "printed", &error);
    if (!printedBuiltin)
        return 1;
    DebugWindow initWindow;
    DebugDecoder init(initWindow);
    init.InitDebugStrings();

    std::printf("Decode of %zu MB in reads of 128 bytes, into a window with no view:\n", megabytes);
    // The kinds take turns, round after round, and each keeps its best rate:
    // the machine's noise falls on all of them alike.
    struct Kind {
        const char *label;
        const std::array<std::string, TokenTable::kTokenCount> *texts;
        const TokenTable *trusted; // the trust monitor's table, or none
        double rate = 0;
        std::size_t warnings = 0;
    };
    Kind kinds[] = {
        {"built-in texts (InitDebugStrings)", &init.sDebugStrings, nullptr},
        {"built-in table printed and loaded", &printedBuiltin->texts(), nullptr},
        {"loaded 128-entry table", &full->texts(), nullptr},
        {"built-in, trust monitor fed", &builtin.texts(), &builtin},
        {"128-entry table, trust monitor fed", &full->texts(), &*full},
    };
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        for (Kind &kind : kinds) {
            std::optional<TokenTrust> trust;
            if (kind.trusted != nullptr)
                trust.emplace(*kind.trusted);
            kind.rate = std::max(kind.rate, decodeRate(*kind.texts, stream, trust ? &*trust : nullptr, &kind.warnings));
        }
    }
    for (const Kind &kind : kinds) {
        std::printf("  %-36s %8.1f MB/s (%.2f of built-in", kind.label, kind.rate, kind.rate / kinds[0].rate);
        if (kind.trusted != nullptr)
            std::printf("; %zu warning%s", kind.warnings, kind.warnings == 1 ? "" : "s");
        std::printf(")\n");
    }
    std::printf("  (the board brings 0.0128 MB/s at most: 128 bytes every 10 ms)\n");
    return 0;
}
