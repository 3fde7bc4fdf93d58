#pragma once

// The byte-level pieces of the recording format that the writer and the
// reader share (docs/recording-format.md): varints, the frame's byte
// stuffing, the session header's magic. Internal to record/.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace recwire {

// A session header's body starts with its kind byte and these four bytes.
inline constexpr unsigned char kMagic[4] = {'G', 'W', 'R', 'C'};
// Bit 7 of a timed record's kind byte: the time is absolute (since the
// session's start), not a step from the previous timed record.
inline constexpr std::uint8_t kAbsoluteTime = 0x80;
inline constexpr std::size_t kCrcBytes = 4;
inline constexpr std::size_t kMaxVarintBytes = 10;

inline void putVarint(std::string &out, std::uint64_t v)
{
    while (v >= 0x80) {
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(v) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

inline std::uint64_t zigzag(std::int64_t v)
{
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

inline std::int64_t unzigzag(std::uint64_t v)
{
    return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1);
}

inline void putLe(std::string &out, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}

// Reads a varint at p (not past end); false when it runs past end, is longer
// than ten bytes or does not fit in 64 bits.
inline bool getVarint(const std::uint8_t *&p, const std::uint8_t *end, std::uint64_t &v)
{
    std::uint64_t result = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
        if (p == end)
            return false;
        const std::uint8_t b = *p++;
        if (shift == 63 && (b & 0x7E) != 0)
            return false;
        result |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) {
            v = result;
            return true;
        }
    }
    return false;
}

// Byte stuffing (COBS): body's bytes, with no zero among them, appended to
// out. Each group is a code byte c (1..255) and c - 1 bytes that are not
// zero; a group with c < 255 stands for its bytes and a zero, except the
// frame's last group, whose zero is not there.
inline void stuff(std::string &out, const std::uint8_t *p, std::size_t size)
{
    const std::uint8_t *const end = p + size;
    for (;;) {
        const std::size_t window = std::min<std::size_t>(static_cast<std::size_t>(end - p), 254);
        const void *zero = std::memchr(p, 0, window);
        const std::size_t run = zero != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - p) : window;
        out.push_back(static_cast<char>(run + 1));
        out.append(reinterpret_cast<const char *>(p), run);
        p += run;
        if (zero != nullptr) {
            ++p; // the zero that the code stands for
            continue;
        }
        if (run < 254)
            return;
        // A full group of 254 stands for no zero; the next group follows
        // (a last group of no bytes when the body ends here).
    }
}

} // namespace recwire
