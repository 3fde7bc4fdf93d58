/*
 * Checks how token tables are parsed, loaded, printed and hashed, and how TokenTrust warns when a
 * table does not suit the bytes or the firmware banner it meets. Most cases are TOML texts built
 * on a common head and given to TokenTable::parse; the load test goes through real files. Decoding
 * is compared by feeding a DebugDecoder each byte value and collecting its lines. The built-in
 * table is held against the texts in tokentexts, which serve as the fixed reference.
 */
#include "capture/DebugDecoder.h"
#include "capture/TokenTable.h"
#include "capture/TokenTrust.h"
#include "display/DebugWindow.h"
#include "display/LineStream.h"

#include "TokenTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

// Four lines: the entries of a case start on line 5.
const std::string kHead = "format = 1\nname = \"T\"\nversion = \"1\"\n[tokens]\n";

// The file name given here is the one that errors must carry, which the bad-file cases check.
std::optional<TokenTable> parse(const std::string &text, TokenTableError *error = nullptr)
{
    return TokenTable::parse(text, "case.toml", error);
}

std::string hex(unsigned byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// What a decoder with these texts makes of each byte value 0x00..0xFF, each
// read as that byte and a line feed: the lines of each read, joined by "|".
std::vector<std::string> decodeEveryByte(const std::array<std::string, TokenTable::kTokenCount> *texts)
{
    // Keeps a copy of each line, since a string_view does not own the characters it points to.
    struct Collect : LineListener {
        std::vector<std::string> lines;
        void debugLine(std::string_view line) override { lines.emplace_back(line); }
    } collect;
    DebugDecoder decoder;
    decoder.InitDebugStrings();
    decoder.lines().subscribe(&collect);
    // With null the decoder keeps the strings InitDebugStrings gave it, which makes that run the
    // reference for the others.
    if (texts != nullptr)
        decoder.sDebugStrings = *texts;
    std::vector<std::string> decoded;
    // The counter is wider than a byte on purpose: a std::uint8_t would go from 0xFF back to 0 and
    // the loop would never end.
    for (unsigned b = 0; b <= 0xFF; ++b) {
        // The line feed ends the line, so a byte's text comes out in its own read and does not run
        // into that of the next byte.
        const std::uint8_t read[2] = {static_cast<std::uint8_t>(b), 0x0A};
        collect.lines.clear();
        decoder.DecodeDebugData(read, 2);
        // The separator goes in only once there is some text, so empty lines at the start leave no
        // trace in the result.
        std::string joined;
        for (const std::string &line : collect.lines)
            joined += (joined.empty() ? "" : "|") + line;
        decoded.push_back(joined);
    }
    decoder.lines().unsubscribe(&collect);
    return decoded;
}

} // namespace

