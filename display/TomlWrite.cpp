/*
 * Turns text into TOML string tokens, quotes included. Both writers walk the text byte by byte and
 * step over whole UTF-8 sequences. patternString() only checks, then copies the text as it is, or
 * hands all of it to basicString() at the first byte a literal string cannot hold.
 */
#include "display/TomlWrite.h"

#include "display/Utf8.h"

#include <cstdio>

namespace tomlwrite {

namespace {

bool isControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

} // namespace

std::string basicString(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, at);
            if (length == 0) {
                out += "\xEF\xBF\xBD"; // U+FFFD for the byte that is not UTF-8
                // Only one byte is skipped, so the next one is tried as a fresh start: E2 82 41
                // gives two U+FFFD and then A.
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (isControl(u)) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", u);
                out += escape;
            } else {
                out += c;
            }
        }
        ++at;
    }
    out += '"';
    return out;
}

std::string patternString(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto u = static_cast<unsigned char>(text[at]);
        if (u >= 0x80) {
            const std::size_t length = utf8SequenceLength(text, at);
            // A literal string has no escapes, and only basicString() replaces bad bytes.
            if (length == 0)
                return basicString(text);
            at += length;
            continue;
        }
        if (u == '\'' || (isControl(u) && u != '\t'))
            return basicString(text);
        ++at;
    }
    std::string out;
    out.reserve(text.size() + 2);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

} // namespace tomlwrite
