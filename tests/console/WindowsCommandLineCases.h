#pragma once

// Words and the Windows command line that carries them (core/
// WindowsCommandLine.h): checked against the quoting on every system, and
// under Wine also read back with CommandLineToArgvW (tests/windows).

#include <string>
#include <vector>

struct WindowsCommandLineCase {
    std::vector<std::string> argv;
    std::string line;
};

inline const std::vector<WindowsCommandLineCase> kWindowsCommandLineCases = {
    {{"prog"}, "prog"},
    {{"prog", "a", "-b", "--c=d"}, "prog a -b --c=d"},
    // The program's name: in quotes with a blank, its backslashes as they are.
    {{"C:\\Program Files\\Tool\\collect.exe", "x"}, "\"C:\\Program Files\\Tool\\collect.exe\" x"},
    {{"C:\\a b\\"}, "\"C:\\a b\\\""},
    {{"prog", ""}, "prog \"\""},
    {{"prog", "", ""}, "prog \"\" \"\""},
    {{"prog", "two words", "tab\there", "line\nfeed", "v\vtab"},
     "prog \"two words\" \"tab\there\" \"line\nfeed\" \"v\vtab\""},
    {{"prog", "say \"hi\"", "q\"uote", "\""}, "prog \"say \\\"hi\\\"\" \"q\\\"uote\" \"\\\"\""},
    // Backslashes are escapes only before a quote.
    {{"prog", "C:\\dir\\", "\\\\server\\share", "a\\b"}, "prog C:\\dir\\ \\\\server\\share a\\b"},
    {{"prog", "C:\\my dir\\", "C:\\my dir\\\\"}, "prog \"C:\\my dir\\\\\" \"C:\\my dir\\\\\\\\\""},
    {{"prog", "a\\\"b", "a\\\\\"b", "\\\""}, "prog \"a\\\\\\\"b\" \"a\\\\\\\\\\\"b\" \"\\\\\\\"\""},
    {{"prog", "a\\ b"}, "prog \"a\\ b\""},
    // No shell: its characters are plain text.
    {{"prog", "%PATH%", "^&|<>", "*.c", "'x'"}, "prog %PATH% ^&|<> *.c 'x'"},
    {{"prog", "Zähler 2", "\xE2\x90\x81"}, "prog \"Zähler 2\" \xE2\x90\x81"},
};
