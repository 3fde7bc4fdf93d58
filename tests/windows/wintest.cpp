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
//
//   wintest.exe quoting
// The command lines that glintwatch-cli starts an action's command with
// (windowsCommandLine) for the cases of tests/console: each as expected,
// and read back word for word by CommandLineToArgvW. Prints what fails;
// status 1 when anything does.
//
//   wintest.exe environment
// The environment block that an action's command gets
// (actionEnvironmentBlock), made in this process after setting variables
// of its own: sorted by name without regard to case, the action's
// variables in place of those of the same name in any case, every other
// variable kept as it is. Prints what fails; status 1 when anything does.
// (A started program cannot check the order itself: Wine adds variables of
// its own to the end of a new process's environment.)
//
//   wintest.exe action FILE STATUS [ARGUMENTS...]
// An --on-match action's command that tells what it was started with: writes
// to FILE (UTF-8, whole or not at all) its arguments after STATUS as
// CommandLineToArgvW reads them, the four GLINTWATCH_ variables, how many
// variables are named GLINTWATCH_LINE in any case, and what stdin gave.
// Then writes a line on stdout and one on stderr (in CR LF) and ends with
// STATUS.
//
//   wintest.exe linger FILE MILLISECONDS
// An action's command that takes its time: adds a line to FILE, then sleeps.
//
//   wintest.exe stalled-watcher SERIAL FILE MILLISECONDS
// A watcher of the board SERIAL (WatchOffer::connectTo) that never reads:
// connects, writes to FILE "connected" and whom the pipe admits ("this user
// alone", or its access list), or "refused: " and why; then sleeps.
//
//   wintest.exe remote-command
// RemoteCommand with this program as the command: its stdout read, its
// stderr's last lines kept, its exit status; a command that does not end
// with its stdout closed is terminated within a second; a missing one is
// not started. Prints what fails; status 1 when anything does.
#include "console/ActionProcess.h"
#include "core/RemoteCommand.h"
#include "core/WatchOffer.h"
#include "core/WindowsCommandLine.h"
#include "display/Pattern.h"
#include "tests/console/WindowsCommandLineCases.h"

#include <toml++/toml.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <chrono>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

