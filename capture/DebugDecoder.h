#pragma once

#include "display/LineStream.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class DebugWindow;

// Looks at the raw bytes of each line as it is decoded, and may change the
// token texts at a line's end: the line is then decoded again with the new
// texts before it is handed on (a table picked by the firmware's banner).
class LineEndWatcher {
public:
    virtual ~LineEndWatcher() = default;
    // Raw bytes of a line longer than what is kept of it, as they come:
    // such a line is never read again.
    virtual void unkeptBytes(std::string_view raw) = 0;
    // A line ends at a line feed: its raw bytes without the line feed, or
    // nothing when the line grew past what is kept of it (its bytes went to
    // unkeptBytes). True when the decoder's texts were replaced.
    virtual bool lineEnding(std::optional<std::string_view> rawLine) = 0;
};

// Turns the bytes of debug-buffer reads into text: into the debug window, as
// the main area shows it, and into the firmware's complete lines, cut at its
// line feeds and at the bound on a line's length. The program's own messages
// never enter these lines. Without a window only the lines are made.
class DebugDecoder {
public:
    static constexpr std::size_t kTokenCount = 128;

    DebugDecoder() = default;
    explicit DebugDecoder(DebugWindow &window) : m_window(&window) {}
    DebugDecoder(const DebugDecoder &) = delete;
    DebugDecoder &operator=(const DebugDecoder &) = delete;

    // The window that shows the text, or none (nullptr).
    void setWindow(DebugWindow *window) { m_window = window; }
    bool hasWindow() const { return m_window != nullptr; }
    // One watcher of lines' raw bytes, or none (nullptr): with none the
    // decoder keeps no raw bytes.
    void setLineEndWatcher(LineEndWatcher *watcher);

    void InitDebugStrings();
    // Decodes the bytes of one read, as many as given: the library binding
    // keeps a read's count within what was asked for.
    void DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead);

    // The firmware's complete lines; endUnfinished() hands on the rest at the end.
    LineStream &lines() { return m_lines; }
    const LineStream &lines() const { return m_lines; }
    // Ends the unfinished line here and in the line stream (a session ends).
    void endUnfinished();
    // What the decoder keeps of the unfinished line for its watcher, to be
    // taken again later (a recording decoded again from a checkpoint).
    struct RawLine {
        std::string raw;
        bool overflow = false;
        std::size_t chars = 0;
    };
    RawLine rawLine() const { return {m_rawLine, m_rawOverflow, m_lineChars}; }
    void restoreRawLine(const RawLine &line)
    {
        m_rawLine = line.raw;
        m_rawOverflow = line.overflow;
        m_lineChars = line.chars;
    }

    std::array<std::string, kTokenCount> sDebugStrings;
    std::string sDebugLine;

private:
    // The raw bytes of a line kept for the watcher: a banner is short, and a
    // line longer than the line stream's bound is cut there anyway.
    static constexpr std::size_t kMaxRawLine = LineStream::kMaxLineLength;

    void endPiece(bool lineEnd);
    void decodeWatched(const std::uint8_t *bytes, std::int32_t count);
    void decodePiece(const std::uint8_t *p, const std::uint8_t *end);
    void forgetRawLine();

    LineEndWatcher *m_watcher = nullptr;
    std::string m_rawLine;
    bool m_rawOverflow = false;
    std::size_t m_lineChars = 0;

    DebugWindow *m_window = nullptr;
    LineStream m_lines;
};
