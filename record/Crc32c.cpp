/*
 * Computes a running checksum by folding input eight bytes at a time, then finishing the tail.
 * crc32c starts from 0 and goes through crc32cExtend, which picks the processor's instruction or
 * the tables on each call. Both ways invert the value on entry and on return, so a returned
 * checksum can be passed back in to go on.
 */
#include "record/Crc32c.h"

#include <array>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define GLINTWATCH_CRC32C_SSE42 1
#include <nmmintrin.h>
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0x82F63B78u;

// Slicing by eight: table k gives the checksum of a byte followed by k zero
// bytes, so eight bytes are folded in with eight look-ups and no dependency
// from one byte to the next.
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeTables()
{
    // t[0] must be complete before the second loop, which looks up arbitrary entries of it.
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 8; ++k)
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr auto kTables = makeTables();

std::uint32_t portable(std::uint32_t crc, const unsigned char *p, std::size_t n)
{
    // Undoes the inversion of the previous return; a start of 0 becomes 0xFFFFFFFF. With n 0 the
    // two inversions cancel and crc comes back unchanged.
    crc = ~crc;
    while (n >= 8) {
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        // The look-ups need the first byte in memory in the low bits of lo.
        lo = __builtin_bswap32(lo);
        hi = __builtin_bswap32(hi);
#endif
        lo ^= crc;
        // The first byte has seven more after it in the block, hence table 7; the eighth has none,
        // hence table 0.
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24]
            ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0)
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

#ifdef GLINTWATCH_CRC32C_SSE42
// The attribute allows these instructions in this function alone, so call it only once
// haveHardware() is true.
__attribute__((target("sse4.2"))) std::uint32_t hardware(std::uint32_t crc, const unsigned char *p, std::size_t n)
{
    crc = ~crc;
#if defined(__x86_64__)
    std::uint64_t c = crc;
    while (n >= 8) {
        std::uint64_t v = 0;
        std::memcpy(&v, p, 8);
        c = _mm_crc32_u64(c, v);
        p += 8;
        n -= 8;
    }
    // The instruction leaves the upper 32 bits zero, so nothing is lost.
    crc = static_cast<std::uint32_t>(c);
#endif
    while (n >= 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        crc = _mm_crc32_u32(crc, v);
        p += 4;
        n -= 4;
    }
    while (n-- > 0)
        crc = _mm_crc32_u8(crc, *p++);
    return ~crc;
}

bool haveHardware()
{
    // Asked once; the features are known before any constructor runs only
    // after __builtin_cpu_init.
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.2") != 0;
    }();
    return have;
}
#endif

} // namespace

std::uint32_t crc32cPortable(std::uint32_t crc, const void *data, std::size_t size)
{
    return portable(crc, static_cast<const unsigned char *>(data), size);
}

std::uint32_t crc32cExtend(std::uint32_t crc, const void *data, std::size_t size)
{
#ifdef GLINTWATCH_CRC32C_SSE42
    if (haveHardware())
        return hardware(crc, static_cast<const unsigned char *>(data), size);
#endif
    return portable(crc, static_cast<const unsigned char *>(data), size);
}

std::uint32_t crc32c(const void *data, std::size_t size)
{
    return crc32cExtend(0, data, size);
}
