// libFuzzer target: the token table reader.
//
// The input is a token table file's text, any bytes. The reader must never
// crash, hang or leak on it; when it refuses the input, the error names the
// source and a place that is either none (0, 0) or a line and column from 1.
// When it accepts the input, the table must be sound and survive its own
// printed form:
//   - no text holds a line feed, the hash is eight lowercase hex digits, and
//     the undefined bytes show the undefined text with {byte} replaced;
//   - toToml() parses back, to the same identity, texts, defined bytes,
//     undefined text and firmware patterns, and prints the same again;
//   - the trust monitor takes every token byte and the input's lines as
//     firmware lines (the banner patterns run on them).
// A mismatch prints what differs and aborts.
#include "capture/TokenTable.h"
#include "capture/TokenTrust.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

unsigned long long g_inputs = 0;
unsigned long long g_accepted = 0;

[[noreturn]] void fail(const std::string &what, std::string_view input, const std::string &printed = {})
{
    std::fprintf(stderr, "\n*** token table fuzzer: %s\n*** input:\n%.*s\n", what.c_str(), int(input.size()),
                 input.data());
    if (!printed.empty())
        std::fprintf(stderr, "*** printed:\n%s\n", printed.c_str());
    std::abort();
}

std::string hexByte(unsigned b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

void checkSound(const TokenTable &table, std::string_view input)
{
    if (table.hash().size() != 8 || table.hash().find_first_not_of("0123456789abcdef") != std::string::npos)
        fail("hash is not eight lowercase hex digits: " + table.hash(), input);
    if (table.name().empty() || table.version().empty())
        fail("empty name or version accepted", input);
    if (table.namesFirmware() != table.fitsPattern().has_value())
        fail("a banner pattern without a fits pattern, or the other way round", input);
    for (unsigned b = TokenTable::kFirstToken; b <= 0xFF; ++b) {
        const std::string &text = table.text(std::uint8_t(b));
        if (text.find('\n') != std::string::npos)
            fail("the text of " + hexByte(b) + " holds a line feed", input);
        if (!table.defined(std::uint8_t(b))) {
            const std::string byte = hexByte(b);
            std::string expected = table.undefinedText();
            for (std::size_t at = expected.find("{byte}"); at != std::string::npos;
                 at = expected.find("{byte}", at + byte.size()))
                expected.replace(at, 6, byte);
            if (text != expected)
                fail("undefined " + hexByte(b) + " shows \"" + text + "\"", input);
        }
    }
}

void checkPrinted(const TokenTable &table, std::string_view input)
{
    const std::string printed = table.toToml();
    TokenTableError error;
    const std::optional<TokenTable> back = TokenTable::parse(printed, "printed", &error);
    if (!back)
        fail("its printed form is refused: " + error.toString(), input, printed);
    if (back->identity() != table.identity())
        fail("identity " + table.identity() + " printed and read back is " + back->identity(), input, printed);
    if (back->texts() != table.texts() || back->definedSet() != table.definedSet()
        || back->undefinedText() != table.undefinedText())
        fail("the texts differ after printing and reading back", input, printed);
    if (back->namesFirmware() != table.namesFirmware()
        || (table.namesFirmware()
            && (back->bannerPattern()->text() != table.bannerPattern()->text()
                || back->fitsPattern()->text() != table.fitsPattern()->text())))
        fail("the firmware patterns differ after printing and reading back", input, printed);
    if (back->toToml() != printed)
        fail("printing the read-back table gives another text", input, printed);
}

void checkTrust(const TokenTable &table, std::string_view input)
{
    TokenTrust trust(table);
    int told = 0;
    for (unsigned b = 0; b <= 0xFF; ++b)
        told += trust.token(std::uint8_t(b)).has_value();
    if (told != (table.definedSet().all() ? 0 : 1))
        fail("the trust monitor told of undefined tokens " + std::to_string(told) + " times", input);
    if (trust.undefinedSeen() != ~table.definedSet())
        fail("the trust monitor's undefined bytes differ from the table's", input);
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        (void)trust.line(input.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit([] {
        std::fprintf(stderr, "fuzz_tokentable: %llu inputs, %llu accepted tables checked\n", g_inputs, g_accepted);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ++g_inputs;
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    TokenTableError error;
    const std::optional<TokenTable> table = TokenTable::parse(input, "input", &error);
    if (!table) {
        if (error.file != "input" || error.message.empty() || error.line < 0 || error.column < 0
            || (error.line == 0) != (error.column == 0))
            fail("a refusal without a proper place or reason: " + error.toString(), input);
        return 0;
    }
    ++g_accepted;
    checkSound(*table, input);
    checkPrinted(*table, input);
    checkTrust(*table, input);
    return 0;
}
