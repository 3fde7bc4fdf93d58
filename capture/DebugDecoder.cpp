#include "capture/DebugDecoder.h"

#include "capture/TokenTable.h"
#include "display/DebugWindow.h"

#include <bit>
#include <cstring>

namespace {
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kFirstToken = 0x80;
static_assert(kFirstToken == 0x80, "a token byte is one with its top bit set");

// Where a run of plain characters from p ends: at the first token byte or
// line feed, or at end. Eight bytes are looked at together while none of
// them ends the run (a recording is decoded at hundreds of megabytes a
// second this way).
const std::uint8_t *plainRunEnd(const std::uint8_t *p, const std::uint8_t *end)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
        constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
        while (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            // A token byte has its top bit set; a line feed is a zero byte of
            // lf, marked exactly in the lowest such byte (the marks above it
            // may be wrong): the lowest mark is the first byte that ends the run.
            const std::uint64_t lf = w ^ (kOnes * kLineFeed);
            const std::uint64_t stops = (w | ((lf - kOnes) & ~lf)) & kHigh;
            if (stops != 0)
                return p + (std::countr_zero(stops) >> 3);
            p += 8;
        }
    }
    while (p < end && *p < kFirstToken && *p != kLineFeed)
        ++p;
    return p;
}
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
    if (m_watcher != nullptr) {
        decodeWatched(abDebugBuf, lBytesRead);
        return;
    }
    const std::uint8_t *p = abDebugBuf;
    const std::uint8_t *const end = abDebugBuf + lBytesRead;

    sDebugLine.clear();
    while (p < end) {
        // Plain characters go over in runs; a line feed or a token byte ends a run.
        const std::uint8_t *run = p;
        p = plainRunEnd(p, end);
        if (p != run)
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

void DebugDecoder::setLineEndWatcher(LineEndWatcher *watcher)
{
    m_watcher = watcher;
    forgetRawLine();
}

void DebugDecoder::endUnfinished()
{
    m_lines.endUnfinished();
    forgetRawLine();
}

void DebugDecoder::forgetRawLine()
{
    m_rawLine.clear();
    m_rawOverflow = false;
    m_lineChars = 0;
}

void DebugDecoder::decodePiece(const std::uint8_t *p, const std::uint8_t *end)
{
    while (p < end) {
        const std::uint8_t *run = p;
        while (p < end && *p < kFirstToken)
            ++p;
        sDebugLine.append(reinterpret_cast<const char *>(run), static_cast<std::size_t>(p - run));
        if (p < end)
            sDebugLine += sDebugStrings[*p++ - kFirstToken];
    }
}

void DebugDecoder::decodeWatched(const std::uint8_t *bytes, std::int32_t count)
{
    // The same text as the plain decoding, piece by piece: the watcher sees
    // each line's raw bytes before it is decoded and may change the texts at
    // its end.
    const std::uint8_t *p = bytes;
    const std::uint8_t *const end = bytes + count;
    sDebugLine.clear();
    while (p < end) {
        const std::uint8_t *lineFeed = p;
        while (lineFeed < end && *lineFeed != kLineFeed)
            ++lineFeed;
        const auto size = static_cast<std::size_t>(lineFeed - p);
        const std::string_view piece(reinterpret_cast<const char *>(p), size);
        if (!m_rawOverflow && m_rawLine.size() + size <= kMaxRawLine) {
            m_rawLine += piece;
        } else {
            if (!m_rawOverflow) {
                m_rawOverflow = true;
                m_watcher->unkeptBytes(m_rawLine);
                m_rawLine.clear();
            }
            m_watcher->unkeptBytes(piece);
        }
        decodePiece(p, lineFeed);
        m_lineChars += sDebugLine.size();
        if (lineFeed == end) {
            endPiece(false);
            break;
        }
        const std::optional<std::string_view> raw =
            m_rawOverflow ? std::nullopt : std::optional<std::string_view>(m_rawLine);
        // A line the line stream has not cut yet is decoded again whole with
        // the texts the watcher chose; the main area keeps what it showed.
        if (m_watcher->lineEnding(raw) && raw && m_lineChars <= LineStream::kMaxLineLength) {
            if (m_window != nullptr)
                m_window->WriteDebugWindow(sDebugLine, kAppend, kLineEnd);
            sDebugLine.clear();
            std::string again;
            decodePiece(reinterpret_cast<const std::uint8_t *>(m_rawLine.data()),
                        reinterpret_cast<const std::uint8_t *>(m_rawLine.data()) + m_rawLine.size());
            again.swap(sDebugLine);
            m_lines.replaceUnfinished(again, true);
            sDebugLine.clear();
        } else {
            endPiece(true);
        }
        forgetRawLine();
        p = lineFeed + 1;
    }
    sDebugLine.clear();
}
