// Recordings: what they cost in file and in time.
//
// 1. Bytes of file per byte read for an hour of a board at the full rate
//    (128 bytes every 10 ms) and for reads of 1 to 128 bytes at 100 a second.
// 2. The writer: MB/s of raw bytes encoded into memory and written to a file.
// 3. The reader: MB/s of a generated recording of about 100 MB of mixed text
//    and tokens, mapped from a file (the reader's own cost: the records'
//    bytes are checked, and found, not decoded); and the
//    checksum alone, with the processor's instruction and with the tables.
//
// Times are the process's processor time. Prints its figures; asserts nothing.
//
//   build/bin/bench_recording [MEGABYTES]   (100 by default)
#include "record/Crc32c.h"
#include "record/RecordingReader.h"
#include "record/RecordingWriter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// The process's processor time: on a machine shared with other work the
// wall clock would time the others too. (std::clock is wall time on Windows.)
struct Clock {
    using time_point = std::clock_t;
    static time_point now() { return std::clock(); }
};

double seconds(Clock::time_point since)
{
    return double(Clock::now() - since) / CLOCKS_PER_SEC;
}

RecordingSession benchSession()
{
    RecordingSession s;
    s.programVersion = "1.0.0.39";
    s.startUtcNs = 1'797'386'584'000'000'000;
    s.utcOffsetMinutes = 60;
    s.deviceName = "VTRX-BENCH";
    s.instance = 0;
    s.serial = "VX0012345";
    s.maxData = 127;
    s.tokenTable = "builtin-1";
    return s;
}

// Reads as a board sends them: words, line feeds and token bytes.
class Stream {
public:
    explicit Stream(unsigned seed) : m_random(seed) {}
    void next(std::vector<std::uint8_t> &out, std::size_t size)
    {
        static const char *const words[] = {"usb", "i2c", "state", "=", "0x3f", "ok", "retry", "eeprom", "tick", "port"};
        out.clear();
        while (out.size() < size) {
            const unsigned pick = m_random() % 16;
            if (pick < 9) {
                for (const char *w = words[m_random() % 10]; *w != '\0' && out.size() < size; ++w)
                    out.push_back(static_cast<std::uint8_t>(*w));
                if (out.size() < size)
                    out.push_back(' ');
            } else if (pick < 14) {
                out.push_back(static_cast<std::uint8_t>(0x80 + m_random() % 128));
            } else {
                out.push_back('\n');
            }
        }
    }
    std::size_t size(std::size_t most) { return 1 + m_random() % most; }

private:
    std::mt19937 m_random;
};

void fileCost(const char *name, bool fullReads)
{
    RecordingWriter writer;
    writer.beginSession(benchSession());
    Stream stream(1);
    std::vector<std::uint8_t> bytes;
    std::uint64_t raw = 0;
    constexpr std::uint64_t kReads = 100 * 3600; // an hour at 100 reads a second
    for (std::uint64_t i = 0; i < kReads; ++i) {
        stream.next(bytes, fullReads ? 128 : stream.size(128));
        raw += bytes.size();
        // The poll tick drifts by a few hundred microseconds.
        writer.writeRead(i * 10'000 + (i * 7919) % 400, bytes);
    }
    const double perByte = double(writer.bytes().size()) / double(raw);
    std::printf("  %-34s %.4f bytes of file per byte read (%.2f bytes a read beyond the bytes)\n", name, perByte,
                double(writer.bytes().size() - raw) / double(kReads));
}

} // namespace

