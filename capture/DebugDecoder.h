#pragma once

#include "display/LineStream.h"

#include <array>
#include <cstdint>
#include <string>

class DebugWindow;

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

    void InitDebugStrings();
    // Decodes the bytes of one read, as many as given: the library binding
    // keeps a read's count within what was asked for.
    void DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead);

    // The firmware's complete lines; endUnfinished() hands on the rest at the end.
    LineStream &lines() { return m_lines; }
    const LineStream &lines() const { return m_lines; }

    std::array<std::string, kTokenCount> sDebugStrings;
    std::string sDebugLine;

private:
    void endPiece(bool lineEnd);

    DebugWindow *m_window = nullptr;
    LineStream m_lines;
};
