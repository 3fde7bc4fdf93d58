// The device library on Linux and other systems with dlopen.
#include "device/LibraryLoader.h"

#include <algorithm>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <glob.h>
#include <string_view>
#include <unistd.h>
#if defined(__GLIBC__)
#include <link.h>
#endif

namespace libraryloader {

namespace {

// dlerror() also clears the error it returns, and gives null when none is pending.
std::string lastDlError()
{
    const char *text = dlerror();
    return text != nullptr ? std::string(text) : std::string("unknown error");
}

// Keeps the first mention of a folder and so the search order. Relative folders are dropped
// silently, and the comparison is by text: "/lib" and "/lib/" are two entries.
void addDir(std::vector<std::string> &dirs, const std::string &dir)
{
    if (dir.empty() || dir.front() != '/')
        return;
    for (const std::string &known : dirs) {
        if (known == dir)
            return;
    }
    dirs.push_back(dir);
}

// One ld.so.conf file: folder lines, "include GLOB" lines (relative to the
// file's folder), comments; "hwcap" lines are of no use here.
void readLdSoConf(const std::string &path, std::vector<std::string> &dirs, int depth)
{
    // Files that include each other would recurse without end. The first file is depth 0, so
    // includes are followed eight levels down.
    if (depth > 8)
        return;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        line.erase(0, first);
        line.erase(line.find_last_not_of(" \t\r") + 1);
        // The line is trimmed at its end, so a blank at position 7 means that a pattern follows
        // it; the front() below relies on that.
        if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
            std::string pattern = line.substr(line.find_first_not_of(" \t", 7));
            if (pattern.front() != '/')
                pattern = std::filesystem::path(path).parent_path().string() + "/" + pattern;
            glob_t found{};
            if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
                for (std::size_t i = 0; i < found.gl_pathc; ++i)
                    readLdSoConf(found.gl_pathv[i], dirs, depth + 1);
            }
            globfree(&found);
            continue;
        }
        if (line.rfind("hwcap", 0) == 0)
            continue;
        // "DIR=TYPE" is an old form of a folder line.
        addDir(dirs, line.substr(0, line.find('=')));
    }
}

} // namespace

void *open(const std::string &file, std::string *error)
{
    // Drops an older error, so that the text reported below belongs to this call.
    dlerror();
    // RTLD_NOW makes a library with unresolved functions fail here and not at a later call.
    // RTLD_LOCAL keeps its names from being used to resolve libraries loaded after it.
    void *library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
        *error = lastDlError();
    return library;
}

void *symbol(void *library, const char *name, std::string *error)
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
    // The loader's own record of the file, which gives the place found even when the library was
    // opened by bare name.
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
    // The link names the running program's file. Where it cannot be read, the path counts as
    // unknown.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::vector<std::string> systemLibraryDirs()
{
    std::vector<std::string> dirs;
    readLdSoConf("/etc/ld.so.conf", dirs, 0);
    // The C library's own folder is where the multiarch libraries are
    // (/lib/x86_64-linux-gnu on Debian), then the loader's built-in ones.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&dlopen), &info) != 0 && info.dli_fname != nullptr)
        addDir(dirs, std::filesystem::path(info.dli_fname).parent_path().string());
    for (const char *dir : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) {
        std::error_code error;
        if (std::filesystem::is_directory(dir, error))
            addDir(dirs, dir);
    }
    return dirs;
}

SystemSearch systemSearch(const char *libraryPath, const std::string &programDir,
                          const std::vector<std::string> &systemDirs)
{
    SystemSearch search;
    // Unset or empty: the loader takes no entry from it.
    if (libraryPath == nullptr || *libraryPath == '\0')
        return search;
    // The loader splits the variable at ':' and ';'; an empty entry, like
    // ".", means the current directory.
    std::vector<std::string> absolute;
    // "/opt/a::lib" gives the absolute entry "/opt/a" and the skipped entries "" and "lib". The
    // end is tested after an entry is handled, so the empty entry behind a trailing ':' is seen
    // too.
    std::string_view rest(libraryPath);
    for (;;) {
        const std::size_t end = rest.find_first_of(":;");
        std::string entry(rest.substr(0, end));
        for (const std::string_view origin : {"${ORIGIN}", "$ORIGIN"}) {
            // Only at the front of an entry, and only with a known program folder: for "/opt/app",
            // "$ORIGIN/lib" becomes "/opt/app/lib". An entry with a '$' still in it has no full
            // path known here and is skipped below.
            if (entry.rfind(origin, 0) == 0 && !programDir.empty()) {
                entry = programDir + entry.substr(origin.size());
                break;
            }
        }
        if (!entry.empty() && entry.front() == '/' && entry.find('$') == std::string::npos)
            absolute.push_back(entry);
        else if (std::find(search.skipped.begin(), search.skipped.end(), rest.substr(0, end)) == search.skipped.end())
            search.skipped.push_back(std::string(rest.substr(0, end)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    // Every entry is a full path, so the loader's own search reaches no relative folder through
    // the variable, and bareName stays true.
    if (search.skipped.empty())
        return search;
    // A bare name would reach the relative entries: every folder by full
    // path instead, the variable's own first.
    search.bareName = false;
    for (const std::string &dir : absolute)
        addDir(search.dirs, dir);
    for (const std::string &dir : systemDirs)
        addDir(search.dirs, dir);
    return search;
}

SystemSearch systemSearch()
{
    const char *value = getenv("LD_LIBRARY_PATH");
    if (value == nullptr)
        return {};
    // A first pass without folders: if it skips nothing, the program's path and the loader's
    // configuration need not be read. "$ORIGIN/lib" is skipped here for want of a program folder,
    // but the second pass can resolve it and may still find the bare name usable.
    SystemSearch search = systemSearch(value, {}, {});
    if (search.bareName)
        return search;
    const std::string exe = exePath();
    const std::string programDir = exe.empty() ? std::string() : std::filesystem::path(exe).parent_path().string();
    return systemSearch(value, programDir, systemLibraryDirs());
}

} // namespace libraryloader
