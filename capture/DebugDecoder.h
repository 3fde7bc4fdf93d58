#pragma once

#include <QString>
#include <array>
#include <cstdint>

class DebugWindow;

// Turns the bytes of one debug-buffer read into text in the debug window.
class DebugDecoder {
public:
    // A read asks for at most this many bytes; a count above it is taken as
    // this many, so a library that reports more can not make us read beyond
    // what it may have written.
    static constexpr std::int32_t kMaxBytesRead = 128;

    explicit DebugDecoder(DebugWindow &window) : m_window(window) {}

    void InitDebugStrings();
    void DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead);

    std::array<QString, 128> sDebugStrings;
    QString sDebugLine;

private:
    DebugWindow &m_window;
};
