// The device library on Windows.
#include "device/LibraryLoader.h"
#include "device/Utf16.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace libraryloader {

namespace {

std::string systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    // The system allocates the text, so it is released with LocalFree below. No arguments are
    // passed, hence IGNORE_INSERTS: placeholders in a message stay as they are.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 ? utf16::narrow(std::wstring_view(text, n)) : std::string();
    if (text != nullptr)
        LocalFree(text);
    // System messages usually end with a full stop and a line break, which would split the line
    // this text is put into.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "error " + std::to_string(code);
    return message;
}

} // namespace

void *open(const std::string &file, std::string *error)
{
    // A bare name is searched in the program's folder and the system folders
    // only; a full path also lets the library's own folder supply what it
    // needs. Neither ever looks in the current directory.
    const bool bare = file.find_first_of("/\\") == std::string::npos;
    const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    std::wstring wide = utf16::widen(file);
    // Undoes the forward slashes that pathOf() and exePath() give: LoadLibraryExW needs
    // backslashes in a path.
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    if (module == nullptr)
        *error = file + ": " + systemMessage(GetLastError());
    return reinterpret_cast<void *>(module);
}

void *symbol(void *library, const char *name, std::string *error)
{
    FARPROC symbol = GetProcAddress(static_cast<HMODULE>(library), name);
    if (symbol == nullptr)
        *error = systemMessage(GetLastError());
    return reinterpret_cast<void *>(symbol);
}

std::string pathOf(void *library, const std::string &fallback)
{
    wchar_t buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(static_cast<HMODULE>(library), buffer, MAX_PATH);
    // A length equal to the buffer's size means that the path was cut off, and a cut path would
    // name another file.
    if (n == 0 || n >= MAX_PATH)
        return fallback;
    std::string path = utf16::narrow(std::wstring_view(buffer, n));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string exePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    // A result that fills the buffer was cut off, so the buffer doubles, 260 to 520 and so on,
    // until the path fits with its terminator. Zero is a failure and gives an empty path.
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            std::string path = utf16::narrow(std::wstring_view(buffer.data(), n));
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS takes neither PATH
// nor the current directory: its bare-name search is always safe.
SystemSearch systemSearch()
{
    return {};
}

// The arguments play no part, as LoadLibraryExW does not read LD_LIBRARY_PATH. The default result
// has bareName set and no folders.
SystemSearch systemSearch(const char *, const std::string &, const std::vector<std::string> &)
{
    return {};
}

std::vector<std::string> systemLibraryDirs()
{
    // Empty because bareName is always true here, so no folder has to be tried by full path.
    return {};
}

} // namespace libraryloader
