#pragma once

#include <array>
#include <cstdint>
#include <string>

class DebugWindow;

// Turns the bytes of one debug-buffer read into text in the debug window.
class DebugDecoder {
public:
    static constexpr std::size_t kTokenCount = 128;

    explicit DebugDecoder(DebugWindow &window) : m_window(window) {}

    void InitDebugStrings();
    // At most the read size is decoded: a longer count is taken as that.
    void DecodeDebugData(const std::uint8_t *abDebugBuf, std::int32_t lBytesRead);

    std::array<std::string, kTokenCount> sDebugStrings;
    std::string sDebugLine;

private:
    DebugWindow &m_window;
};
