/*
 * Produces the virtual board's debug bytes from a line number or stream position alone, so nothing
 * is kept between calls. firmwareLine scrambles the line number, lets the result pick a trace
 * shape and its values, and writes them through a LineWriter that cannot pass the line limit.
 * fullRateByte works out one byte of the numbered pattern from its position, and fillFullRate
 * calls it for a run of positions, so a run may begin or end in the middle of a line.
 */
#include "sim/Firmware.h"

#include <cstring>

namespace vsim {

namespace {

// Scrambles with the SplitMix64 steps, so neighbouring line numbers give unrelated picks. Changing
// a constant or shift changes the whole trace sequence.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Appends to the caller's buffer, which needs room for kMaxLineSize bytes; put drops whatever
// comes after that.
class LineWriter {
public:
    explicit LineWriter(std::uint8_t *out) : m_out(out) {}
    LineWriter &token(std::uint8_t byte) { return put(byte); }
    LineWriter &text(const char *s)
    {
        // Stops one byte short of the limit so that end() still has room for the line feed.
        while (*s != '\0' && m_size < kMaxLineSize - 1)
            put(static_cast<std::uint8_t>(*s++));
        return *this;
    }
    LineWriter &hex2(unsigned value)
    {
        static const char digits[] = "0123456789ABCDEF";
        return put(static_cast<std::uint8_t>(digits[(value >> 4) & 0xF])).put(static_cast<std::uint8_t>(digits[value & 0xF]));
    }
    std::size_t end() { put('\n'); return m_size; }

private:
    LineWriter &put(std::uint8_t byte)
    {
        if (m_size < kMaxLineSize)
            m_out[m_size++] = byte;
        return *this;
    }
    std::uint8_t *m_out;
    std::size_t m_size = 0;
};

// 0x0A stands twice, so it turns up in about half of the property traces. Both tables need exactly
// four entries, because firmwareLine indexes them with two bits of the hash.
constexpr std::uint8_t kProperties[] = {0x0A, 0x03, 0x07, 0x0A};
constexpr std::uint8_t kI2cAddresses[] = {0x50, 0x51, 0x48, 0x68};

} // namespace

std::size_t firmwareLine(std::uint64_t k, const std::uint8_t *serial, std::uint8_t *out)
{
    LineWriter line(out);
    if (k == 0)
        return line.token(0xEF).text(kFirmwareVersion).end();

    const std::uint64_t r = mix(k);
    // The limits below are cumulative percentages: a pick of 15 to 24 falls in the second branch,
    // which so gets 10 lines in 100.
    const unsigned pick = static_cast<unsigned>(r % 100);
    const unsigned a = static_cast<unsigned>((r >> 8) & 0xFF);
    const unsigned b = static_cast<unsigned>((r >> 16) & 0xFF);
    const std::uint8_t property = kProperties[(r >> 24) & 3];
    const std::uint8_t address = kI2cAddresses[(r >> 26) & 3];

    if (pick < 15)
        line.token(0x86).hex2(property);                              // VR_SetProperty: 0x0A
    else if (pick < 25)
        line.token(0xA7).hex2(property);                              // VR_GetProperty: 0x0A
    else if (pick < 35)
        line.token(0x83).hex2(a);                                     // VR_SetWriteIoPorts: 0x5A
    else if (pick < 45)
        line.token(0xA3).hex2(a);                                     // VR_GetReadIoPorts: 0x3C
    else if (pick < 58)
        line.token(0x84).token(0xC1).hex2(address).token(0xD0);       // ... I2C_TRANS_8ADR 0x50 no error
    else if (pick < 68)
        line.token(0xA4).token(0xC1).hex2(address).token(0xDC);       // ... I2C_TRANS_8ADR 0x51 nak
    else if (pick < 74)
        line.token(0xA4).token(0xC2).text("A0").token(0xDD);          // ... I2C_TRANS_16ADR 0xA0 timeout
    else if (pick < 80)
        line.token(0xCF).hex2(1 + a % 8);                             // Eeprom Nak Polling Success, Count = 0x03
    else if (pick < 86)
        line.token(0x82).hex2(a);                                     // VR_SetIoConfig: 0xF0
    else if (pick < 90)
        line.token(0xA5).text(kFirmwareVersion);                      // VR_GetVersion: 1.4.2
    else if (pick < 93) {
        // The serial may fill all 9 bytes without a terminator; the tenth byte stays zero and ends
        // the text. A shorter serial ends at its own first zero.
        char text[10] = {};
        std::memcpy(text, serial, 9);
        line.token(0xA8).text(text);                                  // VR_GetSerialId: VT012345
    } else if (pick < 96)
        line.token(0xC0).hex2(address).token(0xDE);                   // I2C_TRANS_NOADR 0x48 busy
    else if (pick < 97)
        line.token(0x80).hex2(0x20 + a % 0x20);                       // Error - VR_Set = default case: 0x3C
    else if (pick < 98)
        line.token(0xA0).hex2(0x20 + a % 0x20);                       // Error - VR_Get = default case: 0x2B
    else if (pick < 99)
        line.token(0x85).hex2(0x40).token(0xD7).hex2(b & 0x3F);       // ... Unexpected byte count, expected 0x20
    else
        line.token(0xDB).hex2(0x10);                                  // Eeprom Nak Polling Failure, Count = 0x10
    return line.end();
}

std::uint8_t fullRateByte(std::uint64_t position)
{
    static const char digits[] = "0123456789ABCDEF";
    const std::uint64_t lineNumber = position / kFullRateLineSize;
    const auto column = static_cast<unsigned>(position % kFullRateLineSize);
    if (column == 0)
        return 0x81;                                                   // VR_SetTest:
    if (column <= 8)
        return static_cast<std::uint8_t>(digits[(lineNumber >> (4 * (8 - column))) & 0xF]);
    if (column == 9)
        return ' ';
    if (column == kFullRateLineSize - 1)
        return '\n';
    return static_cast<std::uint8_t>('a' + (lineNumber + column) % 26);
}

void fillFullRate(std::uint8_t *out, std::uint64_t position, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = fullRateByte(position + i);
}

} // namespace vsim
