#include "capture/TokenTable.h"

#include "display/OwnFile.h"
#include "display/Toml.h"
#include "display/TomlWrite.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

namespace {

constexpr const char *kBuiltinUndefined = "(UnDefined Debug String Code) ";

std::string hexByte(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

// A field of the canonical form: its key, its length in bytes, a colon, the
// bytes as they are, a line feed. The length keeps texts that hold line
// feeds or colons from running into the next field.
void canonicalField(std::string &out, std::string_view key, std::string_view value)
{
    out += key;
    out += ' ';
    out += std::to_string(value.size());
    out += ':';
    out += value;
    out += '\n';
}

// 64-bit FNV-1a: small, stable and fast; the hash names a table's content,
// it does not defend against anyone.
std::uint64_t fnv1a64(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Strings are written in TOML's forms by the one writer of our files.
using tomlwrite::basicString;
using tomlwrite::patternString;

bool hasControl(std::string_view text)
{
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

// The byte that an entry's key names, or why it names none.
std::optional<unsigned> tokenKey(std::string_view key, std::string *why)
{
    const bool hexForm = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')
                         && key.size() <= 10
                         && key.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string_view::npos;
    if (!hexForm) {
        *why = "\"" + std::string(key) + "\" is not a token byte: entries are written 0x80 to 0xFF";
        return std::nullopt;
    }
    const unsigned long value = std::stoul(std::string(key.substr(2)), nullptr, 16);
    if (value < TokenTable::kFirstToken || value > 0xFF) {
        *why = std::string(key) + " is outside the token bytes 0x80 to 0xFF";
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// A table's entries in the order the file has them: toml++ keeps them
// sorted, and the first fault in the file is the one to tell.
std::vector<std::pair<const toml::key *, const toml::node *>> inFileOrder(const toml::table &table)
{
    std::vector<std::pair<const toml::key *, const toml::node *>> entries;
    for (auto &&[key, value] : table)
        entries.emplace_back(&key, &value);
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        const toml::source_position &pa = a.first->source().begin;
        const toml::source_position &pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

class Parser {
public:
    Parser(std::string_view sourceName, TokenTableError *error) : m_source(sourceName), m_error(error) {}

    bool fail(const toml::source_region &where, std::string message)
    {
        return failAt(static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), std::move(message));
    }
    bool failAt(int line, int column, std::string message)
    {
        if (m_error != nullptr)
            *m_error = TokenTableError{std::string(m_source), line, column, std::move(message)};
        return false;
    }

    // A string value that must not be empty nor hold control characters.
    bool plainString(const toml::node &node, std::string_view key, std::string *out)
    {
        const toml::value<std::string> *value = node.as_string();
        if (value == nullptr)
            return fail(node.source(), std::string(key) + " must be a string");
        if (value->get().empty())
            return fail(node.source(), std::string(key) + " is empty");
        if (hasControl(value->get()))
            return fail(node.source(), std::string(key) + " holds a control character");
        *out = value->get();
        return true;
    }

    // A text that goes into a line: anything but a line feed, which only the
    // firmware's own line feeds may put there.
    bool lineText(const toml::node &node, std::string_view what, std::string *out)
    {
        const toml::value<std::string> *value = node.as_string();
        if (value == nullptr)
            return fail(node.source(), std::string(what) + " must be a string");
        if (value->get().find('\n') != std::string::npos)
            return fail(node.source(), std::string(what)
                                           + " holds a line feed: only the firmware's own line feeds end a line");
        *out = value->get();
        return true;
    }

    bool pattern(const toml::node &node, std::string_view key, std::optional<Pattern> *out)
    {
        const toml::value<std::string> *value = node.as_string();
        if (value == nullptr)
            return fail(node.source(), std::string(key) + " must be a string holding a regular expression");
        if (value->get().empty())
            return fail(node.source(), std::string(key) + " is empty: it would match every line");
        std::string why;
        *out = Pattern::compile(value->get(), &why);
        if (!*out)
            return fail(node.source(), std::string(key) + " is not a valid regular expression: " + why);
        return true;
    }

    bool firmware(const toml::node &node, std::optional<Pattern> *banner, std::optional<Pattern> *fits)
    {
        const toml::table *table = node.as_table();
        if (table == nullptr)
            return fail(node.source(), "firmware must be a table: [firmware] with banner and fits");
        for (const auto &[key, value] : inFileOrder(*table)) {
            if (key->str() == "banner") {
                if (!pattern(*value, "banner", banner))
                    return false;
            } else if (key->str() == "fits") {
                if (!pattern(*value, "fits", fits))
                    return false;
            } else {
                return fail(key->source(), "unknown key \"" + std::string(key->str())
                                               + "\" in [firmware] (it holds banner and fits)");
            }
        }
        if (!*banner || !*fits)
            return fail(node.source(), std::string("[firmware] needs ") + (*banner ? "fits" : "banner")
                                           + ": banner recognises a firmware's banner line, fits says which "
                                             "banners belong to this table");
        return true;
    }

    bool tokens(const toml::node &node, std::array<std::optional<std::string>, TokenTable::kTokenCount> *entries)
    {
        const toml::table *table = node.as_table();
        if (table == nullptr)
            return fail(node.source(), "tokens must be a table: [tokens] with entries 0x80 = \"text\"");
        // TOML itself refuses a key written twice; 0x9c and 0x9C are two
        // keys to it and one byte here.
        std::map<unsigned, toml::source_position> seen;
        for (const auto &[key, value] : inFileOrder(*table)) {
            std::string why;
            const std::optional<unsigned> byte = tokenKey(key->str(), &why);
            if (!byte)
                return fail(key->source(), why);
            const auto [earlier, inserted] = seen.emplace(*byte, key->source().begin);
            if (!inserted)
                return fail(key->source(), hexByte(*byte) + " is defined twice (first at line "
                                              + std::to_string(earlier->second.line) + ")");
            std::string text;
            if (!lineText(*value, "the text of " + hexByte(*byte), &text))
                return false;
            (*entries)[*byte - TokenTable::kFirstToken] = std::move(text);
        }
        return true;
    }

private:
    std::string_view m_source;
    TokenTableError *m_error;
};

} // namespace

std::string TokenTableError::toString() const
{
    if (line <= 0)
        return file + ": " + message;
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

TokenTable TokenTable::builtin()
{
    static const TokenTable table = [] {
        TokenTable t;
        t.m_name = "Vantorix Standard Firmware";
        t.m_version = "built-in";
        t.m_undefined = kBuiltinUndefined;
        const auto set = [&t](unsigned byte, const char *text) {
            t.m_texts[byte - kFirstToken] = text;
            t.m_defined.set(byte - kFirstToken);
        };
        set(0x80, "Error - VR_Set = default case: 0x");
        set(0x81, "VR_SetTest: ");
        set(0x82, "VR_SetIoConfig: 0x");
        set(0x83, "VR_SetWriteIoPorts: 0x");
        set(0x84, "VR_SetWriteI2C: ");
        set(0x85, "VR_SetWriteFastXfer: 0x");
        set(0x86, "VR_SetProperty: 0x");

        set(0xA0, "Error - VR_Get = default case: 0x");
        set(0xA1, "VR_GetTest: ");
        set(0xA2, "VR_GetIoConfig: 0x");
        set(0xA3, "VR_GetReadIoPorts: 0x");
        set(0xA4, "VR_GetReadI2C: ");
        set(0xA5, "VR_GetVersion: ");
        set(0xA6, "VR_GetReadFastXfer: 0x");
        set(0xA7, "VR_GetProperty: 0x");
        set(0xA8, "VR_GetSerialId: ");
        set(0xA9, "VR_GetLastError: ");

        set(0xC0, "I2C_TRANS_NOADR 0x");
        set(0xC1, "I2C_TRANS_8ADR 0x");
        set(0xC2, "I2C_TRANS_16ADR 0x");
        set(0xC3, "I2C_TRANS_NOADR_NS 0x");
        set(0xC4, "I2C_TRANS_XICOR 0x");
        set(0xCF, "Eeprom Nak Polling Success, Count = 0x");

        set(0xD0, " no error");
        set(0xD1, " invalid parameter");
        set(0xD2, " default case error");
        set(0xD3, " invalid state");
        set(0xD4, " Invalid wValue, wValue = ");
        set(0xD5, " Invalid wIndex, wIndex = ");
        set(0xD6, " Invalid wLength, wLength = ");
        set(0xD7, " Unexpected byte count, expected 0x");
        set(0xDA, " Eeprom Table Not Valid");
        set(0xDB, "Eeprom Nak Polling Failure, Count = 0x");
        set(0xDC, " nak");
        set(0xDD, " timeout");
        set(0xDE, " busy");
        set(0xDF, " bus error");

        set(0xEE, "Vantorix Custom Firmware, version ");
        set(0xEF, "Vantorix Standard Firmware, version ");
        t.finish();
        return t;
    }();
    return table;
}

namespace {

// The undefined text with every {byte} replaced, built in one pass: a long
// text full of {byte} takes time in proportion to its length.
std::string expandByte(std::string_view pattern, std::string_view byte)
{
    constexpr std::string_view kMark = "{byte}";
    std::string out;
    out.reserve(pattern.size());
    std::size_t from = 0;
    for (std::size_t at = pattern.find(kMark); at != std::string_view::npos; at = pattern.find(kMark, from)) {
        out.append(pattern, from, at - from);
        out.append(byte);
        from = at + kMark.size();
    }
    out.append(pattern, from);
    return out;
}

} // namespace

void TokenTable::finish()
{
    for (std::size_t i = 0; i < kTokenCount; ++i) {
        if (m_defined[i])
            continue;
        m_texts[i] = expandByte(m_undefined, hexByte(static_cast<unsigned>(kFirstToken + i)));
    }
    char hash[24];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a64(canonicalForm())));
    m_hash.assign(hash, 8);
}

std::string TokenTable::canonicalForm() const
{
    std::string out = "glintwatch token table\n";
    canonicalField(out, "format", std::to_string(kFormatVersion));
    canonicalField(out, "undefined", m_undefined);
    if (m_banner && m_fits) {
        canonicalField(out, "banner", m_banner->text());
        canonicalField(out, "fits", m_fits->text());
    }
    for (std::size_t i = 0; i < kTokenCount; ++i) {
        if (m_defined[i])
            canonicalField(out, hexByte(static_cast<unsigned>(kFirstToken + i)), m_texts[i]);
    }
    return out;
}

std::string TokenTable::identity() const
{
    return m_name + " " + m_version + " (" + m_hash + ")";
}

std::optional<TokenTable> TokenTable::parse(std::string_view text, std::string_view sourceName,
                                            TokenTableError *error)
{
    Parser p(sourceName, error);
    toml::table document;
#if TOML_EXCEPTIONS
    try {
        document = toml::parse(text, sourceName);
    } catch (const toml::parse_error &e) {
        p.fail(e.source(), std::string(e.description()));
        return std::nullopt;
    }
#else
    toml::parse_result result = toml::parse(text, sourceName);
    if (!result) {
        p.fail(result.error().source(), std::string(result.error().description()));
        return std::nullopt;
    }
    document = std::move(result).table();
#endif

    // The format first: a newer file is refused as newer, not for keys that
    // this program does not know yet.
    const toml::node *format = document.get("format");
    if (format == nullptr) {
        p.failAt(0, 0, "no format key: a token table starts with format = " + std::to_string(kFormatVersion));
        return std::nullopt;
    }
    const toml::value<std::int64_t> *formatValue = format->as_integer();
    if (formatValue == nullptr) {
        p.fail(format->source(), "format must be a whole number, such as format = " + std::to_string(kFormatVersion));
        return std::nullopt;
    }
    if (formatValue->get() != kFormatVersion) {
        const std::string found = std::to_string(formatValue->get());
        p.fail(format->source(), formatValue->get() > kFormatVersion
                                     ? "format " + found + " is newer than this Glintwatch reads (format "
                                           + std::to_string(kFormatVersion) + "): update Glintwatch"
                                     : "format " + found + " is not a token table format (this Glintwatch reads format "
                                           + std::to_string(kFormatVersion) + ")");
        return std::nullopt;
    }

    TokenTable table;
    table.m_undefined = kDefaultUndefined;
    bool hasName = false;
    bool hasVersion = false;
    bool hasTokens = false;
    std::array<std::optional<std::string>, kTokenCount> entries;
    for (const auto &[key, node] : inFileOrder(document)) {
        const std::string_view k = key->str();
        const toml::node &value = *node;
        bool ok = true;
        if (k == "format") {
            continue;
        } else if (k == "name") {
            ok = p.plainString(value, "name", &table.m_name);
            hasName = true;
        } else if (k == "version") {
            ok = p.plainString(value, "version", &table.m_version);
            hasVersion = true;
        } else if (k == "undefined") {
            ok = p.lineText(value, "undefined", &table.m_undefined);
        } else if (k == "default") {
            const toml::value<bool> *flag = value.as_boolean();
            ok = flag != nullptr || p.fail(value.source(), "default must be true or false");
            if (flag != nullptr)
                table.m_default = flag->get();
        } else if (k == "firmware") {
            ok = p.firmware(value, &table.m_banner, &table.m_fits);
        } else if (k == "tokens") {
            ok = p.tokens(value, &entries);
            hasTokens = true;
        } else {
            ok = p.fail(key->source(), "unknown key \"" + std::string(k)
                                          + "\" (a token table holds format, name, version, undefined, "
                                            "default, [firmware] and [tokens])");
        }
        if (!ok)
            return std::nullopt;
    }
    if (!hasName || !hasVersion || !hasTokens) {
        p.failAt(0, 0, std::string("no ") + (!hasName ? "name" : !hasVersion ? "version" : "[tokens] table")
                           + ": a token table has a name, a version and its entries under [tokens]");
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kTokenCount; ++i) {
        if (entries[i]) {
            table.m_texts[i] = std::move(*entries[i]);
            table.m_defined.set(i);
        }
    }
    table.finish();
    return table;
}

std::optional<TokenTable> TokenTable::load(const std::string &path, TokenTableError *error)
{
    const auto fail = [&](std::string message) -> std::optional<TokenTable> {
        if (error != nullptr)
            *error = TokenTableError{path, 0, 0, std::move(message)};
        return std::nullopt;
    };
    // Paths are UTF-8 everywhere, Windows included.
    const std::filesystem::path fsPath(std::u8string(reinterpret_cast<const char8_t *>(path.data()), path.size()));
    ownfile::ReadResult file = ownfile::readSmallFile(fsPath, kMaxFileSize);
    switch (file.status) {
    case ownfile::ReadStatus::Ok:
        break;
    case ownfile::ReadStatus::TooLarge:
        return fail("is larger than 1 MiB: a token table is a few kilobytes");
    default:
        return fail("cannot read: " + file.why);
    }
    const std::string text = std::move(file.text);
    return parse(text, path, error);
}

std::string TokenTable::toToml() const
{
    std::string out;
    out += "# Glintwatch token table: the texts that the firmware's token bytes 0x80 to 0xFF\n"
           "# stand for. The format is described in docs/token-tables.md.\n"
           "format = " + std::to_string(kFormatVersion) + "\n"
           "name = " + basicString(m_name) + "\n"
           "version = " + basicString(m_version) + "\n"
           "# The text of a byte that no entry defines; {byte} stands for the byte (0x9C).\n"
           "undefined = " + basicString(m_undefined) + "\n";
    if (m_default)
        out += "# In a folder of tables: the one used before any banner.\n"
               "default = true\n";
    out += "\n"
           "# The firmware this table belongs to: a line that banner matches is a firmware\n"
           "# banner, and it fits this table when fits matches it too (RE2 patterns).\n";
    if (m_banner && m_fits) {
        out += "[firmware]\n"
               "banner = " + patternString(m_banner->text()) + "\n"
               "fits = " + patternString(m_fits->text()) + "\n";
    } else {
        out += "# [firmware]\n"
               "# banner = 'Firmware, version '\n"
               "# fits = '^Vantorix Standard Firmware, version '\n";
    }
    out += "\n# Texts exactly as written: blanks at the ends are part of them.\n"
           "[tokens]\n";
    for (std::size_t i = 0; i < kTokenCount; ++i) {
        const std::string key = hexByte(static_cast<unsigned>(kFirstToken + i));
        if (m_defined[i])
            out += key + " = " + basicString(m_texts[i]) + "\n";
        else
            out += "# " + key + " = \"\"\n";
    }
    return out;
}
