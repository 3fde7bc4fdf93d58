#include "display/JsonLine.h"

#include <cstdint>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t validSequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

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
        const std::size_t length = validSequence(text, at);
        if (length == 0) {
            out += "\\ufffd";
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
    out += kind;
    out += "\",\"text\":";
    appendJsonString(out, text);
    out += ",\"device\":";
    appendJsonString(out, device);
    out += ",\"serial\":";
    appendJsonString(out, serial);
    out += "}\n";
}
