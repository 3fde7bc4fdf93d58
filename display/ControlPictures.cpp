#include "display/ControlPictures.h"

#include <cstdint>

namespace {

constexpr char32_t kControlPictures = 0x2400;
constexpr char32_t kDeletePicture = 0x2421;
constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The length of the sequence a lead byte starts and the range its first
// continuation byte must lie in (which rules out overlong forms, surrogates
// and code points above U+10FFFF); 0 for a byte that starts nothing.
struct Lead {
    int length;
    std::uint8_t low;
    std::uint8_t high;
};

Lead leadOf(std::uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

char32_t shownCodePoint(char32_t c)
{
    if (c < 0x20)
        return kControlPictures + c;
    if (c == 0x7F)
        return kDeletePicture;
    // C1 controls, and the characters a text view takes as a break of its own.
    if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFDD0 || c == 0xFDD1)
        return kReplacement;
    return c;
}

void appendControlPictures(std::string &out, std::string_view text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const auto b = static_cast<std::uint8_t>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            appendUtf8(out, shownCodePoint(b));
            ++i;
            continue;
        }
        if (b < 0x80) {
            // Runs of plain printable ASCII, the usual case, go in one piece.
            std::size_t end = i + 1;
            while (end < n) {
                const auto c = static_cast<std::uint8_t>(text[end]);
                if (c < 0x20 || c >= 0x7F)
                    break;
                ++end;
            }
            out.append(text.substr(i, end - i));
            i = end;
            continue;
        }

        const Lead lead = leadOf(b);
        if (lead.length == 0) {
            appendUtf8(out, kReplacement);
            ++i;
            continue;
        }
        char32_t c = b & (0xFF >> (lead.length + 1));
        int taken = 1;
        for (; taken < lead.length && i + static_cast<std::size_t>(taken) < n; ++taken) {
            const auto next = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(taken)]);
            const std::uint8_t low = taken == 1 ? lead.low : 0x80;
            const std::uint8_t high = taken == 1 ? lead.high : 0xBF;
            if (next < low || next > high)
                break;
            c = (c << 6) | (next & 0x3F);
        }
        if (taken < lead.length) {
            // The maximal part that could have begun a character is one
            // replacement; the byte that broke it starts afresh.
            appendUtf8(out, kReplacement);
            i += static_cast<std::size_t>(taken);
            continue;
        }
        if (const char32_t shown = shownCodePoint(c); shown != c)
            appendUtf8(out, shown);
        else
            out.append(text.substr(i, static_cast<std::size_t>(lead.length)));
        i += static_cast<std::size_t>(lead.length);
    }
}

std::string controlPictures(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    appendControlPictures(out, text);
    return out;
}