TEST(TokenTable, GoodFiles)
{
    struct Case {
        const char *label;
        std::string text;
        std::map<unsigned, std::string> defined; // every other byte is undefined
        std::string undefined85;                 // what 0x85 shows when it is not defined
    };
    // Some rows rest on fine points of TOML. A line feed right after an opening """ is dropped, so
    // 0x9F reads as "  two  ". Five closing quotes in a row are two quotes of text and three that
    // close, so 0xA0 ends in two quotes. The text of 0x9E ends in a NUL, so its expected string is
    // built with the length 8; without it the string would stop at the NUL.
    const Case cases[] = {
        {"one entry; the others show the byte", kHead + "0x80 = \"A\"\n", {{0x80, "A"}}, "\u27E80x85\u27E9"},
        {"no entries at all", kHead, {}, "\u27E80x85\u27E9"},
        {"blanks at the ends kept, TOML's escapes",
         kHead + "0x9C = \"  nak\\t \"\n0x9D = '  C:\\raw  '\n0x9E = \"\\\"q\\\" \\\\ \\u0041\\u0000\"\n"
                 "0x9F = \"\"\"\n  two  \"\"\"\n",
         {{0x9C, "  nak\t "}, {0x9D, "  C:\\raw  "}, {0x9E, std::string("\"q\" \\ A\0", 8)}, {0x9F, "  two  "}},
         "\u27E80x85\u27E9"},
        {"non-ASCII texts, written and escaped",
         kHead + "0xA0 = \"Température: \"\n0xA1 = \"\\u00e9t\\u00E9 \\U0001F600\"\n",
         {{0xA0, "Température: "}, {0xA1, "été 😀"}}, "\u27E80x85\u27E9"},
        {"non-ASCII in comments; quotes closing multi-line strings",
         "# Température\n" + kHead + "0xA0 = \"\"\"é\"\"\"\"\" # é \"\n0xA1 = '''\\'x''''' # '''\n",
         {{0xA0, "é\"\""}, {0xA1, "\\'x''"}}, "\u27E80x85\u27E9"},
        {"lower-case key, inline table",
         "format = 1\nname = \"T\"\nversion = \"1\"\ntokens = { 0xff = \"last\", \"0x80\" = \"first\" }\n",
         {{0xFF, "last"}, {0x80, "first"}}, "\u27E80x85\u27E9"},
        {"own undefined text, {byte} each time",
         "format = 1\nname = \"T\"\nversion = \"1\"\nundefined = \"<{byte}|{byte}> \"\n[tokens]\n0x80 = \"A\"\n",
         {{0x80, "A"}}, "<0x85|0x85> "},
        {"undefined text without the byte",
         "format = 1\nname = \"T\"\nversion = \"1\"\nundefined = \"(UnDefined Debug String Code) \"\n[tokens]\n",
         {}, "(UnDefined Debug String Code) "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TokenTableError error;
        const std::optional<TokenTable> table = parse(c.text, &error);
        ASSERT_TRUE(table) << error.toString();
        EXPECT_EQ(table->name(), "T");
        EXPECT_EQ(table->version(), "1");
        EXPECT_FALSE(table->namesFirmware());
        // Looks at all 128 token bytes and not just the listed ones, so an entry that landed on a
        // wrong byte fails too.
        for (unsigned b = 0x80; b <= 0xFF; ++b) {
            SCOPED_TRACE(hex(b));
            const auto it = c.defined.find(b);
            EXPECT_EQ(table->defined(std::uint8_t(b)), it != c.defined.end());
            if (it != c.defined.end()) {
                EXPECT_EQ(table->text(std::uint8_t(b)), it->second);
            }
        }
        // 0x85 speaks for the undefined bytes. With the undefined text "<{byte}|{byte}> " it must
        // show "<0x85|0x85> ", both places filled.
        if (!table->defined(0x85)) {
            EXPECT_EQ(table->text(0x85), c.undefined85);
        }
    }
}

TEST(TokenTable, FirmwarePatterns)
{
    const std::optional<TokenTable> table = parse(
        "format = 1\nname = \"Acme\"\nversion = \"2.1\"\n"
        "[firmware]\nbanner = 'Firmware, version '\nfits = '^Acme Sensor Firmware, version 2\\.1\\b'\n[tokens]\n");
    ASSERT_TRUE(table);
    ASSERT_TRUE(table->namesFirmware());
    // An ordinary debug line is no banner, so the question whether it fits the table does not
    // arise.
    EXPECT_FALSE(table->isBanner("VR_GetReadI2C: I2C_TRANS_8ADR 0x48 nak"));
    EXPECT_TRUE(table->isBanner("Acme Sensor Firmware, version 2.1.7"));
    EXPECT_TRUE(table->bannerFits("Acme Sensor Firmware, version 2.1.7"));
    // Being a banner and fitting are separate answers: this line matches the banner pattern but
    // names another firmware.
    EXPECT_TRUE(table->isBanner("Vantorix Standard Firmware, version 1.4.2"));
    EXPECT_FALSE(table->bannerFits("Vantorix Standard Firmware, version 1.4.2"));
    // The \b at the end of the pattern decides here. In "2.10" the 1 is followed by another digit,
    // so there is no word boundary and no match; in "2.1.7" a dot follows and the pattern matches.
    EXPECT_FALSE(table->bannerFits("Acme Sensor Firmware, version 2.10"));
}

TEST(TokenTable, BadFiles)
{
    // Line and column count from 1. Both are 0 when a required key or table is absent from the
    // whole file, as there is no place to point at; a [firmware] table that lacks a key is
    // reported at its header.
    struct Case {
        const char *label;
        std::string text;
        int line;
        int column;
        const char *message; // a part of the message
    };
    const std::string firmware = "format = 1\nname = \"T\"\nversion = \"1\"\n[firmware]\n";
    // The column points at the key or at the value, whichever is at fault: in "0x80 = 5" the value
    // starts at column 8. "0x9c" and "0x9C" are different keys to TOML but the same byte, so the
    // table has to find that clash itself and names both lines. In the row about characters, x is
    // the 14th character of its line; counted in UTF-8 bytes it would be the 16th, as each é takes
    // two.
    const Case cases[] = {
        {"not TOML: an unterminated string", kHead + "0x80 = \"A\n", 5, 10, "string"},
        {"a key written twice", kHead + "0x80 = \"A\"\n0x80 = \"B\"\n", 6, 8, "cannot redefine existing string '0x80'"},
        {"one byte twice, in two cases", kHead + "0x9c = \"A\"\n0x9C = \"B\"\n", 6, 1, "0x9C is defined twice (first at line 5)"},
        {"below the token bytes", kHead + "0x7F = \"A\"\n", 5, 1, "0x7F is outside the token bytes 0x80 to 0xFF"},
        {"above the token bytes", kHead + "0x80 = \"A\"\n0x100 = \"A\"\n", 6, 1, "0x100 is outside"},
        {"a key that is no byte", kHead + "nak = \" nak\"\n", 5, 1, "\"nak\" is not a token byte"},
        {"a decimal key", kHead + "156 = \" nak\"\n", 5, 1, "\"156\" is not a token byte"},
        {"a text that is no string", kHead + "0x80 = 5\n", 5, 8, "the text of 0x80 must be a string"},
        {"a text with a line feed", kHead + "0x80 = \"a\\nb\"\n", 5, 8, "line feed"},
        {"a bad pattern", firmware + "banner = '(a(b'\nfits = 'x'\n[tokens]\n", 5, 10, "banner is not a valid regular expression: missing )"},
        {"an empty pattern", firmware + "banner = 'x'\nfits = ''\n[tokens]\n", 6, 8, "fits is empty"},
        {"banner without fits", firmware + "banner = 'x'\n[tokens]\n", 4, 1, "[firmware] needs fits"},
        {"an unknown key in [firmware]", firmware + "banner = 'x'\nfit = 'y'\n[tokens]\n", 6, 1, "unknown key \"fit\""},
        {"an unknown key", "format = 1\nname = \"T\"\nversion = \"1\"\ncolour = 1\n[tokens]\n", 4, 1, "unknown key \"colour\""},
        {"no format", "name = \"T\"\nversion = \"1\"\n[tokens]\n", 0, 0, "no format key"},
        {"a newer format", "format = 2\nname = \"T\"\nversion = \"1\"\n[tokens]\n", 1, 10, "format 2 is newer than this Glintwatch reads (format 1)"},
        {"a format that never was", "format = 0\n", 1, 10, "format 0 is not a token table format"},
        {"a format as a string", "format = \"1\"\n", 1, 10, "format must be a whole number"},
        {"no name", "format = 1\nversion = \"1\"\n[tokens]\n", 0, 0, "no name"},
        {"an empty version", "format = 1\nname = \"T\"\nversion = \"\"\n[tokens]\n", 3, 11, "version is empty"},
        {"no entries table", "format = 1\nname = \"T\"\nversion = \"1\"\n", 0, 0, "no [tokens] table"},
        {"entries as an array", "format = 1\nname = \"T\"\nversion = \"1\"\ntokens = [\"A\"]\n", 4, 10, "tokens must be a table"},
        {"columns count characters, not bytes", kHead + "0xA0 = \"été\" x\n", 5, 14, ""},
        // toml++ 3.3 on its own met undefined behaviour here (display/Toml.h).
        {"a character beyond ASCII outside strings", kHead + "0xA0 = \"é\" # é\n0xA1 = 'x' é\n", 6, 12, "saw 'é'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh error for each case, so that a place or message left by the case before cannot
        // pass for this one's.
        TokenTableError error;
        EXPECT_FALSE(parse(c.text, &error));
        EXPECT_EQ(error.file, "case.toml");
        EXPECT_EQ(error.line, c.line);
        EXPECT_EQ(error.column, c.column);
        // Only a part of the message is compared; the full message is printed when that part is
        // absent.
        EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
    }
}

TEST(TokenTable, LoadNamesTheFileAndThePlace)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "tst_tokentable";
    std::filesystem::create_directories(dir);
    const std::string good = (dir / "good.toml").string();
    const std::string bad = (dir / "bad.toml").string();
    // The temporary stream is destroyed at the end of the statement, which writes out and closes
    // the file before load reads it. Binary mode keeps the line feeds as they are on Windows.
    std::ofstream(good, std::ios::binary) << kHead << "0x80 = \"A\"\n";
    std::ofstream(bad, std::ios::binary) << kHead << "0x80 = \"A\"\n0x7F = \"B\"\n";

    TokenTableError error;
    const std::optional<TokenTable> table = TokenTable::load(good, &error);
    ASSERT_TRUE(table) << error.toString();
    EXPECT_EQ(table->text(0x80), "A");

    EXPECT_FALSE(TokenTable::load(bad, &error));
    EXPECT_EQ(error.toString(), bad + ":6:1: 0x7F is outside the token bytes 0x80 to 0xFF");

    // These fail before there is any text to parse, so the error has no line or column and its
    // string is just the path, a colon and the message.
    const struct {
        std::string path;
        const char *message;
    } unreadable[] = {
        {(dir / "missing.toml").string(), "cannot read: no such file"},
        {dir.string(), "cannot read: is a directory"},
#if !defined(_WIN32)
        // A FIFO is refused, not waited on for a writer that never comes.
        {(dir / "fifo.toml").string(), "cannot read: is not a regular file"},
        {"/dev/zero", "cannot read: is not a regular file"},
#endif
    };
#if !defined(_WIN32)
    // A FIFO left by a run that stopped early would make mkfifo fail, as it does not replace an
    // existing file. Removing a path that does not exist is no error.
    std::filesystem::remove(dir / "fifo.toml");
    ASSERT_EQ(::mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
#endif
    for (const auto &c : unreadable) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(TokenTable::load(c.path, &error));
        EXPECT_EQ(error.toString(), c.path + ": " + c.message);
    }
    std::filesystem::remove_all(dir);
}

// The built-in table, printed and loaded back, decodes every byte value as
// the program always has.
TEST(TokenTable, PrintedBuiltinDecodesTheSame)
{
    const TokenTable builtin = TokenTable::builtin();
    // The index counts from the first token byte, so index 0 is 0x80 and index 0x5C is 0xDC.
    for (const tokentexts::Defined &token : tokentexts::kDefined)
        EXPECT_EQ(builtin.text(std::uint8_t(0x80 + token.index)), token.text);
    // Catches a byte that is defined in the table but absent from kDefined, which the loop above
    // would not notice.
    EXPECT_EQ(builtin.definedSet().count(), std::size(tokentexts::kDefined));
    EXPECT_EQ(builtin.text(0x87), tokentexts::kUndefined);

    TokenTableError error;
    const std::optional<TokenTable> printed = TokenTable::parse(builtin.toToml(), "printed", &error);
    ASSERT_TRUE(printed) << error.toString() << "\n" << builtin.toToml();
    EXPECT_EQ(printed->identity(), builtin.identity());
    EXPECT_EQ(printed->definedSet(), builtin.definedSet());

    // The reference comes from the decoder's own strings and not from the table, so the comparison
    // also ties the two together.
    const std::vector<std::string> expected = decodeEveryByte(nullptr);
    ASSERT_EQ(expected.size(), 256u);
    EXPECT_EQ(decodeEveryByte(&printed->texts()), expected);
    // Equal results could still both be wrong, so three bytes are checked against known texts: a
    // plain character, a defined token and an undefined one.
    EXPECT_EQ(expected[0x41], "A");
    EXPECT_EQ(expected[0xDC], " nak");
    EXPECT_EQ(expected[0x87], tokentexts::kUndefined);
}

// Whatever a table holds, its printed form reads back as the same table.
TEST(TokenTable, PrintReadsBack)
{
    // Nearly every text here is hard to quote: control characters, a NUL, backslashes, letters
    // beyond ASCII and both kinds of quotes. The one for 0xC4 holds a double quote and three
    // single quotes in a row, so no TOML quoting without escapes can hold it on one line.
    const std::optional<TokenTable> table = parse(
        "format = 1\nname = \"Ac\\\"me \\u00e9\"\nversion = 'v2\\beta'\nundefined = \"\\t{byte}\\\\ \"\n"
        "[firmware]\nbanner = \"it's (\\\\d+)\\u0007\"\nfits = '^\\w+ \"x\"'\n"
        "[tokens]\n0x80 = \"\\u0000\\u001b[31m\\u007f\\r \"\n0xC4 = \"'\\\"''' \\\\\\\\ é \"\n0xFF = \"{byte}\"\n");
    ASSERT_TRUE(table);
    TokenTableError error;
    const std::optional<TokenTable> back = TokenTable::parse(table->toToml(), "printed", &error);
    ASSERT_TRUE(back) << error.toString() << "\n" << table->toToml();
    // The identity covers name, version and hash. The comparisons after it show which part was
    // lost when the hashes differ.
    EXPECT_EQ(back->identity(), table->identity());
    EXPECT_EQ(back->texts(), table->texts());
    EXPECT_EQ(back->definedSet(), table->definedSet());
    EXPECT_EQ(back->undefinedText(), table->undefinedText());
    ASSERT_TRUE(back->namesFirmware());
    EXPECT_EQ(back->bannerPattern()->text(), table->bannerPattern()->text());
    EXPECT_EQ(back->fitsPattern()->text(), table->fitsPattern()->text());
    // A defined text is never taken for the undefined template.
    EXPECT_EQ(back->text(0xFF), "{byte}");
    // The template is a tab, {byte}, a backslash and a blank; for 0x81 only {byte} changes.
    EXPECT_EQ(back->text(0x81), "\t0x81\\ ");
}

TEST(TokenTable, Identity)
{
    const std::string base = kHead + "0x80 = \"A \"\n0x9C = \" nak\"\n";
    const std::optional<TokenTable> reference = parse(base);
    ASSERT_TRUE(reference);
    // The hash is eight lower-case hexadecimal digits, and the identity puts it in brackets after
    // name and version.
    EXPECT_EQ(reference->hash().size(), 8u);
    EXPECT_EQ(reference->hash().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(reference->identity(), "T 1 (" + reference->hash() + ")");

    // The same content written otherwise: the same hash.
    const std::string same[] = {
        "# a comment\n" + kHead + "\n0x9c = ' nak'   # trailing comment\n0x80 = \"\\u0041 \"\n",
        "format = 1\nname = \"T\"\nversion = \"1\"\ntokens.0x80 = \'\'\'A \'\'\'\ntokens.\"0x9C\" = \" nak\"\n",
        "tokens = { 0x9C = \" nak\", 0x80 = \"A \" }\nversion = \"1\"\nname = \"T\"\nformat = 1\n",
        "format = 1\nname = \"Other\"\nversion = \"7\"\n[tokens]\n0x80 = \"A \"\n0x9C = \" nak\"\n",
    };
    // These vary comments, the order of entries, quoting, the case of keys and the form of the
    // table. The last one also has another name and version, so neither of them may enter the
    // hash.
    for (const std::string &text : same) {
        SCOPED_TRACE(text);
        const std::optional<TokenTable> table = parse(text);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->hash(), reference->hash());
    }
    EXPECT_EQ(parse(same[3])->identity(), "Other 7 (" + reference->hash() + ")");

    // Any change to what decoding or the firmware check uses: another hash.
    const std::string other[] = {
        kHead + "0x80 = \"A\"\n0x9C = \" nak\"\n",
        kHead + "0x80 = \"A \"\n0x9D = \" nak\"\n",
        kHead + "0x80 = \"A \"\n0x9C = \" nak\"\n0xFF = \"\"\n",
        "format = 1\nname = \"T\"\nversion = \"1\"\nundefined = \"?\"\n[tokens]\n0x80 = \"A \"\n0x9C = \" nak\"\n",
        "format = 1\nname = \"T\"\nversion = \"1\"\n[firmware]\nbanner = 'v'\nfits = 'x'\n[tokens]\n0x80 = \"A \"\n"
        "0x9C = \" nak\"\n",
    };
    // Each text changes one thing: a blank dropped at the end of a text, a text moved to another
    // byte, an entry added, the undefined text set, the firmware patterns set. The added entry is
    // empty, so a byte defined as an empty text must count differently from an undefined one.
    for (const std::string &text : other) {
        SCOPED_TRACE(text);
        const std::optional<TokenTable> table = parse(text);
        ASSERT_TRUE(table);
        EXPECT_NE(table->hash(), reference->hash());
    }
    // The built-in table's identity does not change from one call to the next.
    EXPECT_EQ(TokenTable::builtin().identity(), TokenTable::builtin().identity());
    EXPECT_NE(TokenTable::builtin().hash(), reference->hash());
}

TEST(TokenTrust, TellsOncePerKindAndSession)
{
    const std::optional<TokenTable> table = parse(
        "format = 1\nname = \"Acme\"\nversion = \"2.1\"\n"
        "[firmware]\nbanner = 'Firmware, version '\nfits = '^Acme Firmware, version 2\\.1'\n"
        "[tokens]\n0x80 = \"A\"\n0xEF = \"Acme Firmware, version \"\n");
    ASSERT_TRUE(table);
    TokenTrust trust(*table);
    const std::string name = "token table " + table->identity();

    const std::uint8_t defined[] = {'x', 0x80, 0xEF, '\n'};
    // Neither characters below 0x80 nor tokens the table defines give a warning.
    EXPECT_FALSE(trust.bytes(defined, sizeof defined));
    EXPECT_FALSE(trust.line("Acme Firmware, version 2.1.3"));
    EXPECT_FALSE(trust.line("A line that is no banner"));

    // Two undefined tokens in one read: the warning names the first, 0x9C, but both must be
    // recorded as seen.
    const std::uint8_t undefined[] = {'x', 0x80, 0x9C, 0x9D, '\n'};
    std::optional<TokenTrustWarning> warning = trust.bytes(undefined, sizeof undefined);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->kind, TokenTrustWarning::Kind::UndefinedToken);
    EXPECT_NE(warning->text.find("token 0x9C is not defined in " + name), std::string::npos) << warning->text;
    EXPECT_NE(warning->text.find("\u27E80x9C\u27E9"), std::string::npos) << warning->text;
    // The kind has been told already, so there is no second warning, not even for 0xA0, which is
    // new. It is still recorded, which brings the count below to three.
    EXPECT_FALSE(trust.token(0x9C));
    EXPECT_FALSE(trust.token(0xA0));
    // The set is indexed from the first token byte: 0x9C is bit 0x1C.
    EXPECT_TRUE(trust.undefinedSeen()[0x9C - 0x80] && trust.undefinedSeen()[0x9D - 0x80]
                && trust.undefinedSeen()[0xA0 - 0x80]);
    EXPECT_EQ(trust.undefinedSeen().count(), 3u);

    // A banner of another firmware, with a control character in it.
    warning = trust.line("Vantorix Standard Firmware, version 1.4.2\x1B");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->kind, TokenTrustWarning::Kind::BannerMismatch);
    // The escape character 0x1B must not reach the message raw; it appears as its visible symbol,
    // U+241B.
    EXPECT_EQ(warning->text, "the firmware's banner \"Vantorix Standard Firmware, version 1.4.2\u241B\" does not fit "
                                 + name + ": token texts may be wrong for this firmware");
    // Another banner that does not fit, but this kind has been told as well.
    EXPECT_FALSE(trust.line("Vantorix Custom Firmware, version 3"));

    // Starts a new session: the record of seen tokens is emptied and both kinds can warn again,
    // even for bytes and banners met before.
    trust.reset();
    EXPECT_EQ(trust.undefinedSeen().count(), 0u);
    EXPECT_TRUE(trust.token(0xA0));
    EXPECT_TRUE(trust.line("Vantorix Custom Firmware, version 3"));
}

