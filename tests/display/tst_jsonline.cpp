/*
 * Checks the JSON text written for a string and for a whole log line, compared byte for byte. Both
 * functions append to a string the caller owns, so each test starts from an empty one.
 */
#include "display/JsonLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

std::string json(std::string_view text)
{
    std::string out;
    appendJsonString(out, text);
    return out;
}

} // namespace

TEST(JsonLine, StringsAreValidJsonWhateverTheBytes)
{
    // The case with a zero byte gives its length, 12, to get past that byte. Literals are split
    // after an escape such as \x1b because the "DE" that follows would otherwise be read as more
    // hex digits.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"plain text", "\"plain text\""},
        {"quote \" and backslash \\", "\"quote \\\" and backslash \\\\\""},
        {"tab\tCR\rLF\n", "\"tab\\tCR\\rLF\\n\""},
        {std::string("NUL\0ESC\x1b" "DEL\x7f", 12), "\"NUL\\u0000ESC\\u001bDEL\\u007f\""},
        {"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // A token's byte that is not UTF-8, a cut sequence, an overlong form, a surrogate.
        {"\xEF" "1.4", "\"\\ufffd1.4\""},
        {"ab\xC3", "\"ab\\ufffd\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(json(c.text), c.expected) << c.text;
}

// The time is shifted and labelled alike: 03:25 UTC with 3600 seconds comes out as 04:25 and
// "+01:00".
TEST(JsonLine, OneObjectALine)
{
    // 2026-12-16 03:25:04.498 UTC, shown at a fixed offset of one hour.
    const LineTime time{std::chrono::system_clock::time_point(std::chrono::milliseconds(1797391504498LL)), {}, 3600};
    std::string out;
    appendJsonLine(out, time, "line", "I2C_TRANS_8ADR 0x48 nak", "Vantorix0", "VT012345");
    EXPECT_EQ(out, "{\"time\":\"2026-12-16T04:25:04.498+01:00\",\"kind\":\"line\",\"text\":\"I2C_TRANS_8ADR 0x48 nak\","
                   "\"device\":\"Vantorix0\",\"serial\":\"VT012345\"}\n");
}
