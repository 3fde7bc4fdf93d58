/*
 * Loads a folder of token table files and finds which table a firmware banner belongs to. load()
 * reads the files in name order, sets aside those that fail and hands the rest to of(), which
 * settles the start table. pick() then decodes a line with each candidate table's own texts before
 * trying that table's patterns, since the same bytes can read differently from table to table.
 * Order matters: the first default and the first fitting table win.
 */
#include "capture/TokenTableFolder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

std::filesystem::path fsPath(const std::string &utf8)
{
    // Paths are UTF-8 everywhere, Windows included.
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(utf8.data()), utf8.size()));
}

// u8string() gives UTF-8 on Windows too, where string() would use the narrow code page. In C++20
// its characters are char8_t, hence the byte copy.
std::string utf8Path(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char *>(text.data()), text.size());
}

} // namespace

std::optional<TokenTableFolder> TokenTableFolder::load(const std::string &folder, std::string *error)
{
    const auto fail = [&](std::string message) -> std::optional<TokenTableFolder> {
        if (error != nullptr)
            *error = std::move(message);
        return std::nullopt;
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(fsPath(folder), ec);
    if (ec)
        return fail(folder + ": cannot read the folder: " + ec.message());
    std::vector<std::filesystem::path> files;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(folder + ": cannot read the folder: " + ec.message());
        const std::filesystem::path &path = it->path();
        std::error_code typeError;
        if (path.extension() == ".toml" && it->is_regular_file(typeError))
            files.push_back(path);
    }
    // Directory order is unspecified. Sorting makes it repeatable which files fall past the cap,
    // which default is taken and which table pick() tries first.
    std::sort(files.begin(), files.end());

    TokenTableFolder result;
    std::vector<TokenTable> tables;
    for (const std::filesystem::path &path : files) {
        const std::string name = utf8Path(path);
        // The cap counts tables that loaded, not files: 260 files with 10 broken ones leave 250
        // tables and nothing is cut, while 260 good ones have the last 4 named as skipped.
        if (tables.size() == kMaxTables) {
            result.m_skipped.push_back(
                TokenTableError{name, 0, 0, "skipped: a folder is read up to " + std::to_string(kMaxTables) + " tables"});
            continue;
        }
        TokenTableError tableError;
        if (std::optional<TokenTable> table = TokenTable::load(name, &tableError))
            tables.push_back(std::move(*table));
        else
            result.m_skipped.push_back(std::move(tableError));
    }
    if (tables.empty())
        return fail(folder + ": is a directory with no token table that could be read ("
                    + (files.empty() ? std::string("no .toml file in it")
                                     : std::to_string(files.size()) + " .toml files, all skipped")
                    + ")");
    TokenTableFolder made = of(std::move(tables));
    made.m_skipped = std::move(result.m_skipped);
    return made;
}

TokenTableFolder TokenTableFolder::of(std::vector<TokenTable> tables)
{
    TokenTableFolder folder;
    folder.m_tables = std::move(tables);
    // chosen points into folder.m_tables, so it is taken only after the move above; m_start gets a
    // copy and does not depend on that vector later.
    const TokenTable *chosen = nullptr;
    std::vector<std::string> marked;
    for (const TokenTable &table : folder.m_tables) {
        if (!table.isDefault())
            continue;
        marked.push_back(table.identity());
        if (chosen == nullptr)
            chosen = &table;
    }
    if (chosen != nullptr)
        folder.m_start = *chosen;
    if (marked.size() > 1) {
        folder.m_note = "several token tables are marked default (";
        for (std::size_t i = 0; i < marked.size(); ++i)
            folder.m_note += (i > 0 ? ", " : "") + marked[i];
        folder.m_note += "): " + chosen->identity() + " decodes before any banner";
    }
    return folder;
}

std::string TokenTableFolder::decode(const TokenTable &table, std::string_view raw)
{
    std::string text;
    text.reserve(raw.size());
    for (const char c : raw) {
        // char may be signed: 0x9C would be -100 and pass the comparison below as plain text. As a
        // byte it is 156, and text() looks up index 156 - 128 = 28.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < TokenTable::kFirstToken)
            text += c;
        else
            text += table.text(byte);
    }
    return text;
}

TokenTableFolder::Pick TokenTableFolder::pick(std::string_view rawLine) const
{
    Pick pick;
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const TokenTable &table = m_tables[i];
        if (!table.namesFirmware())
            continue;
        std::string text = decode(table, rawLine);
        if (!table.isBanner(text))
            continue;
        // The first banner reading is kept for the case that no table fits. It is copied, not
        // moved, because bannerFits() still reads text.
        if (!pick.banner) {
            pick.banner = true;
            pick.text = text;
        }
        if (table.bannerFits(text)) {
            pick.table = i;
            pick.text = std::move(text);
            return pick;
        }
    }
    return pick;
}

std::string TokenTableFolder::triedText() const
{
    std::string text;
    for (const TokenTable &table : m_tables) {
        if (!table.namesFirmware())
            continue;
        if (!text.empty())
            text += ", ";
        text += table.identity();
    }
    return text;
}