TEST(TokenTrust, TableWithoutFirmwareChecksTokensOnly)
{
    TokenTrust trust(TokenTable::builtin());
    // The built-in table warns about no banner, while its undefined tokens still give a warning.
    EXPECT_FALSE(trust.line("Acme Firmware, version 9"));
    EXPECT_FALSE(trust.token(0xEF));
    const std::optional<TokenTrustWarning> warning = trust.token(0x87);
    ASSERT_TRUE(warning);
    EXPECT_NE(warning->text.find("token 0x87 is not defined in token table Vantorix Standard Firmware built-in ("),
              std::string::npos)
        << warning->text;
    EXPECT_NE(warning->text.find(tokentexts::kUndefined), std::string::npos) << warning->text;
}

// The undefined text's {byte} is replaced in one pass: a table near the size
// limit whose undefined text is {byte} over and over loads at once, and every
// undefined byte's text is the whole text with its own byte in each place.
TEST(TokenTable, LargeUndefinedTextExpands)
{
    constexpr std::size_t kRepeats = 60000; // 400 kB of {byte}
    std::string undefined;
    std::string expected;
    std::string last;
    for (std::size_t i = 0; i < kRepeats; ++i) {
        // Every third place has no brackets, so the distance between places varies and a slip in
        // copying the text between them would show. The whole comes to 20000 x 6 + 40000 x 8 =
        // 440000 bytes.
        undefined += i % 3 == 0 ? "{byte}" : "<{byte}>";
        expected += i % 3 == 0 ? "0x9C" : "<0x9C>";
        last += i % 3 == 0 ? "0xFF" : "<0xFF>";
    }
    TokenTableError error;
    const std::optional<TokenTable> table = parse("format = 1\nname = \"T\"\nversion = \"1\"\nundefined = \""
                                                      + undefined + "\"\n[tokens]\n0x80 = \"A\"\n",
                                                  &error);
    ASSERT_TRUE(table) << error.toString();
    EXPECT_EQ(table->text(0x80), "A");
    // Compares the whole expanded text: every place must hold 0x9C here and 0xFF below, so an
    // expansion shared between bytes would fail.
    EXPECT_EQ(table->text(0x9C), expected);
    EXPECT_EQ(table->text(0xFF), last);
}
