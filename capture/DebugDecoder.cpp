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
