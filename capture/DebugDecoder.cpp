#include "capture/DebugDecoder.h"

#include "capture/TokenTable.h"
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
    const std::uint8_t *p = abDebugBuf;
    const std::uint8_t *const end = abDebugBuf + lBytesRead;

    sDebugLine.clear();
    while (p < end) {
        // Plain characters go over in runs; a line feed or a token byte ends a run.
        const std::uint8_t *run = p;
        while (p < end && *p < kFirstToken && *p != kLineFeed)
            ++p;
        sDebugLine.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p - run));
        if (p == end)
            break;
        if (*p == kLineFeed)
            endPiece(true);
        else
            sDebugLine += sDebugStrings[*p - kFirstToken];
        ++p;
    }
    // The rest after the last line feed is continued by the next read in the
    // window and in the line stream, not here.
    if (end[-1] != kLineFeed)
        endPiece(false);
    sDebugLine.clear();
}

void DebugDecoder::endPiece(bool lineEnd)
{
    if (m_window != nullptr)
        m_window->WriteDebugWindow(sDebugLine, kAppend, lineEnd ? kLineEnd : kNoLineEnd);
    m_lines.take(sDebugLine, lineEnd);
    sDebugLine.clear();
}
