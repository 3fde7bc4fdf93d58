#pragma once

#include <optional>
#include <string>
#include <vector>

// The one string that hands argv to a Windows program: CreateProcessW takes
// a command line, and the program's C runtime (or CommandLineToArgvW) splits
// it into words again. The words come back as given:
// - argv[0], the program, is read up to the next blank, or in quotes up to
//   the next quote with backslashes as they are: it is quoted when it holds
//   a blank or is empty.
// - Every other word is left bare unless it is empty or holds a blank, a
//   tab, a line feed, a vertical tab or a double quote; then it goes in
//   double quotes, a quote in it as \", the backslashes before a quote or
//   before the closing quote doubled, other backslashes as they are.
// Words are joined by one blank. nullopt for no words, or a program name that
// holds a double quote (no command line can pass one, and no Windows file
// name has one). Text is UTF-8 in and out; platform-neutral, so that its
// cases are checked on every system.
std::optional<std::string> windowsCommandLine(const std::vector<std::string> &argv);
