/*
 * Keeps one owner per board through an exclusive flock on a file named after the serial. take()
 * picks the folder, opens or creates the file, locks it, checks that the path still names that
 * file and only then writes the owner record. The BoardLock it returns keeps the descriptor until
 * its destructor removes the file and closes it. owner() probes the same file names with a shared
 * lock. The flock decides who holds the board; the record names the holder, and its pid tells
 * take() whether a refusal is worth another try.
 */
#include "device/BoardLock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The effective user's name, or the uid in digits when there is no entry or the entry does not fit
// the buffer.
std::string userName()
{
    const uid_t uid = geteuid();
    passwd entry{};
    passwd *found = nullptr;
    char buffer[1024];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

// The holder's lines, "program=...", "pid=...", "user=..."; what is missing
// or garbled stays unknown.
BoardOwner readOwner(int fd)
{
    char buffer[512];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    BoardOwner owner;
    if (n <= 0)
        return owner;
    const std::string_view text(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // After a last line without a newline this lies one past the end, which ends the loop.
        start = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = line.substr(0, eq);
        std::string value(line.substr(eq + 1));
        // A name shown to the user: printable ASCII only, and short.
        for (char &c : value)
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
                c = '?';
        if (value.size() > 64)
            value.resize(64);
        if (key == "program") {
            owner.program = value;
        } else if (key == "user") {
            owner.user = value;
        } else if (key == "pid") {
            char *endp = nullptr;
            const long pid = std::strtol(value.c_str(), &endp, 10);
            // The whole value must be a number: "12x" stops at 'x' and an empty value gives 0, so
            // both leave the pid unknown.
            if (endp && *endp == '\0' && pid > 0)
                owner.pid = pid;
        }
    }
    return owner;
}

// Signal 0 only asks whether the process exists. A refusal for lack of permission (EPERM) means it
// is alive under another user, so only ESRCH counts as gone.
bool processGone(long pid)
{
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int openLockFile(const std::string &path, bool create)
{
    // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise hold
    // the lock on after this one closes it. O_NOFOLLOW refuses a symbolic link as the file, and
    // O_NONBLOCK keeps the open from waiting on a FIFO.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(path.c_str(), O_RDWR | flags | (create ? O_CREAT : 0), 0644);
    // A lock file that another user made can still be locked through a
    // descriptor that only reads.
    if (fd < 0 && errno == EACCES)
        fd = open(path.c_str(), O_RDONLY | flags);
    return fd;
}

bool regularFile(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the path still names the file behind fd: a holder that let go
// removes its file, and a taker that opened the old one must try again.
bool sameFile(int fd, const std::string &path)
{
    struct stat held {}, named {};
    return fstat(fd, &held) == 0 && lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

bool writableFolder(const std::string &folder)
{
    return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0;
}

bool makePrivateFolder(const std::string &folder)
{
    if (folder.empty())
        return false;
    // Only the last folder is made, so its parent must exist. One that is already there must pass
    // the checks below.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow a link, so a link to a folder fails here. The mode must give group and
    // others nothing: 0700 passes, 0755 does not.
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 0077) == 0;
}

} // namespace

BoardLockPlaces BoardLockPlaces::system()
{
    BoardLockPlaces places;
    const char *overridden = std::getenv("GLINTWATCH_LOCK_DIR");
    const char *simState = std::getenv("VANTORIX_SIM_STATE");
    if (overridden && *overridden) {
        places.primary = overridden;
    } else if (simState && *simState == '/') {
        const std::string state(simState);
        // "/tmp/a.state" gives the folder "/tmp" and the prefix "a.state."; "/a" gives "/" and
        // "a.".
        const std::size_t slash = state.rfind('/');
        places.primary = slash == 0 ? std::string("/") : state.substr(0, slash);
        places.prefix = state.substr(slash + 1) + ".";
    } else {
        places.primary = "/run/lock";
    }
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/')
        places.fallback = std::string(runtime) + "/glintwatch";
    return places;
}

BoardLock::Attempt BoardLock::take(std::string_view serial, std::string_view program, const BoardLockPlaces &places)
{
    Attempt attempt;
    std::string folder = places.primary;
    if (!writableFolder(folder)) {
        if (!makePrivateFolder(places.fallback)) {
            attempt.warning = "cannot lock the board: " + places.primary + " cannot be written" +
                              (places.fallback.empty() ? std::string(" and XDG_RUNTIME_DIR is not set")
                                                       : " and " + places.fallback + " cannot be made");
            return attempt;
        }
        attempt.warning = places.primary + " cannot be written: boards are locked in " + places.fallback +
                          ", which only this user's programs see";
        folder = places.fallback;
    }
    const std::string path = folder + "/" + places.prefix + fileName(serial);
    // A few tries: a holder letting go between our open and our lock, or a
    // program only asking who holds the board, is over within a moment.
    for (int tries = 0; tries < 20; ++tries) {
        const int fd = openLockFile(path, true);
        if (fd < 0) {
            attempt.warning = "cannot lock the board: " + path + ": " + std::strerror(errno);
            return attempt;
        }
        if (!regularFile(fd)) {
            close(fd);
            attempt.warning = "cannot lock the board: " + path + " is not a regular file";
            return attempt;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Kept before close(), which may change errno.
            const int error = errno;
            if (error != EWOULDBLOCK) {
                close(fd);
                attempt.warning = "cannot lock the board: " + path + ": " + std::strerror(error);
                return attempt;
            }
            // Read without the lock, so the holder may be between emptying the file and writing
            // it. That reads as pid 0 and leads to another try.
            BoardOwner owner = readOwner(fd);
            close(fd);
            // Someone only looking, or a holder whose record is gone with it:
            // try again in a moment.
            if ((owner.pid <= 0 || processGone(owner.pid)) && tries < 19) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Reached at once when the recorded process is alive, otherwise on the twentieth try
            // with whatever the record said.
            attempt.outcome = Outcome::InUse;
            attempt.owner = std::move(owner);
            return attempt;
        }
        // Without this check the lock could be on a file already removed, while another program
        // creates and locks a new one under the same path: two owners of one board.
        if (!sameFile(fd, path)) {
            close(fd);
            continue;
        }
        const std::string record = "program=" + std::string(program) + "\npid=" + std::to_string(getpid()) +
                                   "\nuser=" + userName() + "\n";
        // Emptied first, so that a shorter record leaves no tail of a longer earlier one. A failed
        // write does not give up the board, since the flock is already held.
        if (ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = pwrite(fd, record.data(), record.size(), 0);
        }
        attempt.outcome = Outcome::Taken;
        attempt.lock.reset(new BoardLock);
        attempt.lock->m_path = path;
        attempt.lock->m_fd = fd;
        return attempt;
    }
    attempt.warning = "cannot lock the board: " + path + " keeps changing";
    return attempt;
}

std::optional<BoardOwner> BoardLock::owner(std::string_view serial, const BoardLockPlaces &places)
{
    // A holder may have had to use the fallback folder, so both are asked.
    for (const std::string *folder : {&places.primary, &places.fallback}) {
        if (folder->empty())
            continue;
        const int fd = openLockFile(*folder + "/" + places.prefix + fileName(serial), false);
        if (fd < 0)
            continue;
        if (!regularFile(fd)) {
            close(fd);
            continue;
        }
        // Shared, so that several programs asking at once do not take each other for a holder;
        // only an exclusive lock refuses it. If it is granted, the close below lets it go again.
        if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            BoardOwner owner = readOwner(fd);
            close(fd);
            return owner;
        }
        close(fd);
    }
    return std::nullopt;
}

BoardLock::~BoardLock()
{
    // Removed while still held, so a taker that opened it meanwhile sees
    // that the path names another file now and starts again.
    unlink(m_path.c_str());
    close(m_fd);
}
