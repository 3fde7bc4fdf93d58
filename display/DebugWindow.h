#pragma once

#include "display/LineStream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DebugWindowView;

// WriteDebugWindow's mode: every caller appends.
constexpr std::uint8_t kAppend = 1;
// WriteDebugWindow's line end: CR LF after the text, or none.
constexpr std::uint8_t kLineEnd = 1;
constexpr std::uint8_t kNoLineEnd = 0;

// The debug window's canonical text, with CR LF line ends, bounded to the
// 23 newest complete lines. A view (the text widget) only shows it. The
// window is what the main debug area shows, the program's messages glued
// where they arrive; the firmware's lines come from the decoder.
class DebugWindow {
public:
    // Complete lines kept; the next one pushes out the oldest.
    static constexpr std::uint8_t kMaxCompleteLines = 23;
    // Longest unfinished line. A firmware that stops sending line feeds would
    // otherwise grow one line without end, and a text widget slows down with
    // the length of its longest line: a character that would make the
    // unfinished line longer first ends it, as a line feed would.
    static constexpr std::size_t kMaxLineLength = LineStream::kMaxLineLength;

    DebugWindow() = default;
    DebugWindow(const DebugWindow &) = delete;
    DebugWindow &operator=(const DebugWindow &) = delete;
    ~DebugWindow();

    void WriteDebugWindow(std::string_view text, std::uint8_t mode, std::uint8_t lineEnd);
    void TrimDebugWindow();
    void ClearDebugWindow();

    const std::string &text() const { return m_text; }
    // Shows the text held so far in the view, then follows every change.
    // nullptr detaches the current view.
    void setView(DebugWindowView *view);

    std::uint8_t bDbgLines = 0;

private:
    void appendPart(std::string_view part, bool endLine);
    std::size_t unfinishedLineLength() const;

    std::string m_text;
    // Where the unfinished line starts in m_text: just after the last CR LF.
    std::size_t m_lineStart = 0;
    DebugWindowView *m_view = nullptr;
};