int main(int argc, char **argv)
{
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const std::string path = (std::filesystem::temp_directory_path() / "bench_recording.gwrec").string();

    std::printf("File size (an hour, 360,000 reads; goal: a few bytes a read):\n");
    fileCost("reads of 128 bytes (full rate):", true);
    fileCost("reads of 1..128 bytes:", false);

    // Reads prepared beforehand, so the writer alone is timed.
    Stream stream(2);
    std::vector<std::vector<std::uint8_t>> reads(4096);
    for (auto &r : reads)
        stream.next(r, stream.size(128));

    const std::size_t target = megabytes * 1024 * 1024;
    std::uint64_t raw = 0;
    std::uint64_t count = 0;
    RecordingWriter memory;
    memory.beginSession(benchSession());
    Clock::time_point t0 = Clock::now();
    while (memory.bytes().size() < target) {
        const auto &r = reads[count % reads.size()];
        if (count % 500 == 0)
            memory.writeEvent({count * 10'000, RecordEvent::Message, 1, "Maximum data per read: 64 bytes."});
        memory.writeRead(count * 10'000, r);
        raw += r.size();
        ++count;
    }
    const double encodeSeconds = seconds(t0);
    std::printf("\nWriter (%llu reads, %.1f MB of reads):\n", static_cast<unsigned long long>(count), double(raw) / 1e6);
    std::printf("  into memory:                       %.0f MB/s of reads (%.0f ns a read)\n", double(raw) / 1e6 / encodeSeconds,
                encodeSeconds * 1e9 / double(count));

    std::filesystem::remove(path);
    {
        std::string error;
        RecordingWriter file;
        if (!file.openFile(path, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        t0 = Clock::now();
        file.beginSession(benchSession());
        for (std::uint64_t i = 0; i < count; ++i) {
            if (i % 500 == 0)
                file.writeEvent({i * 10'000, RecordEvent::Message, 1, "Maximum data per read: 64 bytes."});
            file.writeRead(i * 10'000, reads[i % reads.size()]);
            if (i % 25'000 == 0 && !file.flush()) // a flush every few MB, as the face would every half second
                break;
        }
        const bool ok = file.close();
        std::printf("  to a file, with flushes:           %.0f MB/s of reads%s\n", double(raw) / 1e6 / seconds(t0),
                    ok ? "" : " (the write failed)");
        if (!ok)
            std::fprintf(stderr, "%s\n", file.error().c_str());
    }

    std::printf("\nReader (a file of %.1f MB; goal: well above 200 MB/s, aim 1 GB/s):\n",
                double(std::filesystem::file_size(path)) / 1e6);
    double best = 1e9;
    std::uint64_t records = 0;
    std::uint64_t sum = 0;
    for (int run = 0; run < 3; ++run) {
        t0 = Clock::now();
        RecordingFile file;
        std::string error;
        if (!file.open(path, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        RecordingReader reader(file.bytes());
        records = 0;
        for (RecordingReader::Item item; (item = reader.next()) != RecordingReader::Item::End;) {
            ++records;
            if (item == RecordingReader::Item::Read) {
                // The reader's cost alone: the decoder's own reading of every
                // byte is the replay's.
                const auto bytes = reader.read().bytes;
                sum += bytes.size() + (bytes.empty() ? 0 : bytes.front() + bytes.back());
            }
            else if (item == RecordingReader::Item::Problem)
                std::fprintf(stderr, "problem: %s\n", reader.problem().what.c_str());
        }
        best = std::min(best, seconds(t0));
    }
    const double fileMb = double(std::filesystem::file_size(path)) / 1e6;
    std::printf("  open, map and read every record:  %.0f MB/s of file, %.0f MB/s of reads, %.0f ns a record (%llu records, best of 3)\n",
                fileMb / best, double(raw) / 1e6 / best, best * 1e9 / double(records), static_cast<unsigned long long>(records));

    std::vector<std::uint8_t> block(64 * 1024 * 1024, 0x5A);
    t0 = Clock::now();
    std::uint32_t crc = crc32c(block.data(), block.size());
    const double hw = seconds(t0);
    t0 = Clock::now();
    crc ^= crc32cPortable(0, block.data(), block.size());
    const double sw = seconds(t0);
    std::printf("  CRC-32C alone: %.0f MB/s (this processor's way), %.0f MB/s (tables)\n", 67.108864 / hw, 67.108864 / sw);
    std::printf("  (checksum of the bytes read: %llu, %u)\n", static_cast<unsigned long long>(sum), crc);
    std::filesystem::remove(path);
    return 0;
}
