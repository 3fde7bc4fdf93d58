#include "console/CliFiles.h"

#include "console/CliCommon.h"
#include "console/CliOptions.h"
#include "console/SystemIo.h"
#include "record/AnsiRender.h"

#include <cstdlib>

bool RunFiles::load(const CliOptions &o)
{
    if (o.tokensPath) {
        TokenTableError error;
        tokens = TokenTable::load(*o.tokensPath, &error);
        if (!tokens) {
            writeStderr("--tokens: " + error.toString());
            return false;
        }
        tokensWatch = std::make_unique<FileWatch>(*o.tokensPath);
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
        if (!loaded.exists) {
            writeStderr("--rules: " + *o.rulesPath + ": no such file");
            return false;
        }
    }
    if (colour || o.values || o.journal) {
        rulesPath = o.rulesPath ? *o.rulesPath : highlight::defaultRulesPath().string();
        if (!rulesPath.empty()) {
            const highlight::LoadResult loaded = highlight::loadRulesFile(rulesPath);
            if (!loaded.parse.ok()) {
                const std::string why = rulesPath + ":" + loaded.parse.errors.front().text();
                // Rules named on the command line must be right; the
                // default file only colours, and the run goes on plain.
                if (o.rulesPath) {
                    writeStderr("--rules: " + why);
                    return false;
                }
                if (!journalOnly)
                    writeStderr("highlight rules not used: " + why);
            } else {
                rules = loaded.parse.rules;
            }
            rulesWatch = std::make_unique<FileWatch>(rulesPath);
        }
        if (o.values && rules.values().empty() && !o.quiet && !o.list)
            writeStderr(rulesPath.empty() ? std::string("--values: no rules file to take [[value]] tables from")
                                          : "--values: " + rulesPath
                                                + " has no [[value]] table: no value will be written until it has one");
    } else if (o.rulesPath) {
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
    if (tokensWatch && tokensWatch->changed()) {
        tokensLoad.request([path = tokensWatch->path()] {
            TokensLoad loaded;
            loaded.table = TokenTable::load(path, &loaded.error);
            return loaded;
        });
    }
    std::optional<TokensLoad> loaded = tokensLoad.take();
    if (!loaded)
        return std::nullopt;
    std::optional<TokenTable> &table = loaded->table;
    if (!table) {
        writeStderr("the token table file changed but cannot be read; the table in use stays: "
                    + loaded->error.toString());
        return std::nullopt;
    }
    if (tokens && table->identity() == tokens->identity())
        return std::nullopt;
    tokens = table;
    return table;
}

void RunFiles::checkRules()
{
    if (rulesWatch && rulesWatch->changed())
        rulesLoad.request([path = rulesPath] { return highlight::loadRulesFile(path); });
    const std::optional<highlight::LoadResult> taken = rulesLoad.take();
    if (!taken)
        return;
    const highlight::LoadResult &loaded = *taken;
    if (!loaded.parse.ok()) {
        writeStderr("the highlight rules changed but cannot be used; the rules in use stay: " + rulesPath + ":"
                    + loaded.parse.errors.front().text());
        return;
    }
    rules = loaded.parse.rules;
}
