#pragma once

#include "capture/DebugDecoder.h"

#include <cstdint>
#include <string_view>

// Firmware text as one read brings it, through the session's decoder: each
// '\n' ends a line, bytes from 0x80 are tokens.
inline void firmwareSays(DebugDecoder &decoder, std::string_view text)
{
    decoder.DecodeDebugData(reinterpret_cast<const std::uint8_t *>(text.data()), static_cast<std::int32_t>(text.size()));
}
