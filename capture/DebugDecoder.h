#pragma once

#include <QString>
#include <array>
#include <cstdint>

class DebugWindow;

// Turns the bytes of one debug-buffer read into text in the debug window.
class DebugDecoder {
public:
    explicit DebugDecoder(DebugWindow &window) : m_window(window) {}

    void InitDebugStrings();
    void DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead);

    std::array<QString, 128> sDebugStrings;
    QString sDebugLine;

private:
    DebugWindow &m_window;
};
