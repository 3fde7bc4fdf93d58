#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// --hex: one read of the debug buffer as lines of up to 16 bytes,
//   [prefix]OFFSET  HEX BYTES (8, a space, 8)  |ASCII|
// with OFFSET (at least 8 hex digits) the position of the line's first byte
// in everything read since the start. Bytes 0x20..0x7E show as themselves in
// the ASCII column, every other byte as '.'. prefix (a timestamp and a space,
// or nothing) begins every line of the read.
void appendHexDump(std::string &out, const std::uint8_t *bytes, std::size_t count, std::uint64_t offset,
                   std::string_view prefix);
