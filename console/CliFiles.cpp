#include "console/CliFiles.h"

#include "console/CliCommon.h"
#include "console/CliOptions.h"
#include "console/SystemIo.h"
#include "record/AnsiRender.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

bool isFolder(const std::string &path)
{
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
    if (colour) {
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
                writeStderr("highlight rules not used: " + why);
            } else {
                rules = loaded.parse.rules;
            }
            rulesWatch = std::make_unique<FileWatch>(rulesPath);
        }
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
