#pragma once

#include "capture/TokenTable.h"
#include "core/WatchedFile.h"
#include "record/HighlightRules.h"

#include <filesystem>
#include <optional>
#include <string>

// The two files of the program's own that both faces watch.

// A token table file: the table, or why it cannot be read.
struct TokenTableReading {
    using Path = std::string;
    std::optional<TokenTable> table;
    TokenTableError error;

    static TokenTableReading read(const Path &path)
    {
        TokenTableReading reading;
        reading.table = TokenTable::load(path, &reading.error);
        return reading;
    }
    bool good() const { return table.has_value(); }
};

// A highlight rules file: the rules (none when there is no file), or the
// errors that make it unusable.
struct RulesReading {
    using Path = std::filesystem::path;
    highlight::LoadResult loaded;

    static RulesReading read(const Path &path) { return {highlight::loadRulesFile(path)}; }
    bool good() const { return loaded.parse.ok(); }
};

using WatchedTokenTable = WatchedFile<TokenTableReading>;
using WatchedRules = WatchedFile<RulesReading>;
