/*
 * Reads a whole file into memory after checking that it is a regular one within the size limit,
 * with one version of readSmallFile for Windows and one for POSIX systems. Both look at the name
 * first, then at the opened file, since the name may point elsewhere by the time of the open. The
 * bytes are then read in chunks, with the limit tested after each. Every way out gives a
 * ReadResult: the text with Ok, or a status and a few words from failure.
 */
#include "display/OwnFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ownfile {

namespace {

// Starts from a fresh result, so text is empty on failure and bytes already read are not passed
// on.
ReadResult failure(ReadStatus status, std::string why)
{
    ReadResult result;
    result.status = status;
    result.why = std::move(why);
    return result;
}

// Whole mebibytes are given as MiB, other limits in bytes: 2097152 gives "2 MiB", while 1572864
// (one and a half) stays "1572864 bytes".
std::string tooLarge(std::size_t maxBytes)
{
    if (maxBytes % (1024 * 1024) == 0)
        return "is larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB";
    return "is larger than " + std::to_string(maxBytes) + " bytes";
}

} // namespace

#if defined(_WIN32)

ReadResult readSmallFile(const std::filesystem::path &path, std::size_t maxBytes)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return failure(ReadStatus::Missing, "no such file");
        return failure(ReadStatus::Failed, "cannot be read (error " + std::to_string(code) + ")");
    }
    // Asked before the open because CreateFileW, without backup semantics, refuses a directory
    // with "access denied", which would be reported as a missing permission.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failure(ReadStatus::Directory, "is a directory");
    // Sharing everything lets other programs write, rename or delete the file while it is being
    // read.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Tested again: the file may have vanished since its attributes were read.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return failure(ReadStatus::Missing, "no such file");
        if (code == ERROR_ACCESS_DENIED)
            return failure(ReadStatus::Failed, "permission denied");
        return failure(ReadStatus::Failed, "cannot be read (error " + std::to_string(code) + ")");
    }
    ReadResult result;
    // A pipe or a console is turned away before the first ReadFile, which could wait for input.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return failure(ReadStatus::NotRegular, "is not a regular file");
    }
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            CloseHandle(file);
            return failure(ReadStatus::Failed, "read error");
        }
        if (got == 0)
            break;
        result.text.append(buffer, got);
        // Tested after the append, so text holds at most one buffer (16384 bytes) more than
        // maxBytes. A file of exactly maxBytes passes.
        if (result.text.size() > maxBytes) {
            CloseHandle(file);
            return failure(ReadStatus::TooLarge, tooLarge(maxBytes));
        }
    }
    CloseHandle(file);
    result.status = ReadStatus::Ok;
    return result;
}

#else

ReadResult readSmallFile(const std::filesystem::path &path, std::size_t maxBytes)
{
    // Used twice, on what the name leads to and on what was opened, so both are held to the same
    // rules. The Ok result has an empty text, which the read loop fills.
    const auto kind = [&](const struct stat &st) -> ReadResult {
        if (S_ISDIR(st.st_mode))
            return failure(ReadStatus::Directory, "is a directory");
        if (!S_ISREG(st.st_mode))
            return failure(ReadStatus::NotRegular, "is not a regular file");
        if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
            return failure(ReadStatus::TooLarge, tooLarge(maxBytes));
        ReadResult ok;
        ok.status = ReadStatus::Ok;
        return ok;
    };
    const auto fromErrno = [](int code) {
        // ENOTDIR counts as missing too: a part of the path before the last is not a directory, so
        // nothing can exist under that name.
        if (code == ENOENT || code == ENOTDIR)
            return failure(ReadStatus::Missing, "no such file");
        if (code == EACCES || code == EPERM)
            return failure(ReadStatus::Failed, "permission denied");
        return failure(ReadStatus::Failed, std::string("cannot be read: ") + std::strerror(code));
    };
    // The name's kind first: a FIFO or a device is not even opened.
    struct stat named {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &named) != 0)
        return fromErrno(errno);
    if (ReadResult checked = kind(named); !checked.ok())
        return checked;
    // Non-blocking all the same: the name may be swapped for a FIFO between
    // the look and the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fromErrno(errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        // Saved first, because close may change errno.
        const int code = errno;
        ::close(fd);
        return fromErrno(code);
    }
    // The descriptor is what gets read, so its kind and size decide, whatever the name showed
    // before.
    ReadResult result = kind(opened);
    if (!result.ok()) {
        ::close(fd);
        return result;
    }
    // kind has already held st_size to maxBytes, which bounds this allocation.
    result.text.reserve(static_cast<std::size_t>(opened.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            // A signal interrupted the read before any byte came; it is simply tried again.
            if (errno == EINTR)
                continue;
            const int code = errno;
            ::close(fd);
            return failure(ReadStatus::Failed, std::string("read error: ") + std::strerror(code));
        }
        if (got == 0)
            break;
        result.text.append(buffer, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (result.text.size() > maxBytes) {
            ::close(fd);
            return failure(ReadStatus::TooLarge, tooLarge(maxBytes));
        }
    }
    ::close(fd);
    return result;
}

#endif

} // namespace ownfile
