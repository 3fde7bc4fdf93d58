#pragma once

// A recording (docs/recording-format.md) as the virtual board plays it: the
// bytes of its reads, each with its time on one line of time that runs
// through the file's sessions one after another.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vsim {

struct PlayRecording {
    struct Read {
        std::uint64_t timeUs = 0; // since the recording's start
        std::size_t offset = 0;   // into bytes
        std::size_t size = 0;     // never 0
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Read> reads;
    // From the start to the last record (a read or an event): one pass. At
    // least a millisecond, so that a looped pass never takes no time.
    std::uint64_t durationUs = 0;
    std::uint64_t sessions = 0;
    std::uint64_t problems = 0; // damaged or skipped parts, passed over
    // Records more than a hundred years into the play (kMaxRecordTimeUs),
    // played at that time: every time kept in nanoseconds fits 64 bits.
    std::uint64_t timesClamped = 0;
};

// The most a played file may have: it is read whole, inside the program
// that reads the board.
constexpr std::uintmax_t kMaxPlayFileBytes = 512ull * 1024 * 1024;

// Reads the recording at path (UTF-8) whole. false and a sentence in *error
// when the file cannot be read, is too large, or holds no read with bytes
// (not a recording, or one of no data).
bool loadPlayRecording(const std::string &path, PlayRecording *recording, std::string *error);

// path made absolute (UTF-8 in and out), as the state keeps it.
std::string absolutePlayPath(const std::string &path);

} // namespace vsim
