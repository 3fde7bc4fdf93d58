#include "capture/DebugDecoder.h"

#include "capture/TokenTable.h"
#include "device/VantorixApi.h"
#include "display/DebugWindow.h"

namespace {
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kFirstToken = 0x80;
} // namespace

void DebugDecoder::InitDebugStrings()
{
    // The texts live in the built-in token table, the one place that has them.
    sDebugStrings = TokenTable::builtin().texts();
}

void DebugDecoder::DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead)
{
    if (abDebugBuf == nullptr || lBytesRead < 1)
        return;
    const std::int32_t n = clampReadCount(lBytesRead, kMaxDebugRead);

    sDebugLine.clear();
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint8_t b = abDebugBuf[i];
        if (b == kLineFeed) {
            m_window.WriteDebugWindow(sDebugLine, kAppend, kLineEnd);
            sDebugLine.clear();
        } else if (b >= kFirstToken) {
            sDebugLine += sDebugStrings[b - kFirstToken];
        } else {
            sDebugLine += static_cast<char>(b);
        }
    }
    // The rest after the last line feed is continued by the next read in the
    // window itself, not here.
    if (abDebugBuf[n - 1] != kLineFeed)
        m_window.WriteDebugWindow(sDebugLine, kAppend, kNoLineEnd);
    sDebugLine.clear();
}
