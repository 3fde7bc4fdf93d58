/*
 * Reads the token tables and highlight rules that the options name, hands them to a run's output
 * and session, and takes the files in again when they change. load fills the struct first: it
 * leaves a folder of tables, a single table or neither, and decides whether stdout is coloured.
 * applyTo then passes on what load left. Later, changedTokens and checkRules ask the watchers; a
 * broken reading is reported on stderr and what is in use stays.
 */
#include "console/CliFiles.h"

#include "console/CliCommon.h"
#include "console/CliOptions.h"
#include "core/Session.h"
#include "console/CliOutput.h"
#include "console/SystemIo.h"
#include "record/AnsiRender.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

bool isFolder(const std::string &path)
{
    // The error_code overload keeps a path that cannot be examined from throwing: the answer is
    // then false, and load goes on to read the path as a single table file, whose reading reports
    // what is wrong.
    std::error_code ec;
    return std::filesystem::is_directory(
        std::filesystem::path(std::u8string(reinterpret_cast<const char8_t *>(path.data()), path.size())), ec);
}

} // namespace

std::string RunFiles::tablesNote() const
{
    if (tokenFolder)
        return "token tables from " + tokenFolderPath;
    return tokens ? "token table " + tokens->identity() : std::string();
}

void RunFiles::applyTo(CliOutput &output, Session &session) const
{
    if (colour)
        output.setColourRules(&rules);
    // Set without colour too, because values and journal priorities are matched when the output is
    // plain as well. Both setters get the address of the same member, and checkRules assigns new
    // rules into that object.
    output.setMatchRules(&rules);
    if (tokenFolder)
        session.setTokenTables(*tokenFolder);
    else if (tokens)
        session.setTokenTable(*tokens);
}

bool RunFiles::load(const CliOptions &o)
{
    if (o.tokensPath && isFolder(*o.tokensPath)) {
        std::string error;
        tokenFolder = TokenTableFolder::load(*o.tokensPath, &error);
        if (!tokenFolder) {
            writeStderr("--tokens: " + error);
            return false;
        }
        tokenFolderPath = *o.tokensPath;
        // A broken table is named and the others are used.
        for (const TokenTableError &skipped : tokenFolder->skipped())
            writeStderr("warning: token table skipped: " + skipped.toString());
        if (!tokenFolder->note().empty())
            writeStderr("warning: " + tokenFolder->note());
    } else if (o.tokensPath) {
        const TokenTableReading &reading = tokensFile.choose(*o.tokensPath);
        if (!reading.good()) {
            writeStderr("--tokens: " + reading.error.toString());
            return false;
        }
        tokens = reading.table;
    }
    const auto mode = highlight::colourModeNamed(o.color).value_or(highlight::ColourMode::Auto);
    colour = highlight::useColour(mode, isColourTerminal(1), std::getenv("NO_COLOR"));
    // --values takes the [[value]] tables, --journal the rules'
    // journal_priority: the rules are read for them as for colour. A broken
    // default file is said for colour and values only.
    const bool journalOnly = !colour && !o.values && o.journal;
    if (!colour && (o.values || o.journal) && o.rulesPath) {
        // Named but not for colour: it must be there, as below.
        const highlight::LoadResult loaded = highlight::loadRulesFile(*o.rulesPath);
        // Only the file's presence is tested here; its parse errors come out of the choose call
        // below, which is given the same path.
        if (!loaded.exists) {
            writeStderr("--rules: " + *o.rulesPath + ": no such file");
            return false;
        }
    }
    if (colour || o.values || o.journal) {
        rulesPath = o.rulesPath ? *o.rulesPath : highlight::defaultRulesPath().string();
        // With no --rules and no default path there is nothing to watch, and rules stays empty.
        if (!rulesPath.empty()) {
            // Watched even when it cannot be used yet: it is used once it is right.
            const RulesReading &reading = rulesFile.choose(rulesPath, WatchedRules::OnBroken::Watch);
            if (!reading.good()) {
                const std::string why = rulesPath + ":" + reading.loaded.parse.errors.front().text();
                // Rules named on the command line must be right; the
                // default file only colours, and the run goes on plain.
                if (o.rulesPath) {
                    writeStderr("--rules: " + why);
                    return false;
                }
                // A broken default file is passed over in silence when only --journal wants the
                // rules, for example with --color never --journal.
                if (!journalOnly)
                    writeStderr("highlight rules not used: " + why);
            } else {
                rules = reading.loaded.parse.rules;
            }
        }
        if (o.values && rules.values().empty() && !o.quiet && !o.list)
            writeStderr(rulesPath.empty() ? std::string("--values: no rules file to take [[value]] tables from")
                                          : "--values: " + rulesPath
                                                + " has no [[value]] table: no value will be written until it has one");
    } else if (o.rulesPath) {
        // Nothing in this run uses the rules, yet a file named with --rules must still exist and
        // parse. The result is dropped and rules stays empty.
        const highlight::LoadResult loaded = highlight::loadRulesFile(*o.rulesPath);
        if (!loaded.exists || !loaded.parse.ok()) {
            writeStderr("--rules: " + *o.rulesPath
                        + (loaded.exists ? ":" + loaded.parse.errors.front().text() : ": no such file"));
            return false;
        }
    }
    return true;
}

std::optional<TokenTable> RunFiles::changedTokens()
{
    switch (tokensFile.check()) {
    case WatchedTokenTable::Look::Nothing:
        return std::nullopt;
    case WatchedTokenTable::Look::Broken:
        writeStderr("the token table file changed but cannot be read; the table in use stays: "
                    + tokensFile.broken().error.toString());
        return std::nullopt;
    case WatchedTokenTable::Look::Good:
        break;
    }
    const TokenTable &table = *tokensFile.inUse()->table;
    // A file saved again with the same identity counts as unchanged, so the caller gets a table
    // only when there is a different one to switch to.
    if (tokens && table.identity() == tokens->identity())
        return std::nullopt;
    tokens = table;
    return table;
}

void RunFiles::checkRules()
{
    switch (rulesFile.check()) {
    case WatchedRules::Look::Nothing:
        return;
    case WatchedRules::Look::Broken:
        writeStderr("the highlight rules changed but cannot be used; the rules in use stay: " + rulesPath + ":"
                    + rulesFile.broken().loaded.parse.errors.front().text());
        return;
    case WatchedRules::Look::Good:
        rules = rulesFile.inUse()->loaded.parse.rules;
        return;
    }
}
