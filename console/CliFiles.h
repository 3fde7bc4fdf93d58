#pragma once

#include "capture/TokenTable.h"
#include "display/FileWatch.h"
#include "record/HighlightRules.h"

#include <memory>
#include <optional>
#include <string>

struct CliOptions;

// What the run reads besides the board: the token table, the highlight
// rules (only when stdout is coloured), and the files they came from, which
// are read again when they change.
struct RunFiles {
    std::optional<TokenTable> tokens;
    std::unique_ptr<FileWatch> tokensWatch;
    highlight::RuleSet rules;
    std::string rulesPath;
    std::unique_ptr<FileWatch> rulesWatch;
    bool colour = false;

    // Reads what the options name; false after saying why (a usage error).
    bool load(const CliOptions &o);
    // A token table file that changed: the new table, or nothing after
    // saying why the one in use stays.
    std::optional<TokenTable> changedTokens();
    // Reads the rules again when their file changed.
    void checkRules();
};
