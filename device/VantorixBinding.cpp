/*
 * Forwards each device call to the maker's library through a function pointer found at run time. A
 * call goes through bind to resolve, which has load open the library when first needed and then
 * looks up that one function. Both steps remember their outcome, so a failure is final for this
 * object and is not reported again. load lists candidate paths, the system's places before the
 * program's own folders, and keeps the first that opens. Device and byte counts are clamped on
 * their way back to the caller.
 */
#include "device/VantorixBinding.h"

#include "device/LibraryLoader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

namespace {

// Indexed by the enum Function, so both must keep the same order: FnRead is 4 and picks
// "VTRX_ReadDebugBuffer".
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

// Works on the text alone, without asking the file system or following links: "/opt/app/../lib/"
// becomes "/opt/lib". The size check keeps the root "/" whole.
std::string cleanPath(const std::string &path)
{
    std::string clean = std::filesystem::path(path).lexically_normal().generic_string();
    if (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

} // namespace

// Only notes that the default folders are wanted; load works them out.
VantorixBinding::VantorixBinding()
    : m_libraryName(defaultLibraryName()), m_defaultDirs(true)
{
}

VantorixBinding::VantorixBinding(DefaultSearch search)
    : m_libraryName(defaultLibraryName()), m_defaultDirs(true), m_defaultSearch(std::move(search))
{
}

// m_defaultDirs stays false, so load uses ownDirs as given and adds no hint to its failure line.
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
    const std::string exe = libraryloader::exePath();
    if (!isAbsolute(exe))
        return {};
    return std::filesystem::path(exe).parent_path().generic_string();
}

bool VantorixBinding::virtualBoardRequested(const char *value)
{
    // Only the exact text "0" declines; "false" or "00" still asks for the board.
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

bool VantorixBinding::virtualBoardRequested()
{
    return virtualBoardRequested(std::getenv(kVirtualBoardVariable));
}

std::vector<std::string> VantorixBinding::defaultOwnDirs(const std::string &programDir, bool virtualBoard)
{
    // Without this, an empty folder would yield "/../lib", an absolute path at the root of the
    // file system.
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

// Failures reported before this call have already gone to stderr; an empty function sends later
// ones there again.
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
    // Set before the search so that every failing return below leaves it in place, and later calls
    // neither search nor report again.
    m_loadState = LoadState::Failed;

    if (m_defaultDirs) {
        const DefaultSearch search = m_defaultSearch.value_or(DefaultSearch{programDir(), virtualBoardRequested()});
        m_ownDirs = defaultOwnDirs(search.programDir, search.virtualBoard);
        m_hint = missingLibraryHint(search.virtualBoard);
    }

    std::vector<std::string> candidates;
    std::string errors;
    // A relative path with a separator, such as "lib/x.so", is neither absolute nor a bare name:
    // it gets no candidates and is refused below.
    const bool hasSeparator = m_libraryName.find_first_of("/\\") != std::string::npos;
    if (isAbsolute(m_libraryName)) {
        candidates.push_back(cleanPath(m_libraryName));
    } else if (!hasSeparator && !m_libraryName.empty()) {
        const libraryloader::SystemSearch system = libraryloader::systemSearch();
        if (system.bareName) {
            // A bare file name: the system loader's own search, which never
            // looks in the current directory.
            candidates.push_back(m_libraryName);
        } else {
            // The loader's path has an empty or relative entry, which a bare
            // name would reach: its other places one by one, by full path.
            std::string skipped;
            for (const std::string &entry : system.skipped)
                skipped += (skipped.empty() ? "" : ", ") + (entry.empty() ? std::string("an empty entry") : "\"" + entry + "\"");
            report("LD_LIBRARY_PATH: not searched for the device library: " + skipped
                   + " (the current directory or a relative folder)");
            std::string absent;
            // Checking for the file first lets the folders without it share one "not in" list,
            // instead of a loader error for each.
            for (const std::string &dir : system.dirs) {
                const std::string path = cleanPath(dir + '/' + m_libraryName);
                std::error_code error;
                if (std::filesystem::exists(path, error))
                    candidates.push_back(path);
                else
                    absent += (absent.empty() ? "" : ", ") + cleanPath(dir);
            }
            if (!absent.empty())
                errors = "not in " + absent;
        }
        for (const std::string &dir : m_ownDirs) {
            if (isAbsolute(dir))
                candidates.push_back(cleanPath(dir + '/' + m_libraryName));
        }
    }
    // Text in errors means that folders were searched in vain; that case goes on to the fuller
    // report at the end.
    if (candidates.empty() && errors.empty()) {
        report("Cannot load the device library \"" + m_libraryName + "\": not a file name or an absolute path");
        return false;
    }

    // The first candidate that opens wins; the reasons of those before it are dropped, and are
    // told only when all fail.
    for (const std::string &candidate : candidates) {
        std::string error;
        m_library = libraryloader::open(candidate, &error);
        if (m_library != nullptr) {
            m_loadedPath = libraryloader::pathOf(m_library, candidate);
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
    // resolve stands left of && so that it runs even after a failure; the other way round, the
    // first missing function would hide the rest.
    for (int f = 0; f < FunctionCount; ++f)
        all = resolve(static_cast<Function>(f)) != nullptr && all;
    return all;
}

void *VantorixBinding::resolve(Function function)
{
    // A separate flag is needed because a null pointer alone could mean either "not looked up" or
    // "not found".
    if (m_tried[function])
        return m_functions[function];
    // m_tried stays false here, which costs little: load answers at once from its own remembered
    // failure.
    if (!load())
        return nullptr;
    m_tried[function] = true;
    std::string error;
    m_functions[function] = libraryloader::symbol(m_library, kFunctionNames[function], &error);
    if (m_functions[function] == nullptr) {
        // dlerror() starts with the library's path, which the line gives already.
        const std::string prefix = m_loadedPath + ": ";
        // For example, "/opt/lib/libVantorix.so: undefined symbol: f" is cut to "undefined symbol:
        // f", provided the path is spelled exactly as in m_loadedPath.
        if (error.compare(0, prefix.size(), prefix) == 0)
            error.erase(0, prefix.size());
        report(std::string("Cannot load function ") + kFunctionNames[function] + " from " + m_loadedPath + ": " + error);
    }
    return m_functions[function];
}

// The cast checks nothing: Fn must be the type that belongs to the function named.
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
    // The library writes to m_records, never straight to the caller. If it reports 200 devices,
    // 128 are copied and returned, so the caller needs room for 128 records.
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
    // Zero is also the library's own value for a failed close, so callers need no separate case.
    return fn != nullptr ? fn(handle) : 0;
}

std::uint16_t VantorixBinding::DetectDevice(std::int32_t handle)
{
    const auto fn = bind<DetectDeviceFn>(FnDetect);
    // With no function bound, the device counts as absent.
    return fn != nullptr ? fn(handle) : 0;
}

std::int32_t VantorixBinding::ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    const auto fn = bind<ReadDebugBufferFn>(FnRead);
    // Negative means error, so a missing library is not mistaken for a device with nothing to say,
    // which is 0.
    if (fn == nullptr)
        return -1;
    // With 128 asked for, a reported 300 becomes 128, while 0 and -1 pass unchanged.
    return clampReadCount(fn(buffer, handle, maxCount), maxCount);
}

void VantorixBinding::SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    // There is no result to return, so a missing function shows only in the line resolve reported.
    if (const auto fn = bind<SetPropertyFn>(FnSetProperty))
        fn(handle, property, value);
}
