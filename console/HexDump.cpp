/*
 * Appends one read to a string as hex dump lines, adding to what is already there.
 */
#include "console/HexDump.h"

#include <cstdio>

namespace {
constexpr std::size_t kBytesPerLine = 16;
constexpr char kDigits[] = "0123456789abcdef";
} // namespace

void appendHexDump(std::string &out, const std::uint8_t *bytes, std::size_t count, std::uint64_t offset,
                   std::string_view prefix)
{
    for (std::size_t start = 0; start < count; start += kBytesPerLine) {
        const std::size_t n = count - start < kBytesPerLine ? count - start : kBytesPerLine;
        char position[32];
        std::snprintf(position, sizeof position, "%08llx", static_cast<unsigned long long>(offset + start));
        out += prefix;
        out += position;
        out += ' ';
        for (std::size_t i = 0; i < kBytesPerLine; ++i) {
            // The extra space before the ninth byte splits the row into two halves.
            out += i == kBytesPerLine / 2 ? "  " : " ";
            if (i < n) {
                const std::uint8_t b = bytes[start + i];
                out += kDigits[b >> 4];
                out += kDigits[b & 0xF];
            } else {
                // Blanks as wide as two digits keep the ASCII column aligned on a short line.
                out += "  ";
            }
        }
        out += "  |";
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t b = bytes[start + i];
            out += b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        out += "|\n";
    }
}
