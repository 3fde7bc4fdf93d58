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
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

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
    else
        std::fprintf(stderr, "usage: wintest pipe-reader LINES PROGRAM [ARGUMENTS...] | wintest read FILE\n");
    LocalFree(argv);
    return status;
}
