// glintwatch-cli --replay FILE --speed fast -q > /dev/null on a recording of
// the virtual board's full-rate stream (text and a token every line, reads
// of 128 bytes 10 ms apart): recorded megabytes a second, as text and as
// JSON, on one core; and the size of the recording against the bytes read.
// Prints its figures; asserts nothing.
#include "ReplayProcess.h"
#include "record/RecordingWriter.h"
#include "sim/Firmware.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
    if (!(megabytes > 0)) {
        std::fprintf(stderr, "usage: %s [MEGABYTES]   (100 by default)\n", argv[0]);
        return 2;
    }
    char pattern[] = "/tmp/bench_replay.XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::string file = (dir / "fullrate.gwrec").string();

    // The recording as a live run at the full rate would write it.
    RecordingWriter writer;
    std::string error;
    if (!writer.openFile(file, &error)) {
        std::fprintf(stderr, "bench_replay: %s\n", error.c_str());
        return 1;
    }
    RecordingSession header;
    header.programVersion = "bench";
    header.deviceName = "Vantorix";
    header.serial = "VT012345";
    header.maxData = 127;
    writer.beginSession(header);
    const auto bytesRead = static_cast<std::uint64_t>(megabytes * 1e6);
    std::uint8_t read[128];
    RecordTimeUs time = 0;
    for (std::uint64_t at = 0; at < bytesRead; at += sizeof read, time += 10000) {
        vsim::fillFullRate(read, at, sizeof read);
        writer.writeRead(time, std::span<const std::uint8_t>(read, sizeof read));
        if (writer.waitingBytes() > (4u << 20))
            writer.flush();
    }
    if (!writer.close()) {
        std::fprintf(stderr, "bench_replay: %s\n", writer.error().c_str());
        return 1;
    }
    const double fileMB = double(std::filesystem::file_size(file)) / 1e6;
    std::printf("Replay of a recording: %.1f MB of reads (full rate, 128 bytes each), a %.1f MB file "
                "(%.3f bytes of file a byte read)\n",
                double(bytesRead) / 1e6, fileMB, fileMB * 1e6 / double(bytesRead));
    std::printf("  %-10s %10s %10s %14s %8s\n", "output", "wall s", "CPU s", "recorded MB/s", "goal");
    const struct {
        const char *name;
        std::vector<std::string> args;
        double goal;
    } forms[] = {{"text", {}, 200}, {"json", {"--format", "json"}, 100}};
    for (const auto &form : forms) {
        Run best;
        for (int i = 0; i < 2; ++i) {
            std::vector<std::string> args{"--speed", "fast"};
            args.insert(args.end(), form.args.begin(), form.args.end());
            const Run run = replay(file, args);
            if (best.status != 0 || run.wallSeconds < best.wallSeconds)
                best = run;
        }
        if (best.status != 0) {
            std::printf("  %-10s glintwatch-cli exited with %d\n", form.name, best.status);
            continue;
        }
        std::printf("  %-10s %10.2f %10.2f %14.1f %8.0f\n", form.name, best.wallSeconds, best.cpuSeconds,
                    double(bytesRead) / 1e6 / best.wallSeconds, form.goal);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
