// What the Windows tests of glintwatch-cli need done by a Windows program.
//
//   wintest.exe pipe-reader LINES PROGRAM [ARGUMENTS...]
// A reader of a Windows pipe that goes away, as `program | more` when more
// is quit: runs PROGRAM with its stdout on a Windows pipe (not one of Wine's
// Unix pipes), copies what comes to its own stdout until LINES lines have
// come, then closes its end. Its own exit status is the program's, or 124
// when the program has not ended 30 s later (it is then ended).
//
//   wintest.exe read FILE
// Prints FILE as a reader of a log that is being written opens it (sharing
// reading and writing, as Notepad or PowerShell's Get-Content do); status 1
// and the Windows error when it cannot.
//
//   wintest.exe libraries
// Checks that the core's libraries work in a Windows program as they do on
// Linux: RE2 through Pattern (matches, a rejected pattern's reason) and
// toml++ (a document read, an error's place). Prints what fails; status 1
// when anything does.
#include "display/Pattern.h"

#include <toml++/toml.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr DWORD kPatienceMs = 30000;
constexpr int kNotEnded = 124;

// One argument as the C runtime's command line parser reads it back.
std::wstring quoted(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(2 * backslashes, L'\\');
    return out + L"\"";
}

int pipeReader(int argc, wchar_t **argv)
{
    const long lines = std::wcstol(argv[0], nullptr, 10);
    std::wstring commandLine = quoted(argv[1]);
    for (int i = 2; i < argc; ++i)
        commandLine += L" " + quoted(argv[i]);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        std::fprintf(stderr, "wintest: CreatePipe failed (%lu)\n", GetLastError());
        return 1;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        std::fprintf(stderr, "wintest: cannot start %ls (%lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(writeEnd);
    CloseHandle(child.hThread);

    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    long seen = 0;
    char c = 0;
    DWORD n = 0;
    while (seen < lines && ReadFile(readEnd, &c, 1, &n, nullptr) && n == 1) {
        DWORD written = 0;
        WriteFile(out, &c, 1, &written, nullptr);
        if (c == '\n')
            ++seen;
    }
    CloseHandle(readEnd);

    DWORD status = kNotEnded;
    if (WaitForSingleObject(child.hProcess, kPatienceMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(child.hProcess, &status);
    } else {
        std::fprintf(stderr, "wintest: the program did not end after its stdout was closed\n");
        TerminateProcess(child.hProcess, kNotEnded);
    }
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}

int read(const wchar_t *path)
{
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wintest: cannot open %ls (%lu)\n", path, GetLastError());
        return 1;
    }
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        DWORD written = 0;
        WriteFile(out, buffer, n, &written, nullptr);
    }
    CloseHandle(file);
    return 0;
}

int libraries()
{
    int failures = 0;
    const auto check = [&failures](bool ok, const std::string &what) {
        if (!ok) {
            std::fprintf(stderr, "wintest: %s\n", what.c_str());
            ++failures;
        }
    };

    using Match = std::optional<std::pair<std::size_t, std::size_t>>;
    struct Case {
        std::string_view pattern;
        Pattern::Options options;
        std::string_view line;
        Match match;
    };
    const Case cases[] = {
        {"^READY (\\d+)$", {}, "READY 42", Match{{0, 8}}},
        {"^READY (\\d+)$", {}, "boot: READY 42", std::nullopt},
        {"ab+c", {.caseSensitive = false}, "xxABbC yy", Match{{2, 4}}},
        {"a.c", {.literal = true}, "abc a.c", Match{{4, 3}}},
        // Every byte is a character: "." takes one byte of a code page's
        // text, never a UTF-8 sequence's two.
        {"^.\xe9.$", {}, "\xc3\xe9\x80", Match{{0, 3}}},
        {"x*", {}, "abc", Match{{0, 0}}},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<Pattern> pattern = Pattern::compile(c.pattern, c.options, &error);
        const std::string what = "pattern " + std::string(c.pattern) + " on \"" + std::string(c.line) + "\"";
        check(pattern.has_value(), what + ": not compiled (" + error + ")");
        if (pattern) {
            check(pattern->search(c.line) == c.match.has_value(), what + ": search");
            check(pattern->find(c.line) == c.match, what + ": find");
        }
    }
    std::string error;
    const bool rejected = !Pattern::compile("(a(b", &error);
    check(rejected && error == "missing ): (a(b", "pattern (a(b: compiled, or not with RE2's reason (" + error + ")");

    try {
        const toml::table table = toml::parse("# rules\n[device]\nname = \"Vantorix\"\nrate = 10\ntokens = [0x80, 0xFF]\n");
        check(table["device"]["name"].value_or(std::string()) == "Vantorix", "toml: device.name");
        check(table["device"]["rate"].value_or(0) == 10, "toml: device.rate");
        check(table["device"]["tokens"][1].value_or(0) == 0xFF, "toml: device.tokens[1]");
    } catch (const toml::parse_error &e) {
        check(false, std::string("toml: a good document rejected: ") + std::string(e.description()));
    }
    try {
        (void)toml::parse("[device]\nname = \"Vantorix\"\nrate = \n");
        check(false, "toml: a missing value accepted");
    } catch (const toml::parse_error &e) {
        check(e.source().begin.line == 3, "toml: the error is not placed on line 3: " + std::string(e.description()));
    }

    if (failures == 0)
        std::printf("RE2 and toml++ work\n");
    return failures == 0 ? 0 : 1;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int status = 2;
    if (argv != nullptr && argc >= 4 && std::wcscmp(argv[1], L"pipe-reader") == 0)
        status = pipeReader(argc - 2, argv + 2);
    else if (argv != nullptr && argc == 3 && std::wcscmp(argv[1], L"read") == 0)
        status = read(argv[2]);
    else if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"libraries") == 0)
        status = libraries();
    else
        std::fprintf(stderr, "usage: wintest pipe-reader LINES PROGRAM [ARGUMENTS...] | wintest read FILE | wintest libraries\n");
    LocalFree(argv);
    return status;
}
