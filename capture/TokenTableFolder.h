#pragma once

#include "capture/TokenTable.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A folder of token tables, one per firmware build, from which the table
// that decodes is picked by the firmware's banner: a complete line that some
// table's banner pattern takes is a banner, and the table whose fits pattern
// takes it decodes from then on. Each table reads the line's raw bytes with
// its own texts, so a banner made of token bytes is recognised by the table
// it belongs to.
class TokenTableFolder {
public:
    // More tables than a lab keeps builds of; the rest of the folder is named
    // as skipped.
    static constexpr std::size_t kMaxTables = 256;

    // Every *.toml file in the folder (not its subfolders), in name order. A
    // file that is not a valid table is named in skipped() and left out.
    // Nothing, with *error set, when the folder cannot be read or holds no
    // valid table.
    static std::optional<TokenTableFolder> load(const std::string &folder, std::string *error);
    // A folder made of tables already read (tests, a face that has them).
    static TokenTableFolder of(std::vector<TokenTable> tables);

    const std::vector<TokenTable> &tables() const { return m_tables; }
    const std::vector<TokenTableError> &skipped() const { return m_skipped; }
    // The table that decodes before any banner: the one marked default, or
    // the built-in table when none is.
    const TokenTable &startTable() const { return m_start; }
    // Said once on loading, when several tables are marked default.
    const std::string &note() const { return m_note; }

    struct Pick {
        // Some table takes the line for a banner.
        bool banner = false;
        // The table it fits, if any.
        std::optional<std::size_t> table;
        // The line as the fitting table reads it (or, with none, as the first
        // table that took it for a banner reads it).
        std::string text;
    };
    // What a complete line's raw bytes (without the line feed) say.
    Pick pick(std::string_view rawLine) const;
    // "Acme 2.1 (1a2b3c4d), Acme 2.2 (5e6f7a8b)": the tables a banner was
    // tried with.
    std::string triedText() const;

    // The text of raw bytes decoded with a table's texts.
    static std::string decode(const TokenTable &table, std::string_view raw);

private:
    std::vector<TokenTable> m_tables;
    std::vector<TokenTableError> m_skipped;
    TokenTable m_start = TokenTable::builtin();
    std::string m_note;
};
