// ActionProcess on Windows: CreateProcessW without a shell, the words
// quoted for the C runtime's parser, an environment block of our own, one
// anonymous pipe for stdout and stderr (read after peeking, so never
// waited on), TerminateProcess at the end.
#include "console/ActionProcess.h"

#include "console/SystemIo.h"
#include "core/WindowsCommandLine.h"
#include "device/Utf16.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string_view>

namespace {

// The exit code that TerminateProcess gives: the one debuggers use, which
// no program ends with by itself.
constexpr UINT kTerminated = 0x40010004;

void closeHandle(HANDLE &handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    handle = nullptr;
}

std::wstring_view variableName(std::wstring_view entry)
{
    // A name may begin with '=' (the drives' current folders, "=C:=C:\\x").
    return entry.substr(0, entry.find(L'=', 1));
}

// Names as Windows compares them: ordinal, without regard to case.
int compareNames(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

std::string exitPhrase(DWORD code)
{
    // An exception's status (0xC0000005) reads better in hex.
    if (code > 0xFFFF) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return std::string("exited with status ") + hex;
    }
    return "exited with status " + std::to_string(code);
}

} // namespace

std::wstring actionEnvironmentBlock(const std::vector<std::string> &environment)
{
    std::vector<std::wstring> ours;
    for (const std::string &entry : environment)
        ours.push_back(utf16::widen(entry));
    std::vector<std::wstring> entries;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        for (const wchar_t *p = block; *p != L'\0'; p += std::wcslen(p) + 1) {
            const std::wstring_view entry(p);
            const bool replaced = std::any_of(ours.begin(), ours.end(), [&](const std::wstring &mine) {
                return compareNames(variableName(entry), variableName(mine)) == CSTR_EQUAL;
            });
            if (!replaced)
                entries.emplace_back(entry);
        }
        FreeEnvironmentStringsW(block);
    }
    entries.insert(entries.end(), ours.begin(), ours.end());
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring &a, const std::wstring &b) {
        return compareNames(variableName(a), variableName(b)) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring &entry : entries) {
        block += entry;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

struct ActionProcess::Native {
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
    bool terminated = false;
};

ActionProcess::ActionProcess(std::unique_ptr<Native> native) : m(std::move(native)) {}

ActionProcess::~ActionProcess()
{
    closeOutput();
    closeHandle(m->process);
}

std::unique_ptr<ActionProcess> ActionProcess::start(const std::vector<std::string> &command,
                                                    const std::vector<std::string> &environment, std::string *error)
{
    const std::optional<std::string> line = windowsCommandLine(command);
    if (!line) {
        *error = "a program's name cannot hold a double quote";
        return nullptr;
    }
    std::wstring commandLine = utf16::widen(*line); // CreateProcessW may write to it
    std::wstring block = actionEnvironmentBlock(environment);

    // The handles that the command inherits, and no others: the write end
    // of the pipe (its stdout and stderr) and the null device (its stdin).
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    // As large as a Linux pipe: a command that writes much between two reads
    // (10 ms apart) does not wait on it.
    if (!CreatePipe(&readEnd, &writeEnd, nullptr, 65536)) {
        *error = errorText(static_cast<int>(GetLastError()));
        return nullptr;
    }
    SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) {
        *error = errorText(static_cast<int>(GetLastError()));
        closeHandle(readEnd);
        closeHandle(writeEnd);
        return nullptr;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = writeEnd;
    HANDLE handles[] = {writeEnd, null};
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                      nullptr)) {
            startup.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            DeleteProcThreadAttributeList(list);
        }
    }
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, block.data(),
                                        nullptr, &startup.StartupInfo, &child);
    const DWORD startError = GetLastError();
    if (startup.lpAttributeList != nullptr)
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    closeHandle(writeEnd);
    closeHandle(null);
    if (!started) {
        closeHandle(readEnd);
        *error = errorText(static_cast<int>(startError));
        return nullptr;
    }
    CloseHandle(child.hThread);
    auto native = std::make_unique<Native>();
    native->process = child.hProcess;
    native->pipe = readEnd;
    return std::unique_ptr<ActionProcess>(new ActionProcess(std::move(native)));
}

void ActionProcess::waitAny(const std::vector<ActionProcess *> &processes, std::chrono::milliseconds wait)
{
    std::vector<HANDLE> handles;
    for (const ActionProcess *p : processes) {
        if (p->m->process != nullptr && handles.size() < MAXIMUM_WAIT_OBJECTS)
            handles.push_back(p->m->process);
    }
    const DWORD ms = static_cast<DWORD>(std::max<long long>(wait.count(), 0));
    if (handles.empty())
        Sleep(ms);
    else
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, ms);
}

bool ActionProcess::read(std::string *bytes)
{
    char buffer[4096];
    while (m->pipe != nullptr) {
        DWORD available = 0;
        // Fails once every writer has closed and nothing is left (ERROR_BROKEN_PIPE).
        if (!PeekNamedPipe(m->pipe, nullptr, 0, nullptr, &available, nullptr)) {
            closeOutput();
            break;
        }
        if (available == 0)
            return true;
        DWORD n = 0;
        if (!ReadFile(m->pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
            closeOutput();
            break;
        }
        bytes->append(buffer, n);
    }
    return false;
}

void ActionProcess::closeOutput()
{
    closeHandle(m->pipe);
}

std::optional<ActionExit> ActionProcess::ended()
{
    if (m->process == nullptr)
        return ActionExit{};
    if (WaitForSingleObject(m->process, 0) == WAIT_TIMEOUT)
        return std::nullopt;
    DWORD code = 0;
    const bool known = GetExitCodeProcess(m->process, &code) != 0;
    closeHandle(m->process);
    ActionExit exit;
    if (!known || code == 0)
        return exit;
    exit.failed = true;
    if (m->terminated && code == kTerminated) {
        exit.endedFromOutside = true;
        exit.phrase = "was terminated";
    } else {
        exit.phrase = exitPhrase(code);
    }
    return exit;
}

void ActionProcess::terminate()
{
    if (m->process != nullptr && TerminateProcess(m->process, kTerminated))
        m->terminated = true;
}

void ActionProcess::kill()
{
    terminate(); // already forced: this ends one that has not ended yet
}
