#pragma once

// A second, deliberately plain account of the debug stream and the debug
// window, kept apart from the program's own code (no Qt, no shared constants)
// so that the fuzzer can hold the two against each other.
//
// The window is a list of complete lines plus the unfinished line after them.
// Rules it follows:
// - a line end moves the unfinished line, possibly empty, to the complete
//   lines; when that makes 24 complete lines, the oldest goes;
// - the unfinished line never holds more than 1024 characters: a character
//   that would be its 1025th first ends it, exactly like a line end;
// - the canonical text is every complete line followed by CR LF, then the
//   unfinished line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace reference {

inline constexpr std::size_t kKeptLines = 23;
inline constexpr std::size_t kLongestLine = 1024;
inline constexpr std::int32_t kLongestRead = 128;

// Text of each token byte 0x80..0xFF, indexed by byte - 0x80.
const std::array<std::string, 128> &tokenTexts();

// Characters are bytes, as the program's text is.
class DebugWindow {
public:
    void write(std::string_view text, bool lineEnd);
    void clear();

    std::string text() const;
    std::size_t completeLines() const { return m_lines.size(); }
    const std::deque<std::string> &lines() const { return m_lines; }
    const std::string &unfinished() const { return m_open; }

private:
    void endLine();

    std::deque<std::string> m_lines;
    std::string m_open;
};

// Decodes one read of `count` bytes into `window`; a count below 1 (or no
// buffer) writes nothing, a count above 128 is read as 128.
void decode(DebugWindow &window, const std::uint8_t *bytes, std::int32_t count);

} // namespace reference
