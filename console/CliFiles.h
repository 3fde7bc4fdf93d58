#pragma once

#include "capture/TokenTable.h"
#include "capture/TokenTableFolder.h"
#include "core/WatchedFiles.h"
#include "record/HighlightRules.h"

#include <optional>
#include <string>

struct CliOptions;
class CliOutput;
class Session;

// What the run reads besides the board: the token table, the highlight
// rules (only when stdout is coloured), and the files they came from, which
// are read again when they change.
struct RunFiles {
    std::optional<TokenTable> tokens;
    // --tokens DIR: a folder of tables, picked by the firmware's banners.
    std::optional<TokenTableFolder> tokenFolder;
    std::string tokenFolderPath;
    highlight::RuleSet rules;
    std::string rulesPath;
    bool colour = false;
    // The files, read again off the poll's thread when they change.
    WatchedTokenTable tokensFile;
    WatchedRules rulesFile;

    // Reads what the options name; false after saying why (a usage error).
    bool load(const CliOptions &o);
    // How the opened line names the tables: "token table NAME VERSION (HASH)"
    // or "token tables from DIR"; empty with the built-in table.
    std::string tablesNote() const;
    // What a run's outputs and session take from these files: the rules
    // that colour the lines (when stdout is coloured) and that match them
    // (values, journal priorities), and the token table or tables.
    void applyTo(CliOutput &output, Session &session) const;
    // A token table file that changed: the new table once it is read (off
    // the poll's thread), or nothing after saying why the one in use stays.
    std::optional<TokenTable> changedTokens();
    // Reads the rules again when their file changed, off the poll's thread;
    // the new rules are used once they are read.
    void checkRules();
};
