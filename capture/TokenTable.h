#pragma once

#include "display/Pattern.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Why a token table file was refused: the file as it was named, where in it
// (line and column from 1, columns in characters; 0 and 0 when the fault is
// not at one place, such as a file that cannot be read) and what is wrong.
struct TokenTableError {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;

    // "file:line:column: message", or "file: message" with no place.
    std::string toString() const;
};

// The texts of the token bytes 0x80..0xFF: the built-in table or one read
// from a token table file (docs/token-tables.md). A value: copies are
// independent, and the compiled banner patterns are shared between them.
//
// Every byte has a text: a defined entry's text exactly as written, or the
// table's text for an undefined entry (for a loaded table a placeholder that
// names the byte, such as "⟨0x9C⟩"; the built-in table keeps the text the
// program has always shown). texts() is what a decoder needs.
//
// A table has an identity: its name, its version and a short hash of its
// content in a canonical form (the texts, the undefined text and the
// firmware patterns; not the name, the version, comments or formatting).
class TokenTable {
public:
    static constexpr std::size_t kTokenCount = 128;
    static constexpr std::uint8_t kFirstToken = 0x80;
    // The newest file format this program reads and writes.
    static constexpr int kFormatVersion = 1;
    // The undefined text of a loaded table unless its file says otherwise;
    // "{byte}" stands for the byte ("0x9C").
    static constexpr const char *kDefaultUndefined = "\u27E8{byte}\u27E9";
    // A token table is a few kilobytes; a larger file is not read.
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    // The table built into the program: the standard firmware's 39 texts and
    // "(UnDefined Debug String Code) " for the other 89 bytes.
    static TokenTable builtin();
    // Reads and parses the file at path; nothing, with *error set when error
    // is not null, when it cannot be read or is not a valid table.
    static std::optional<TokenTable> load(const std::string &path, TokenTableError *error);
    // Parses a table's text; sourceName names it in the error.
    static std::optional<TokenTable> parse(std::string_view text, std::string_view sourceName,
                                           TokenTableError *error);

    // The table in the file format: the same table back when parsed (the
    // same texts, patterns and identity). Undefined bytes are listed as
    // comments, for a developer who starts a table of their own from it.
    std::string toToml() const;

    const std::string &name() const { return m_name; }
    const std::string &version() const { return m_version; }
    // Eight lowercase hexadecimal digits.
    const std::string &hash() const { return m_hash; }
    // "name version (hash)": how messages name the table.
    std::string identity() const;

    // The text that a token byte (0x80..0xFF) decodes to, defined or not.
    const std::string &text(std::uint8_t byte) const { return m_texts[byte - kFirstToken]; }
    bool defined(std::uint8_t byte) const { return byte >= kFirstToken && m_defined[byte - kFirstToken]; }
    // Every byte's text, index 0 for 0x80: what DebugDecoder::sDebugStrings holds.
    const std::array<std::string, kTokenCount> &texts() const { return m_texts; }
    const std::bitset<kTokenCount> &definedSet() const { return m_defined; }
    // The undefined text as written, "{byte}" not yet replaced.
    const std::string &undefinedText() const { return m_undefined; }

    // The firmware the table belongs to, when it names one: a line that the
    // banner pattern matches is a firmware banner; the banner fits the table
    // when the fits pattern matches it too.
    // In a folder of tables, the one that decodes before any banner arrives
    // (`default = true`). Not part of the identity: it says where the table
    // is used, not what it decodes to.
    bool isDefault() const { return m_default; }

    bool namesFirmware() const { return m_banner.has_value(); }
    const std::optional<Pattern> &bannerPattern() const { return m_banner; }
    const std::optional<Pattern> &fitsPattern() const { return m_fits; }
    bool isBanner(std::string_view line) const { return m_banner && m_banner->search(line); }
    bool bannerFits(std::string_view line) const { return m_fits && m_fits->search(line); }

    // The bytes that the hash is computed over (docs/token-tables.md).
    std::string canonicalForm() const;

private:
    TokenTable() = default;
    void finish();

    std::string m_name;
    std::string m_version;
    std::string m_undefined;
    std::array<std::string, kTokenCount> m_texts;
    std::bitset<kTokenCount> m_defined;
    std::optional<Pattern> m_banner;
    std::optional<Pattern> m_fits;
    std::string m_hash;
    bool m_default = false;
};
