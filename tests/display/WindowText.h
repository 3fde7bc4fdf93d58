/*
 * Builds the writes that tests feed to a debug window, and the texts and line lists they expect
 * back. A range such as 1 to 3 can be had as writes, as separate lines or as one text, all from
 * the same numbering, so input and expectation agree. The + operators chain such pieces into
 * longer cases, and writeAll plays them into a window in order.
 */
#pragma once

#include "display/DebugWindow.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes and texts for the debug window's tests.
namespace windowtext {

struct Write {
    std::string text;
    int lineEnd = 0;
};
using Writes = std::vector<Write>;
using Lines = std::vector<std::string>;

constexpr std::size_t K = DebugWindow::kMaxLineLength;
inline const std::string kCrLf = "\r\n";

inline std::string numbered(int n)
{
    return "L" + std::to_string(n);
}

inline Writes numberedLines(int from, int to)
{
    Writes writes;
    for (int n = from; n <= to; ++n)
        writes.push_back({numbered(n), 1});
    return writes;
}

inline Lines numberedList(int from, int to)
{
    Lines lines;
    for (int n = from; n <= to; ++n)
        lines.push_back(numbered(n));
    return lines;
}

inline std::string numberedText(int from, int to)
{
    std::string text;
    for (int n = from; n <= to; ++n)
        text += numbered(n) + kCrLf;
    return text;
}

// A run of printable characters that does not repeat within a line, so a
// lost or doubled character shows.
inline std::string run(std::size_t length, int seed = 0)
{
    std::string text;
    text.reserve(length);
    // The values run from 0x21 to 0x7E, so the text holds no CR, LF or blank, and a line end found
    // in a window's text can't have come from here.
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>(0x21 + (i * 7 + static_cast<std::size_t>(seed)) % 94);
    return text;
}

// Lines {"A"} with unfinished "B" give "A\r\nB"; an empty unfinished leaves the text ending in CR
// LF.
inline std::string joinLines(const Lines &lines, const std::string &unfinished)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + kCrLf;
    return text + unfinished;
}

inline Writes operator+(Writes first, const Writes &second)
{
    first.insert(first.end(), second.cbegin(), second.cend());
    return first;
}

inline Lines operator+(Lines first, const Lines &second)
{
    first.insert(first.end(), second.cbegin(), second.cend());
    return first;
}

inline void writeAll(DebugWindow &window, const Writes &writes)
{
    for (const Write &write : writes)
        window.WriteDebugWindow(write.text, kAppend, std::uint8_t(write.lineEnd));
}

} // namespace windowtext
