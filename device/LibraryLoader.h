#pragma once

#include <string>
#include <vector>

// What VantorixBinding needs of the system to find and load the device
// library: LibraryLoaderPosix.cpp (dlopen) and LibraryLoaderWindows.cpp
// (LoadLibraryExW), one of which is built.
namespace libraryloader {

// Loads a library by full path, or by bare name through the system's own
// search (which never looks in the current directory on either system, as
// long as systemSearch() says a bare name is safe). nullptr and a reason.
void *open(const std::string &file, std::string *error);
// The function's address in the library; nullptr and a reason.
void *symbol(void *library, const char *name, std::string *error);
// Where the loaded library's file is; fallback when the system cannot say.
std::string pathOf(void *library, const std::string &fallback);
// The running program's path, absolute; empty when unknown.
std::string exePath();

// Where a bare library name may be looked for.
struct SystemSearch {
    // The system's own search by bare name is safe: it looks in no relative
    // folder. Otherwise dirs are tried by full path in its place.
    bool bareName = true;
    std::vector<std::string> dirs;
    // Entries of the loader's path that are not searched, as written ("" for
    // an empty one, which means the current directory).
    std::vector<std::string> skipped;
};

// From the environment (LD_LIBRARY_PATH) and the system's library folders;
// on Windows always the system's bare-name search.
SystemSearch systemSearch();
// The same from a value of LD_LIBRARY_PATH (nullptr: not set), the
// program's folder (for $ORIGIN) and the system's library folders, which
// come after the variable's absolute entries.
SystemSearch systemSearch(const char *libraryPath, const std::string &programDir,
                          const std::vector<std::string> &systemDirs);
// The folders the system loader searches after LD_LIBRARY_PATH: those of
// /etc/ld.so.conf (and the files it includes), then the folder of the C
// library and the default ones that exist.
std::vector<std::string> systemLibraryDirs();

} // namespace libraryloader
