// The decode path on one core: the decoder and the firmware's line stream,
// as a recording's replay runs them, with no debug window and no view; and,
// beside it, the same bytes through decoder and window as the main area takes
// them. Prints megabytes of debug bytes a second.
#include "capture/DebugDecoder.h"
#include "display/DebugWindow.h"
#include "display/LineStream.h"
#include "sim/Firmware.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Counts what a listener gets, so that nothing is optimised away.
struct Count final : LineListener {
    void debugLine(std::string_view line) override
    {
        ++lines;
        characters += line.size();
    }
    std::uint64_t lines = 0;
    std::uint64_t characters = 0;
};

// The virtual board's firmware lines: text with token bytes, a line feed each.
std::vector<std::uint8_t> mixedStream(std::size_t size)
{
    const std::uint8_t serial[9] = {'V', 'T', '0', '1', '2', '3', '4', '5', '\0'};
    std::vector<std::uint8_t> out;
    out.reserve(size + vsim::kMaxLineSize);
    std::uint8_t line[vsim::kMaxLineSize];
    for (std::uint64_t k = 1; out.size() < size; ++k) {
        const std::size_t n = vsim::firmwareLine(k, serial, line);
        out.insert(out.end(), line, line + n);
    }
    out.resize(size);
    return out;
}

// The virtual board's full-rate stream: numbered lines of text and a token.
std::vector<std::uint8_t> fullRate(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    vsim::fillFullRate(out.data(), 0, size);
    return out;
}

// A firmware that never sends a line feed: characters and tokens only.
std::vector<std::uint8_t> noLineFeed(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = i % 17 == 16 ? static_cast<std::uint8_t>(0x80 + (i / 17) % 128) : static_cast<std::uint8_t>('a' + i % 26);
    return out;
}

struct Result {
    double mbPerSecond;
    std::uint64_t lines;
};

// Decodes in reads of 128 bytes, as the poll cycle hands them over.
Result run(const std::vector<std::uint8_t> &bytes, bool withWindow)
{
    DebugWindow window;
    DebugDecoder decoder;
    if (withWindow)
        decoder.setWindow(&window);
    decoder.InitDebugStrings();
    Count count;
    decoder.lines().subscribe(&count);
    const auto start = Clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += 128) {
        const std::size_t n = std::min<std::size_t>(128, bytes.size() - at);
        decoder.DecodeDebugData(bytes.data() + at, static_cast<std::int32_t>(n));
    }
    decoder.lines().endUnfinished();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    decoder.lines().unsubscribe(&count);
    return {double(bytes.size()) / 1e6 / seconds, count.lines};
}

} // namespace

int main(int argc, char **argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 64.0;
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "usage: %s [MEGABYTES]   (64 by default)\n", argv[0]);
        return 2;
    }
    const auto size = static_cast<std::size_t>(megabytes * 1e6);
    std::printf("Decode path on one core, %.0f MB of debug bytes in reads of 128 bytes, best of 3\n", megabytes);
    std::printf("  %-44s %12s %12s\n", "stream", "MB/s", "lines");
    const struct {
        const char *name;
        std::vector<std::uint8_t> bytes;
    } streams[] = {{"full-rate text and tokens", fullRate(size)},
                   {"short firmware lines, mostly tokens", mixedStream(size)},
                   {"no line feed (lines cut at 1024 characters)", noLineFeed(size)}};
    for (bool withWindow : {false, true}) {
        std::printf("%s\n", withWindow ? "decoder and debug window (the main area's model):"
                                       : "decoder and line stream alone (replay, recordings):");
        for (const auto &s : streams) {
            Result best{0, 0};
            for (int i = 0; i < 3; ++i) {
                const Result r = run(s.bytes, withWindow);
                if (r.mbPerSecond > best.mbPerSecond)
                    best = r;
            }
            std::printf("  %-44s %12.1f %12llu\n", s.name, best.mbPerSecond, static_cast<unsigned long long>(best.lines));
        }
    }
    return 0;
}
