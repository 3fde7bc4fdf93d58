/*
 * Writes the program's name by its own rule, then passes each later word to appendQuoted, which
 * adds it to the same line.
 */
#include "core/WindowsCommandLine.h"

#include <string_view>

namespace {

void appendQuoted(std::string &line, std::string_view word)
{
    if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        line += word;
        return;
    }
    line += '"';
    // Held back until the next character shows how many to write: one backslash before a quote
    // comes out as three, before a letter as one.
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote, each of them escaped.
    line.append(2 * backslashes, '\\');
    line += '"';
}

} // namespace

std::optional<std::string> windowsCommandLine(const std::vector<std::string> &argv)
{
    if (argv.empty() || argv.front().find('"') != std::string::npos)
        return std::nullopt;
    // A doubled backslash in the program's name would stay doubled, so appendQuoted is not used
    // for it.
    const std::string &program = argv.front();
    std::string line;
    if (program.empty() || program.find_first_of(" \t") != std::string::npos)
        line = '"' + program + '"';
    else
        line = program;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += ' ';
        appendQuoted(line, argv[i]);
    }
    return line;
}
