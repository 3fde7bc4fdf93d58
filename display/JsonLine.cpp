/*
 * Appends one JSON object per line to the caller's string. The string writer alternates between
 * copying a run of plain bytes and handling the byte or sequence that stopped it, until the text
 * is used up.
 */
#include "display/JsonLine.h"

#include "display/Utf8.h"

#include <cstdint>

void appendJsonString(std::string &out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t at = 0;
    while (at < text.size()) {
        // Plain printable ASCII goes over in runs.
        std::size_t run = at;
        while (run < text.size()) {
            const auto c = static_cast<std::uint8_t>(text[run]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\')
                break;
            ++run;
        }
        out.append(text.data() + at, run - at);
        at = run;
        if (at == text.size())
            break;
        // Where char is signed, a byte such as 0xC3 would be negative without the cast, pass for
        // ASCII below and index hex out of range.
        const auto c = static_cast<std::uint8_t>(text[at]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
                break;
            }
            ++at;
            continue;
        }
        const std::size_t length = utf8SequenceLength(text, at);
        if (length == 0) {
            out += "\\ufffd";
            // Skips one byte only, so a valid character right after it is still found.
            ++at;
        } else {
            out.append(text.data() + at, length);
            at += length;
        }
    }
    out += '"';
}

void appendJsonLine(std::string &out, const LineTime &time, std::string_view kind, std::string_view text,
                    std::string_view device, std::string_view serial)
{
    out += "{\"time\":\"";
    appendTimestamp(out, TimestampForm::Iso, time);
    out += "\",\"kind\":\"";
    // Written unescaped, so kind must hold no quote, backslash or control character.
    out += kind;
    out += "\",\"text\":";
    appendJsonString(out, text);
    out += ",\"device\":";
    appendJsonString(out, device);
    out += ",\"serial\":";
    appendJsonString(out, serial);
    out += "}\n";
}
