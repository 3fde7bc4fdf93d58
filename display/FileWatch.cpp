/*
 * Turns a path into a comparable status stamp and reports when two successive stamps differ. The
 * constructor takes the first stamp; changed() takes another and keeps it when it differs, so one
 * change is reported once. look() has one body for Windows and one for POSIX systems, both filling
 * the same fields.
 */
#include "display/FileWatch.h"

#include <utility>

#if defined(_WIN32)
#include "device/Utf16.h"
#else
#include <sys/stat.h>
#endif

// m_path is declared before m_stamp, so look() reads the member already filled, not the parameter
// that was moved from.
FileWatch::FileWatch(std::string path) : m_path(std::move(path)), m_stamp(look(m_path)) {}

bool FileWatch::changed()
{
    const Stamp now = look(m_path);
    if (now == m_stamp)
        return false;
    m_stamp = now;
    return true;
}

#if defined(_WIN32)

namespace {

std::int64_t ticks(const FILETIME &time)
{
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

} // namespace

FileWatch::Stamp FileWatch::look(const std::string &path)
{
    // Starts as the stamp of an absent file: two failed looks in a row compare equal and report no
    // change.
    Stamp stamp;
    // No access asked and every sharing allowed: the look never stands in
    // the way of an editor writing, renaming or deleting the file.
    HANDLE file = CreateFileW(utf16::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return stamp;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file, &info)) {
        stamp.exists = true;
        stamp.device = info.dwVolumeSerialNumber;
        stamp.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
        stamp.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        stamp.modified = ticks(info.ftLastWriteTime);
        stamp.statusChanged = ticks(info.ftCreationTime);
    }
    CloseHandle(file);
    return stamp;
}

#else

FileWatch::Stamp FileWatch::look(const std::string &path)
{
    Stamp stamp;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.file = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    stamp.modified = std::int64_t(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
    stamp.statusChanged = std::int64_t(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
    // Seconds are widened to 64 bits before the multiplication: 5 s and 20 ns give 5000000020.
    stamp.modified = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.statusChanged = std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    return stamp;
}

#endif
