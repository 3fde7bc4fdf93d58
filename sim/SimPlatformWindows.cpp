#include "device/Utf16.h"
#include "sim/SimPlatform.h"
#include "sim/SimState.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <vector>

// The board lives in a file, mapped into every process that uses it through
// a file mapping of its own. Windows keeps all views of one file coherent,
// across processes too, so the file's path is the board's only name; and
// the file keeps the board while no process has it mapped, between one
// vantorix-sim.exe command and the next program. A named mapping without a
// file would be gone with its last handle.

namespace vsim {

namespace {

std::string systemError(const std::string &what, DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    return what + ": " + (message.empty() ? "error" : utf16::narrow(message)) + " (" + std::to_string(code) + ")";
}

// The variable's value, empty when it is not set.
std::wstring environment(const wchar_t *name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
}

bool isAbsolute(const std::wstring &path)
{
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    return (path.size() >= 3 && path[1] == L':' && separator(path[2]))
        || (path.size() >= 2 && separator(path[0]) && separator(path[1]));
}

std::wstring withoutTrailingSeparators(std::wstring path)
{
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    return path;
}

// TOKEN_USER, TOKEN_OWNER ... of this process; empty when it cannot be had.
std::vector<unsigned char> tokenInformation(TOKEN_INFORMATION_CLASS kind)
{
    std::vector<unsigned char> buffer;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

PSID userSid(const std::vector<unsigned char> &tokenUser)
{
    return tokenUser.empty() ? nullptr : reinterpret_cast<const TOKEN_USER *>(tokenUser.data())->User.Sid;
}

// A file owned by this user, or by the owner this user gives new files (the
// Administrators group for an elevated administrator).
bool ownedByThisUser(HANDLE file)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &descriptor)
        != ERROR_SUCCESS)
        return false;
    const std::vector<unsigned char> user = tokenInformation(TokenUser);
    const std::vector<unsigned char> defaultOwner = tokenInformation(TokenOwner);
    const bool mine = owner != nullptr
        && ((userSid(user) != nullptr && EqualSid(owner, userSid(user)))
            || (!defaultOwner.empty() && EqualSid(owner, reinterpret_cast<const TOKEN_OWNER *>(defaultOwner.data())->Owner)));
    LocalFree(descriptor);
    return mine;
}

// Full access for this user and nobody else, not inherited from the folder.
// nullptr when it cannot be made: the file then takes the folder's access,
// which in the user's profile is the user's own.
PSECURITY_DESCRIPTOR privateDescriptor()
{
    const std::vector<unsigned char> user = tokenInformation(TokenUser);
    wchar_t *sid = nullptr;
    if (userSid(user) == nullptr || !ConvertSidToStringSidW(userSid(user), &sid))
        return nullptr;
    const std::wstring text = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}

bool setFileSize(HANDLE file, std::int64_t size)
{
    LARGE_INTEGER position {};
    position.QuadPart = size;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

} // namespace

std::string defaultStatePath()
{
    if (const std::wstring path = environment(L"VANTORIX_SIM_STATE"); !path.empty())
        return utf16::narrow(path);
    if (const std::wstring dir = environment(L"LOCALAPPDATA"); isAbsolute(dir))
        return utf16::narrow(withoutTrailingSeparators(dir) + L"\\vantorix-sim.state");
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring dir = n > 0 && n <= MAX_PATH ? std::wstring(temp, n) : std::wstring(L".");
    return utf16::narrow(withoutTrailingSeparators(dir) + L"\\vantorix-sim.state");
}

void *mapStateFile(const std::string &path, std::size_t size, std::string *error)
{
    SECURITY_ATTRIBUTES security {sizeof(SECURITY_ATTRIBUTES), privateDescriptor(), FALSE};
    // A link is opened as itself, not followed, and refused below.
    HANDLE file = CreateFileW(utf16::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD openError = GetLastError();
    LocalFree(security.lpSecurityDescriptor);
    if (file == INVALID_HANDLE_VALUE) {
        *error = systemError("cannot open " + path, openError);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info {};
    if (!GetFileInformationByHandle(file, &info)) {
        *error = systemError("cannot examine " + path, GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    if (GetFileType(file) != FILE_TYPE_DISK || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0
        || info.nNumberOfLinks != 1 || !ownedByThisUser(file)) {
        *error = path + " is not a plain file of this user (no link, one name)";
        CloseHandle(file);
        return nullptr;
    }
    const auto fileSize = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A file mapped elsewhere cannot be resized: Windows refuses, and so
    // does this, with a reason. A file nobody maps is sized anew.
    if (fileSize != size && (!setFileSize(file, 0) || !setFileSize(file, static_cast<std::int64_t>(size)))) {
        const DWORD sizeError = GetLastError();
        *error = sizeError == ERROR_USER_MAPPED_FILE
            ? path + " is a state file of another size (another version of the virtual board?) that a running "
                     "program uses: end it, or set VANTORIX_SIM_STATE to another file"
            : systemError("cannot size " + path, sizeError);
        CloseHandle(file);
        return nullptr;
    }
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    const DWORD mappingError = GetLastError();
    CloseHandle(file);
    if (mapping == nullptr) {
        *error = systemError("cannot map " + path, mappingError);
        return nullptr;
    }
    // The view keeps the mapping and the file open.
    void *memory = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    const DWORD viewError = GetLastError();
    CloseHandle(mapping);
    if (memory == nullptr) {
        *error = systemError("cannot map " + path, viewError);
        return nullptr;
    }
    return memory;
}

std::int64_t monotonicNs()
{
    // The performance counter is one clock for the whole machine, so times
    // written into the board by one process mean the same in another.
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f {};
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now {};
    QueryPerformanceCounter(&now);
    const std::int64_t seconds = now.QuadPart / frequency;
    const std::int64_t rest = now.QuadPart % frequency;
    return seconds * 1000000000 + rest * 1000000000 / frequency;
}

std::int32_t currentProcessId()
{
    return static_cast<std::int32_t>(GetCurrentProcessId());
}

bool processAlive(std::int32_t pid)
{
    if (pid <= 0)
        return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but not ours to watch
    // A process that has ended can still be opened while someone holds a
    // handle to it; its handle is then signalled.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

} // namespace vsim
