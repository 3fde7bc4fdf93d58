#include "device/VantorixBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <link.h>
#endif
#endif

namespace {

constexpr const char *kFunctionNames[] = {
    "VTRX_GetDeviceInfo",  "VTRX_OpenDeviceInstance", "VTRX_CloseDeviceInstance",
    "VTRX_DetectDevice",   "VTRX_ReadDebugBuffer",    "VTRX_SetProperty",
};

using GetDeviceInfoFn = decltype(&VTRX_GetDeviceInfo);
using OpenDeviceInstanceFn = decltype(&VTRX_OpenDeviceInstance);
using CloseDeviceInstanceFn = decltype(&VTRX_CloseDeviceInstance);
using DetectDeviceFn = decltype(&VTRX_DetectDevice);
using ReadDebugBufferFn = decltype(&VTRX_ReadDebugBuffer);
using SetPropertyFn = decltype(&VTRX_SetProperty);

bool isAbsolute(const std::string &path)
{
    return !path.empty() && std::filesystem::path(path).is_absolute();
}

// How to point the program at the maker's library, after the places looked in.
std::string missingLibraryHint(bool virtualBoardAsked)
{
#if defined(_WIN32)
    std::string hint = "put the maker's Vantorix.dll in the program's folder";
#else
    std::string hint = "put the maker's libVantorix.so on the loader's path (LD_LIBRARY_PATH)";
#endif
    if (!virtualBoardAsked)
        hint += std::string(" or set ") + VantorixBinding::kVirtualBoardVariable + "=1 for the virtual board";
    return hint;
}

std::string cleanPath(const std::string &path)
{
    std::string clean = std::filesystem::path(path).lexically_normal().generic_string();
    if (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

#if defined(_WIN32)
std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string narrow(const wchar_t *wide, int length)
{
    if (length <= 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string systemMessage(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = n > 0 ? narrow(text, static_cast<int>(n)) : std::string();
    if (text != nullptr)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (message.empty())
        message = "error " + std::to_string(code);
    return message;
}

void *openLibrary(const std::string &file, std::string *error)
{
    // A bare name is searched in the program's folder and the system folders
    // only; a full path also lets the library's own folder supply what it
    // needs. Neither ever looks in the current directory.
    const bool bare = file.find_first_of("/\\") == std::string::npos;
    const DWORD flags = bare ? LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                             : LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    std::wstring wide = widen(file);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, flags);
    if (module == nullptr)
        *error = file + ": " + systemMessage(GetLastError());
    return reinterpret_cast<void *>(module);
}

void *findSymbol(void *library, const char *name, std::string *error)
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
    if (n == 0 || n >= MAX_PATH)
        return fallback;
    std::string path = narrow(buffer, static_cast<int>(n));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string exePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            std::string path = narrow(buffer.data(), static_cast<int>(n));
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}
#else
std::string lastDlError()
{
    const char *text = dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

void *openLibrary(const std::string &file, std::string *error)
{
    dlerror();
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        *error = lastDlError();
    return library;
}

void *findSymbol(void *library, const char *name, std::string *error)
{
    dlerror();
    void *symbol = dlsym(library, name);
    if (symbol == nullptr)
        *error = lastDlError();
    return symbol;
}

std::string pathOf(void *library, const std::string &fallback)
{
#if defined(__GLIBC__)
    link_map *map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0')
        return map->l_name;
#else
    (void)library;
#endif
    return fallback;
}

std::string exePath()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}
#endif

} // namespace

VantorixBinding::VantorixBinding()
    : m_libraryName(defaultLibraryName()), m_defaultDirs(true)
{
}

VantorixBinding::VantorixBinding(DefaultSearch search)
    : m_libraryName(defaultLibraryName()), m_defaultDirs(true), m_defaultSearch(std::move(search))
{
}

VantorixBinding::VantorixBinding(std::string libraryName, std::vector<std::string> ownDirs)
    : m_libraryName(std::move(libraryName)), m_ownDirs(std::move(ownDirs))
{
}

// The library stays loaded: it may hold an open handle until the process ends.
VantorixBinding::~VantorixBinding() = default;

std::string VantorixBinding::defaultLibraryName()
{
#if defined(_WIN32)
    return "Vantorix.dll";
#else
    return "libVantorix.so";
#endif
}

std::string VantorixBinding::programDir()
{
    const std::string exe = exePath();
    if (!isAbsolute(exe))
        return {};
    return std::filesystem::path(exe).parent_path().generic_string();
}

bool VantorixBinding::virtualBoardRequested(const char *value)
{
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool VantorixBinding::virtualBoardRequested()
{
    return virtualBoardRequested(std::getenv(kVirtualBoardVariable));
}

std::vector<std::string> VantorixBinding::defaultOwnDirs(const std::string &programDir, bool virtualBoard)
{
    if (programDir.empty())
        return {};
    std::vector<std::string> dirs;
    // The installed private folder (lib/glintwatch under the prefix).
    if (virtualBoard)
        dirs.push_back(programDir + "/../lib/glintwatch");
    dirs.push_back(programDir + "/../lib");
    dirs.push_back(programDir);
    return dirs;
}

std::vector<std::string> VantorixBinding::defaultOwnDirs()
{
    return defaultOwnDirs(programDir(), virtualBoardRequested());
}

void VantorixBinding::setErrorSink(std::function<void(const std::string &)> sink)
{
    m_sink = std::move(sink);
}

void VantorixBinding::report(const std::string &line)
{
    if (m_sink)
        m_sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

bool VantorixBinding::load()
{
    if (m_loadState != LoadState::NotTried)
        return m_loadState == LoadState::Loaded;
    m_loadState = LoadState::Failed;

    if (m_defaultDirs) {
        const DefaultSearch search = m_defaultSearch.value_or(DefaultSearch{programDir(), virtualBoardRequested()});
        m_ownDirs = defaultOwnDirs(search.programDir, search.virtualBoard);
        m_hint = missingLibraryHint(search.virtualBoard);
    }

    std::vector<std::string> candidates;
    const bool hasSeparator = m_libraryName.find_first_of("/\\") != std::string::npos;
    if (isAbsolute(m_libraryName)) {
        candidates.push_back(cleanPath(m_libraryName));
    } else if (!hasSeparator && !m_libraryName.empty()) {
        // A bare file name: the system loader's own search, which never looks
        // in the current directory.
        candidates.push_back(m_libraryName);
        for (const std::string &dir : m_ownDirs) {
            if (isAbsolute(dir))
                candidates.push_back(cleanPath(dir + '/' + m_libraryName));
        }
    }
    if (candidates.empty()) {
        report("Cannot load the device library \"" + m_libraryName + "\": not a file name or an absolute path");
        return false;
    }

    std::string errors;
    for (const std::string &candidate : candidates) {
        std::string error;
        m_library = openLibrary(candidate, &error);
        if (m_library != nullptr) {
            m_loadedPath = pathOf(m_library, candidate);
            m_loadState = LoadState::Loaded;
            return true;
        }
        if (!errors.empty())
            errors += "; ";
        errors += error;
    }
    if (!m_hint.empty())
        errors += "; " + m_hint;
    report("Cannot load the device library " + m_libraryName + ": " + errors);
    return false;
}

bool VantorixBinding::bindAll()
{
    bool all = true;
    for (int f = 0; f < FunctionCount; ++f)
        all = resolve(static_cast<Function>(f)) != nullptr && all;
    return all;
}

void *VantorixBinding::resolve(Function function)
{
    if (m_tried[function])
        return m_functions[function];
    if (!load())
        return nullptr;
    m_tried[function] = true;
    std::string error;
    m_functions[function] = findSymbol(m_library, kFunctionNames[function], &error);
    if (m_functions[function] == nullptr) {
        // dlerror() starts with the library's path, which the line gives already.
        const std::string prefix = m_loadedPath + ": ";
        if (error.compare(0, prefix.size(), prefix) == 0)
            error.erase(0, prefix.size());
        report(std::string("Cannot load function ") + kFunctionNames[function] + " from " + m_loadedPath + ": " + error);
    }
    return m_functions[function];
}

template <typename Fn>
Fn VantorixBinding::bind(Function function)
{
    return reinterpret_cast<Fn>(resolve(function));
}

std::uint8_t VantorixBinding::GetDeviceInfo(const char *name, DeviceInfo *records)
{
    const auto fn = bind<GetDeviceInfoFn>(FnGetDeviceInfo);
    if (fn == nullptr || name == nullptr || records == nullptr)
        return 0;
    const std::uint8_t count = clampDeviceCount(fn(name, m_records.data()));
    std::copy_n(m_records.cbegin(), count, records);
    return count;
}

std::int32_t VantorixBinding::OpenDeviceInstance(char *name, std::uint8_t instance)
{
    const auto fn = bind<OpenDeviceInstanceFn>(FnOpen);
    return fn != nullptr ? fn(name, instance) : -1;
}

std::uint16_t VantorixBinding::CloseDeviceInstance(std::int32_t handle)
{
    const auto fn = bind<CloseDeviceInstanceFn>(FnClose);
    return fn != nullptr ? fn(handle) : 0;
}

std::uint16_t VantorixBinding::DetectDevice(std::int32_t handle)
{
    const auto fn = bind<DetectDeviceFn>(FnDetect);
    return fn != nullptr ? fn(handle) : 0;
}

std::int32_t VantorixBinding::ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    const auto fn = bind<ReadDebugBufferFn>(FnRead);
    if (fn == nullptr)
        return -1;
    return clampReadCount(fn(buffer, handle, maxCount), maxCount);
}

void VantorixBinding::SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    if (const auto fn = bind<SetPropertyFn>(FnSetProperty))
        fn(handle, property, value);
}
