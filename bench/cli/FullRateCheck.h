#pragma once

// What both glintwatch-cli benchmarks (Linux, and Windows under Wine) read
// from a full-rate run: the counts of its --stats line, and how many of the
// bytes the virtual board handed out never reached stdout.

#include "capture/DebugDecoder.h"
#include "display/DebugWindow.h"
#include "sim/Firmware.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fullrate {

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// A field of the --stats line on stderr; -1 when it is not there.
inline double statsField(const std::string &stderrText, const std::string &key)
{
    const std::size_t at = stderrText.find(" " + key + "=");
    return at == std::string::npos ? -1.0 : std::atof(stderrText.c_str() + at + key.size() + 2);
}

struct Account {
    std::vector<std::string> got; // stdout's lines
    long long lost = 0;           // bytes handed out that no matching line accounts for
    long long extra = 0;          // stdout lines not in the stream
};

// What stdout must hold: the board's whole stream, decoded by the core, the
// unfinished rest as the last line. Each matching line accounts for its raw
// bytes; what is not accounted for was lost.
inline Account account(std::uint64_t handedOut, const std::string &stdoutText)
{
    std::vector<std::uint8_t> raw(handedOut);
    vsim::fillFullRate(raw.data(), 0, raw.size());
    struct Collector final : LineListener {
        std::vector<std::string> lines;
        void debugLine(std::string_view line) override { lines.emplace_back(line); }
    } expected;
    DebugDecoder decoder;
    decoder.InitDebugStrings();
    decoder.lines().subscribe(&expected);
    for (std::size_t at = 0; at < raw.size(); at += 128)
        decoder.DecodeDebugData(raw.data() + at, static_cast<std::int32_t>(std::min<std::size_t>(128, raw.size() - at)));
    decoder.lines().endUnfinished();
    decoder.lines().unsubscribe(&expected);

    Account result;
    result.got = splitLines(stdoutText);
    std::uint64_t accounted = 0;
    std::size_t matching = 0;
    for (std::size_t i = 0; i < std::min(result.got.size(), expected.lines.size()); ++i) {
        if (result.got[i] != expected.lines[i])
            continue;
        ++matching;
        const bool last = i + 1 == expected.lines.size() && handedOut % vsim::kFullRateLineSize != 0;
        accounted += last ? handedOut % vsim::kFullRateLineSize : vsim::kFullRateLineSize;
    }
    result.lost = static_cast<long long>(handedOut) - static_cast<long long>(accounted);
    result.extra = static_cast<long long>(result.got.size()) - static_cast<long long>(matching);
    return result;
}

} // namespace fullrate
