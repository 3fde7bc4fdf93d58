#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Who holds a board: the program, its process and its user, as the holder
// wrote them when it took the board. A holder that could not write them (a
// lock file another user made) is told as "another program".
struct BoardOwner {
    std::string program;
    long pid = 0;
    std::string user;
};

// "glintwatch-cli, pid 1234, user ci"; "another program" when nothing is known.
std::string boardOwnerText(const BoardOwner &owner);
// "Vantorix0 (VT012345) is in use by glintwatch-cli, pid 1234, user ci"
std::string boardInUseText(std::string_view deviceLabel, std::string_view serial, const BoardOwner &owner);

// Where the locks live. The system's lock folder first (every program of every
// user sees the same boards there); where it cannot be written, the user's
// runtime folder, which keeps the user's own programs apart at least.
struct BoardLockPlaces {
    std::string primary;  // Linux: /run/lock
    std::string fallback; // Linux: $XDG_RUNTIME_DIR/glintwatch
    std::string prefix;   // before each lock's file name
    // The places of this system. GLINTWATCH_LOCK_DIR, when set, stands in for
    // the system's folder. The virtual board's boards belong to its state
    // file: with VANTORIX_SIM_STATE set to a full path, the locks lie beside
    // that file, named after it, so that two state files are two sets of
    // boards even where their serials agree.
    static BoardLockPlaces system();
};

// One owner per board, named by its serial: held from before the open until
// after the close, released by the system when the holder dies (flock on
// Linux, a named mutex on Windows). A lock whose holder is gone is taken over
// at once; one whose holder lives is never removed.
class BoardLock {
public:
    enum class Outcome { Taken, InUse, Failed };
    struct Attempt {
        Outcome outcome = Outcome::Failed;
        std::unique_ptr<BoardLock> lock; // with Taken
        BoardOwner owner;                // with InUse
        std::string warning;             // the fallback folder was used, or why nothing could be locked
    };

    // Tries once, never waits. `program` names this program in the lock.
    static Attempt take(std::string_view serial, std::string_view program,
                        const BoardLockPlaces &places = BoardLockPlaces::system());
    // The board's holder, or nothing when it is free. Takes nothing.
    static std::optional<BoardOwner> owner(std::string_view serial,
                                           const BoardLockPlaces &places = BoardLockPlaces::system());

    // A file name made of the serial: letters, digits, '-' and '_' as they are,
    // every other byte as %XX, so that no serial names another path.
    static std::string fileName(std::string_view serial);

    ~BoardLock();
    BoardLock(const BoardLock &) = delete;
    BoardLock &operator=(const BoardLock &) = delete;

    const std::string &path() const { return m_path; }

private:
    BoardLock() = default;
    std::string m_path;
#ifdef _WIN32
    void *m_mutex = nullptr;
#else
    int m_fd = -1;
#endif
};
