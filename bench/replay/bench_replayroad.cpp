// glintwatch-cli --replay FILE -q > /dev/null: the replay through the
// session's road (recorded board, session, decoder, table checks, output),
// in firmware lines a second, as text and as JSON, on two streams: a
// token-heavy one (one or two tokens and a hex value a line, about 4 bytes a
// line) and the virtual board's mixed full-rate text. Reads of 128 bytes,
// 10 ms apart. Prints its figures; asserts nothing.
//
// Run: build/bin/bench_replayroad [MEGABYTES]   (20 by default)
#include "ReplayProcess.h"
#include "record/RecordingWriter.h"
#include "sim/Firmware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A recording of `bytes` bytes of this stream; the count of its lines.
std::uint64_t writeRecording(const std::string &file, std::uint64_t bytes,
                             const std::function<void(std::uint8_t *, std::uint64_t, std::size_t)> &fill)
{
    RecordingWriter writer;
    std::string error;
    if (!writer.openFile(file, &error)) {
        std::fprintf(stderr, "bench_replayroad: %s\n", error.c_str());
        std::exit(1);
    }
    RecordingSession header;
    header.programVersion = "bench";
    header.deviceName = "Vantorix";
    header.serial = "VT012345";
    header.maxData = 127;
    writer.beginSession(header);
    std::uint8_t read[128];
    std::uint64_t lines = 0;
    RecordTimeUs time = 0;
    for (std::uint64_t at = 0; at < bytes; at += sizeof read, time += 10000) {
        fill(read, at, sizeof read);
        for (const std::uint8_t b : read)
            lines += b == '\n' ? 1 : 0;
        writer.writeRead(time, std::span<const std::uint8_t>(read, sizeof read));
        if (writer.waitingBytes() > (4u << 20))
            writer.flush();
    }
    if (!writer.close()) {
        std::fprintf(stderr, "bench_replayroad: %s\n", writer.error().c_str());
        std::exit(1);
    }
    return lines;
}

// The byte at offset `at` of the token-heavy stream: lines of one token and
// a hex digit pair ("\x81" "3F\n"), every other one with a second token.
void fillTokens(std::uint8_t *out, std::uint64_t at, std::size_t count)
{
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> p;
        static const char hex[] = "0123456789ABCDEF";
        for (int i = 0; i < 4096; ++i) {
            p.push_back(static_cast<std::uint8_t>(0x80 + (i * 37) % 100));
            if (i % 2 == 1)
                p.push_back(static_cast<std::uint8_t>(0x80 + (i * 11) % 100));
            p.push_back(static_cast<std::uint8_t>(hex[(i >> 4) & 15]));
            p.push_back(static_cast<std::uint8_t>(hex[i & 15]));
            p.push_back('\n');
        }
        return p;
    }();
    for (std::size_t i = 0; i < count; ++i)
        out[i] = pattern[(at + i) % pattern.size()];
}

} // namespace

int main(int argc, char **argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 20.0;
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "usage: %s [MEGABYTES]   (20 by default)\n", argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/bench_replayroad.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const auto bytes = static_cast<std::uint64_t>(megabytes * 1e6);
    const struct {
        const char *name;
        std::function<void(std::uint8_t *, std::uint64_t, std::size_t)> fill;
    } streams[] = {{"token-heavy", fillTokens}, {"mixed text", vsim::fillFullRate}};
    std::printf("Replay through the session's road: %.1f MB of reads a stream (128 bytes each)\n", megabytes);
    std::printf("  %-12s %-5s %10s %10s %10s %14s\n", "stream", "form", "lines", "wall s", "CPU s", "lines/s");
    for (const auto &stream : streams) {
        const std::string file = (dir / "stream.gwrec").string();
        std::filesystem::remove(file);
        const std::uint64_t lines = writeRecording(file, bytes, stream.fill);
        for (const auto &[form, args] : {std::pair<const char *, std::vector<std::string>>{"text", {}},
                                         {"json", {"--format", "json"}}}) {
            Run best;
            for (int i = 0; i < 3; ++i) {
                const Run run = replay(file, args);
                if (best.status != 0 || run.wallSeconds < best.wallSeconds)
                    best = run;
            }
            if (best.status != 0) {
                std::printf("  %-12s %-5s glintwatch-cli exited with %d\n", stream.name, form, best.status);
                continue;
            }
            std::printf("  %-12s %-5s %10llu %10.2f %10.2f %12.2f M\n", stream.name, form,
                        static_cast<unsigned long long>(lines), best.wallSeconds, best.cpuSeconds,
                        double(lines) / best.wallSeconds / 1e6);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
