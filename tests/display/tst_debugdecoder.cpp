/*
 * Feeds raw bytes to the decoder and checks the text that reaches the debug window. Bytes from
 * 0x80 up pick an entry of the decoder's string table, 0x0A ends a line as CR LF, and the other
 * bytes tested pass as characters. A Rig joins decoder, window and recording view, so a test can
 * compare the final text and also the separate appends that led to it. The table has to be filled
 * before the first decode, which the Rig does when it is built.
 */
#include "capture/DebugDecoder.h"
#include "device/VantorixApi.h"
#include "display/DebugWindow.h"

#include "RecordingView.h"
#include "TokenTexts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const std::string kUndefined = tokentexts::kUndefined;
const std::string kEntry0 = "Error - VR_Set = default case: 0x";
const std::string kCrLf = "\r\n";

std::string fromHex(std::string_view hex)
{
    std::string bytes;
    // Each pair of digits gives one byte, so "410A" becomes 'A' and a line feed. A single digit
    // left at the end is dropped, and an empty string gives no bytes.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// A decoder with its table filled, writing to a window whose changes a
// recording view follows.
struct Rig {
    // The order of these members matters: decoder is built on window, so window comes first.
    // Members go in reverse order, so view is destroyed while window still exists and has it
    // attached.
    DebugWindow window;
    DebugDecoder decoder{window};
    RecordingView view;

    Rig()
    {
        decoder.InitDebugStrings();
        window.setView(&view);
        // Attaching the view logs a "reset:" entry. Dropping it leaves the log with just what
        // decoding causes, which CountBelowOneWritesNothing needs when it expects an empty log.
        view.log.clear();
    }

    void decode(std::string_view read)
    {
        // The size is passed along with the pointer, so a zero byte inside a read is decoded like
        // the rest and does not end it.
        decoder.DecodeDebugData(reinterpret_cast<const std::uint8_t *>(read.data()), std::int32_t(read.size()));
    }

    // Whatever the decoder wrote, the window told its view exactly that.
    void expectConsistent() const
    {
        EXPECT_EQ(view.mirror, window.text());
        EXPECT_TRUE(view.removedOnlyPrefixes);
        // An empty sDebugLine means that the decoder keeps no text back between reads: an
        // unfinished line has already gone to the window.
        EXPECT_TRUE(decoder.sDebugLine.empty());
    }
};

class DebugDecoderTest : public ::testing::Test {
protected:
    // Runs after each test of the fixture, so those tests get the consistency check without
    // asking. The plain TEST cases build their own Rig and call it themselves.
    void TearDown() override { rig.expectConsistent(); }
    Rig rig;
};

TEST(DebugDecoder, DefinedTokens)
{
    for (const tokentexts::Defined &token : tokentexts::kDefined) {
        // The longest label is "0xFF", for index 127: four characters and the closing zero, which
        // fit in eight.
        char label[8];
        std::snprintf(label, sizeof label, "0x%02X", 0x80 + token.index);
        SCOPED_TRACE(label);
        // A new Rig for each token keeps earlier lines out of the window, so its whole text can be
        // compared with one token's line.
        Rig rig;
        EXPECT_EQ(rig.decoder.sDebugStrings[std::size_t(token.index)], token.text);
        EXPECT_EQ(rig.decoder.sDebugStrings[std::size_t(token.index)].size(), token.length);

        // The token byte stands for exactly that text in a line.
        rig.decode(std::string(1, char(0x80 + token.index)) + "\n");
        EXPECT_EQ(rig.window.text(), token.text + kCrLf);
        rig.expectConsistent();
    }
}

TEST_F(DebugDecoderTest, UndefinedTokens)
{
    std::set<int> defined;
    for (const tokentexts::Defined &token : tokentexts::kDefined)
        defined.insert(token.index);
    // A set drops duplicates, so 39 also shows that no index is listed twice. With the 89 counted
    // below, that makes up the 128 entries for bytes 0x80 to 0xFF.
    EXPECT_EQ(defined.size(), 39u);

    int undefined = 0;
    for (int index = 0; index < 128; ++index) {
        if (defined.contains(index))
            continue;
        EXPECT_EQ(rig.decoder.sDebugStrings[std::size_t(index)], kUndefined) << "entry " << index;
        ++undefined;
    }
    EXPECT_EQ(undefined, 89);
    EXPECT_EQ(kUndefined.size(), 30u);
}

TEST(DebugDecoder, Bytes)
{
    // The appends pin down how a read is cut, which the final text alone would not show. Read
    // 41420A43 must arrive as "AB\r\n" and then "C": the line comes in one piece with its line
    // end, and the rest follows as a piece of its own.
    struct Case {
        const char *label;
        std::vector<std::string> reads; // in hex
        Strings appends;
        std::string text;
        int lines;
    };
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and be empty.
    const std::string controls("\0\t\x1B\r\n", 5);
    const Case cases[] = {
        {"41 42 0A 43: a line and the unfinished C", {"41420A43"}, {"AB\r\n", "C"}, "AB\r\nC", 1},
        {"then 44 0A: the next read finishes CD", {"41420A43", "440A"}, {"AB\r\n", "C", "D\r\n"}, "AB\r\nCD\r\n", 2},
        {"58: X at once, without line end", {"58"}, {"X"}, "X", 0},
        {"0A on an empty window: CR LF alone", {"0A"}, {"\r\n"}, kCrLf, 1},
        {"0A after a complete line: an empty line", {"410A", "0A"}, {"A\r\n", "\r\n"}, "A\r\n\r\n", 2},
        {"0A after an unfinished line ends it", {"58", "0A"}, {"X", "\r\n"}, "X\r\n", 1},
        {"80 31 32 0A: entry 0 and the digits", {"8031320A"}, {kEntry0 + "12\r\n"}, kEntry0 + "12\r\n", 1},
        {"87 0A: the undefined text, trailing blank included", {"870A"}, {kUndefined + kCrLf}, kUndefined + kCrLf, 1},
        {"41 DC DD 0A: tokens follow each other", {"41DCDD0A"}, {"A nak timeout\r\n"}, "A nak timeout\r\n", 1},
        {"41 0D 0A: the line's own CR before the CR LF", {"410D0A"}, {"A\r\r\n"}, "A\r\r\n", 1},
        {"7F 80 0A: DEL is a character, 80 the first token", {"7F800A"}, {"\x7F" + kEntry0 + kCrLf},
         "\x7F" + kEntry0 + kCrLf, 1},
        {"0A 41: line end first, then A unfinished", {"0A41"}, {"\r\n", "A"}, "\r\nA", 1},
        {"41 42 0A: a read ending in 0A writes nothing after the line", {"41420A"}, {"AB\r\n"}, "AB\r\n", 1},
        {"41 0A 0A 42: two line feeds in a row", {"410A0A42"}, {"A\r\n", "\r\n", "B"}, "A\r\n\r\nB", 2},
        {"00 09 1B 0A: control characters pass unchanged", {"00091B0A"}, {controls}, controls, 1},
        {"FF: the last entry, undefined, unfinished", {"FF"}, {kUndefined}, kUndefined, 0},
        {"EF 31 2E 32 0A: a firmware version line", {"EF312E320A"}, {"Vantorix Standard Firmware, version 1.2\r\n"},
         "Vantorix Standard Firmware, version 1.2\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        for (const std::string &read : c.reads)
            rig.decode(fromHex(read));
        EXPECT_EQ(rig.view.appends(), c.appends);
        EXPECT_EQ(rig.window.text(), c.text);
        EXPECT_EQ(int(rig.window.bDbgLines), c.lines);
        rig.expectConsistent();
    }
}

TEST_F(DebugDecoderTest, LineAcrossReadsCountedOnce)
{
    rig.decode("VR_");
    rig.decode(fromHex("A5"));
    rig.decode("1");
    // Three reads have added text to the line, but no 0A has come, so nothing is counted yet. The
    // 0A in the next read completes it and the count becomes 1, however many appends the line
    // took.
    EXPECT_EQ(rig.window.bDbgLines, std::uint8_t(0));
    rig.decode(".0\nnext");
    EXPECT_EQ(rig.view.appends(), (Strings{"VR_", "VR_GetVersion: ", "1", ".0\r\n", "next"}));
    EXPECT_EQ(rig.window.text(), "VR_VR_GetVersion: 1.0\r\nnext");
    EXPECT_EQ(rig.window.bDbgLines, std::uint8_t(1));
}

TEST_F(DebugDecoderTest, EveryByteGivenIsDecoded)
{
    // The library binding keeps a read within 128 bytes; what the decoder is
    // given (a recording's read, say) it decodes whole.
    std::string buffer(1025, 'a');
    // The line feed at index 130 leaves 130 characters before it and 1025 - 131 = 894 after it,
    // still unfinished.
    buffer[130] = '\n';
    rig.decoder.DecodeDebugData(reinterpret_cast<const std::uint8_t *>(buffer.data()), 1025);
    EXPECT_EQ(rig.window.text(), std::string(130, 'a') + kCrLf + std::string(894, 'a'));
    EXPECT_EQ(rig.window.bDbgLines, std::uint8_t(1));
}

// The buffer holds a full line, so a decoder that ignored the count would show "A". The last call
// has a good count but a null pointer. The empty log proves that not even an empty append was
// sent.
TEST_F(DebugDecoderTest, CountBelowOneWritesNothing)
{
    const std::string buffer("A\n");
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(buffer.data());
    rig.decoder.DecodeDebugData(bytes, 0);
    rig.decoder.DecodeDebugData(bytes, -1);
    rig.decoder.DecodeDebugData(nullptr, 2);
    EXPECT_TRUE(rig.view.log.empty());
    EXPECT_TRUE(rig.window.text().empty());
}

} // namespace