std::wstring widen(std::string_view text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string narrow(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

int quoting()
{
    int failures = 0;
    for (const WindowsCommandLineCase &c : kWindowsCommandLineCases) {
        const std::optional<std::string> line = windowsCommandLine(c.argv);
        if (line != c.line) {
            std::fprintf(stderr, "wintest: %s: quoted as %s\n", c.line.c_str(), line ? line->c_str() : "nothing");
            ++failures;
            continue;
        }
        int argc = 0;
        wchar_t **argv = CommandLineToArgvW(widen(*line).c_str(), &argc);
        std::vector<std::string> words;
        for (int i = 0; argv != nullptr && i < argc; ++i)
            words.push_back(narrow(argv[i]));
        LocalFree(argv);
        if (words != c.argv) {
            std::string got;
            for (const std::string &word : words)
                got += "[" + word + "]";
            std::fprintf(stderr, "wintest: %s: read back as %s\n", line->c_str(), got.c_str());
            ++failures;
        }
    }
    if (failures == 0)
        std::printf("%zu command lines quoted and read back\n", kWindowsCommandLineCases.size());
    return failures == 0 ? 0 : 1;
}

// The part of an environment entry before its '=' ("=C:=C:\\x" is named "=C:").
std::wstring_view variableName(std::wstring_view entry)
{
    return entry.substr(0, entry.find(L'=', 1));
}

int compareNames(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

// The entries of an environment block (freed when it is the process's own).
std::vector<std::wstring> entriesOf(wchar_t *block, bool own)
{
    std::vector<std::wstring> entries;
    for (const wchar_t *p = block; p != nullptr && *p != L'\0'; p += std::wcslen(p) + 1)
        entries.emplace_back(p);
    if (own && block != nullptr)
        FreeEnvironmentStringsW(block);
    return entries;
}

int environment()
{
    int failures = 0;
    const auto check = [&failures](bool ok, const std::string &what) {
        if (!ok) {
            std::fprintf(stderr, "wintest: %s\n", what.c_str());
            ++failures;
        }
    };
    // Names that sort first and last, one of ours in another case, and one
    // that only begins like one of ours.
    SetEnvironmentVariableW(L"glintwatch_Line", L"from the caller");
    SetEnvironmentVariableW(L"GLINTWATCH_LINES", L"kept");
    SetEnvironmentVariableW(L"aaa_first", L"1");
    SetEnvironmentVariableW(L"ZZZ_LAST", L"2");
    const std::vector<std::wstring> before = entriesOf(GetEnvironmentStringsW(), true);
    const std::vector<std::string> ours = {"GLINTWATCH_LINE=env \xE2\x90\x81 Z\xC3\xA4hler", "GLINTWATCH_TIME=2024-05-01T12:00:00.000+02:00",
                                           "GLINTWATCH_DEVICE=Vantorix0", "GLINTWATCH_SERIAL=VT012345"};
    std::wstring block = actionEnvironmentBlock(ours);
    check(block.size() >= 2 && block[block.size() - 1] == L'\0' && block[block.size() - 2] == L'\0',
          "the block does not end in two NULs");
    const std::vector<std::wstring> after = entriesOf(block.data(), false);

    std::vector<std::wstring> expected;
    for (const std::wstring &entry : before) {
        if (compareNames(variableName(entry), L"GLINTWATCH_LINE") != CSTR_EQUAL)
            expected.push_back(entry);
    }
    for (const std::string &entry : ours)
        expected.push_back(widen(entry));
    std::vector<std::wstring> sortedAfter = after;
    std::sort(sortedAfter.begin(), sortedAfter.end());
    std::sort(expected.begin(), expected.end());
    check(sortedAfter == expected, "the block's entries are not this process's with the action's in place of "
                                   "glintwatch_Line (" + std::to_string(after.size()) + " entries, "
                                   + std::to_string(expected.size()) + " expected)");
    for (std::size_t i = 1; i < after.size(); ++i) {
        check(compareNames(variableName(after[i - 1]), variableName(after[i])) != CSTR_GREATER_THAN,
              "not sorted: " + narrow(after[i - 1]) + " before " + narrow(after[i]));
    }
    // Lower case among upper case, where an order by code would put it last.
    const auto at = [&after](std::string_view prefix) {
        return std::find_if(after.begin(), after.end(), [&](const std::wstring &e) { return narrow(e).starts_with(prefix); })
            - after.begin();
    };
    check(at("aaa_first=") < at("GLINTWATCH_LINE=") && at("GLINTWATCH_LINE=") < at("ZZZ_LAST=")
              && at("ZZZ_LAST=") < static_cast<std::ptrdiff_t>(after.size()),
          "aaa_first, GLINTWATCH_LINE and ZZZ_LAST are not in this order");
    if (failures == 0)
        std::printf("environment block: %zu variables, sorted\n", after.size());
    return failures == 0 ? 0 : 1;
}

bool writeWhole(const wchar_t *path, const std::string &text)
{
    const std::wstring temporary = std::wstring(path) + L".part";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool done = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0
        && written == text.size();
    CloseHandle(file);
    return done && MoveFileExW(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string readWhole(const std::string &path)
{
    HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (file != INVALID_HANDLE_VALUE && ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    return text;
}

int action(int argc, wchar_t **argv)
{
    std::string report;
    for (int i = 2; i < argc; ++i)
        report += "arg=" + narrow(argv[i]) + "\n";
    for (const wchar_t *name : {L"GLINTWATCH_LINE", L"GLINTWATCH_TIME", L"GLINTWATCH_DEVICE", L"GLINTWATCH_SERIAL"}) {
        wchar_t value[4096];
        const DWORD n = GetEnvironmentVariableW(name, value, 4096);
        report += narrow(name) + (n > 0 && n < 4096 ? "=" + narrow(std::wstring_view(value, n)) : " unset") + "\n";
    }
    int named = 0;
    for (const std::wstring &entry : entriesOf(GetEnvironmentStringsW(), true))
        named += compareNames(variableName(entry), L"GLINTWATCH_LINE") == CSTR_EQUAL ? 1 : 0;
    report += "variables named GLINTWATCH_LINE: " + std::to_string(named) + "\n";
    char c = 0;
    DWORD n = 0;
    const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr);
    report += std::string("stdin: ") + (read && n == 0 ? "empty" : read ? "not empty" : "cannot be read") + "\n";
    if (!writeWhole(argv[0], report)) {
        std::fprintf(stderr, "wintest: cannot write %ls (%lu)\n", argv[0], GetLastError());
        return 1;
    }
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "said on stdout\r\n", 16, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "complaint\r\n", 11, &written, nullptr);
    return static_cast<int>(std::wcstol(argv[1], nullptr, 10));
}

int linger(const wchar_t *path, const wchar_t *ms)
{
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    DWORD written = 0;
    WriteFile(file, "started\n", 8, &written, nullptr);
    CloseHandle(file);
    Sleep(static_cast<DWORD>(std::wcstoul(ms, nullptr, 10)));
    return 0;
}

// The access list of the pipe behind a watcher's descriptor, as SDDL.
std::string pipeAccess(int fd)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                        nullptr, nullptr, &dacl, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return "unknown";
    wchar_t *text = nullptr;
    std::string sddl = "unknown";
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &text, nullptr)) {
        sddl = narrow(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

std::string ownSid()
{
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    unsigned char buffer[256];
    DWORD size = 0;
    std::string sid;
    wchar_t *text = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
        && ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &text)) {
        sid = narrow(text);
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

int stalledWatcher(const wchar_t *serial, const wchar_t *path, const wchar_t *ms)
{
    std::string why;
    const int fd = WatchOffer::connectTo(narrow(serial), &why);
    std::string report;
    if (fd < 0) {
        report = "refused: " + why + "\n";
    } else {
        const std::string access = pipeAccess(fd);
        // All access to this user, and nothing to anyone else: GA as it was
        // given (Wine), or as the system maps it for a pipe (FA).
        const bool alone = access == "D:P(A;;GA;;;" + ownSid() + ")" || access == "D:P(A;;FA;;;" + ownSid() + ")";
        report = "connected, the pipe admits " + (alone ? std::string("this user alone") : access) + "\n";
    }
    if (!writeWhole(path, report))
        return 1;
    Sleep(static_cast<DWORD>(std::wcstoul(ms, nullptr, 10)));
    if (fd >= 0)
        _close(fd);
    return fd < 0 ? 1 : 0;
}

int remoteCommand()
{
    using namespace std::chrono;
    int failures = 0;
    const auto check = [&failures](bool ok, const std::string &what) {
        if (!ok) {
            std::fprintf(stderr, "wintest: %s\n", what.c_str());
            ++failures;
        }
    };
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::string program = narrow(self);
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::string seen = narrow(folder) + "wintest-remote-" + std::to_string(GetCurrentProcessId()) + ".txt";

    // What it writes and how it ends; its words as given (a blank in one).
    {
        RemoteCommand command;
        std::string error;
        check(command.start({program, "action", seen, "3", "two words"}, &error), "not started: " + error);
        std::string out, bytes;
        const auto deadline = steady_clock::now() + seconds(30);
        for (RemoteCommand::Output got{}; steady_clock::now() < deadline;) {
            got = command.read(milliseconds(10), &bytes);
            if (got == RemoteCommand::Output::End)
                break;
            out += bytes;
        }
        check(out == "said on stdout\r\n", "stdout: " + out);
        const std::string how = command.waitEnded(seconds(30));
        check(how == "exit status 3", "ended: " + how);
        const std::vector<std::string> lines = command.stderrLines();
        check(lines == std::vector<std::string>{"complaint"}, "stderr: " + std::to_string(lines.size()) + " lines");
        check(readWhole(seen).find("arg=two words\n") != std::string::npos, "words: " + readWhole(seen));
        DeleteFileW(widen(seen).c_str());
    }
    // A read waits as long as it is told, no longer; stop() ends one that
    // does not end by itself within a second.
    {
        RemoteCommand command;
        std::string error, bytes;
        check(command.start({program, "linger", seen, "120000"}, &error), "not started: " + error);
        const auto before = steady_clock::now();
        const RemoteCommand::Output got = command.read(milliseconds(100), &bytes);
        const auto waited = steady_clock::now() - before;
        check(got == RemoteCommand::Output::Nothing, "a lingering command said something");
        check(waited >= milliseconds(100) && waited < seconds(2),
              "read waited " + std::to_string(duration_cast<milliseconds>(waited).count()) + " ms");
        const auto stopping = steady_clock::now();
        command.stop();
        const auto took = steady_clock::now() - stopping;
        check(!command.running(), "still running after stop()");
        check(took < seconds(2), "stop() took " + std::to_string(duration_cast<milliseconds>(took).count()) + " ms");
        const std::string how = command.waitEnded(milliseconds(0));
        check(how == "terminated", "stopped: " + how);
        DeleteFileW(widen(seen).c_str());
    }
    // A program that is not there.
    {
        RemoteCommand command;
        std::string error;
        check(!command.start({"no-such-program-here", "x"}, &error), "a missing program started");
        check(error.rfind("no-such-program-here: ", 0) == 0 && error.size() > 22, "missing program: " + error);
        check(!command.running(), "a missing program runs");
    }
    if (failures == 0)
        std::printf("remote command: output, stderr, exit, stop and a missing program as expected\n");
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
    else if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"quoting") == 0)
        status = quoting();
    else if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"environment") == 0)
        status = environment();
    else if (argv != nullptr && argc >= 4 && std::wcscmp(argv[1], L"action") == 0)
        status = action(argc - 2, argv + 2);
    else if (argv != nullptr && argc == 4 && std::wcscmp(argv[1], L"linger") == 0)
        status = linger(argv[2], argv[3]);
    else if (argv != nullptr && argc == 5 && std::wcscmp(argv[1], L"stalled-watcher") == 0)
        status = stalledWatcher(argv[2], argv[3], argv[4]);
    else if (argv != nullptr && argc == 2 && std::wcscmp(argv[1], L"remote-command") == 0)
        status = remoteCommand();
    else
        std::fprintf(stderr, "usage: wintest pipe-reader LINES PROGRAM [ARGUMENTS...] | wintest read FILE | wintest libraries"
                             " | wintest quoting | wintest environment | wintest action FILE STATUS [ARGUMENTS...] | wintest linger FILE MS"
                             " | wintest stalled-watcher SERIAL FILE MS | wintest remote-command\n");
    LocalFree(argv);
    return status;
}
