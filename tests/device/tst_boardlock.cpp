/*
 * Exercises BoardLock against real lock files in a temporary folder, first directly and then
 * through a Session. The fixture hands each test its own lock places, and a lock lasts as long as
 * the result object that holds it, so the scope of a local or temporary decides when a board is
 * free again. One test forks a second process to hold a lock and die with it. The tests of the
 * default places and of the session steer them through environment variables, which belong to the
 * whole process and are unset again at the end.
 */
#include "device/BoardLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// One owner per board: the lock taken, refused while its holder lives, taken
// over at once when the holder dies, and the folder it falls back to.

namespace {

namespace fs = std::filesystem;

class BoardLockTest : public ::testing::Test {
protected:
    BoardLockTest()
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/glintwatch-lock-XXXXXX";
        root = mkdtemp(pattern);
        places.primary = root + "/lock";
        places.fallback = root + "/runtime/glintwatch";
        fs::create_directories(places.primary);
        // Just the parent of the fallback is made; the last folder is left for take() to create,
        // so that its permissions can be checked.
        fs::create_directories(root + "/runtime");
    }
    ~BoardLockTest() override { fs::remove_all(root); }

    static std::string contents(const std::string &path)
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string root;
    BoardLockPlaces places;
};

TEST_F(BoardLockTest, SecondTakerIsToldTheOwnerUntilTheLockIsReleased)
{
    auto first = BoardLock::take("VT012345", "glintwatch", places);
    ASSERT_EQ(first.outcome, BoardLock::Outcome::Taken);
    EXPECT_TRUE(first.warning.empty());
    const std::string path = places.primary + "/glintwatch-board-VT012345.lock";
    EXPECT_EQ(first.lock->path(), path);
    EXPECT_NE(contents(path).find("pid=" + std::to_string(getpid()) + "\n"), std::string::npos);

    // Another serial is another board.
    EXPECT_EQ(BoardLock::take("VT099999", "glintwatch", places).outcome, BoardLock::Outcome::Taken);

    // Both takes come from this one process and the second is still refused. A lock owned by the
    // process as a whole, like a POSIX fcntl record lock, would let it through.
    const auto second = BoardLock::take("VT012345", "glintwatch-cli", places);
    ASSERT_EQ(second.outcome, BoardLock::Outcome::InUse);
    EXPECT_EQ(second.owner.program, "glintwatch");
    EXPECT_EQ(second.owner.pid, getpid());
    EXPECT_FALSE(second.owner.user.empty());
    const auto seen = BoardLock::owner("VT012345", places);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pid, getpid());

    // Destroying the lock object is the release. The take two lines below is a temporary, so its
    // lock ends with that statement.
    first.lock.reset();
    EXPECT_FALSE(BoardLock::owner("VT012345", places).has_value());
    EXPECT_EQ(BoardLock::take("VT012345", "glintwatch-cli", places).outcome, BoardLock::Outcome::Taken);
}

TEST_F(BoardLockTest, ALockWhoseHolderDiedIsTakenOverAtOnce)
{
    // The child reports through this pipe once its take is done; without the wait for that byte
    // the parent could take the lock first.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = BoardLock::take("VT012345", "holder", places);
        const char c = held.outcome == BoardLock::Outcome::Taken ? 'y' : 'n';
        [[maybe_unused]] const auto n = write(ready[1], &c, 1);
        // Keeps the child alive, and the lock with it, until the signal. Should pause() ever
        // return, _exit ends the child without running the fixture's destructor, which would
        // delete the folder the parent still uses.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    const auto busy = BoardLock::take("VT012345", "glintwatch-cli", places);
    ASSERT_EQ(busy.outcome, BoardLock::Outcome::InUse);
    EXPECT_EQ(busy.owner.program, "holder");
    EXPECT_EQ(busy.owner.pid, child);
    EXPECT_EQ(boardInUseText("Vantorix0", "VT012345", busy.owner).rfind("Vantorix0 (VT012345) is in use by holder, pid ", 0), 0u);

    kill(child, SIGKILL);
    // kill() merely sends the signal. Waiting until the child has ended makes sure its descriptors
    // are closed before the lock is looked at again.
    waitpid(child, nullptr, 0);
    // The dead holder's file is still there; its lock is not.
    EXPECT_TRUE(fs::exists(places.primary + "/glintwatch-board-VT012345.lock"));
    EXPECT_FALSE(BoardLock::owner("VT012345", places).has_value());
    EXPECT_EQ(BoardLock::take("VT012345", "glintwatch-cli", places).outcome, BoardLock::Outcome::Taken);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(BoardLockTest, AnUnwritableLockFolderFallsBackToAPrivateOneWithAWarning)
{
    // This folder was never created, so the lock has to go to the fallback.
    places.primary = root + "/missing";
    auto taken = BoardLock::take("VT012345", "glintwatch", places);
    ASSERT_EQ(taken.outcome, BoardLock::Outcome::Taken);
    EXPECT_NE(taken.warning.find(places.fallback), std::string::npos);
    // Owner-only access, mode 0700. The next take falls back to the same folder and so still meets
    // the holder.
    EXPECT_EQ(fs::status(places.fallback).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(BoardLock::take("VT012345", "glintwatch", places).outcome, BoardLock::Outcome::InUse);

    // Nowhere to lock: said, and no lock.
    places.fallback.clear();
    const auto none = BoardLock::take("VT012346", "glintwatch", places);
    EXPECT_EQ(none.outcome, BoardLock::Outcome::Failed);
    EXPECT_NE(none.warning.find("XDG_RUNTIME_DIR"), std::string::npos);
}

TEST_F(BoardLockTest, APlantedSymlinkIsNotFollowed)
{
    const std::string target = root + "/victim";
    std::ofstream(target) << "keep me";
    fs::create_symlink(target, places.primary + "/glintwatch-board-VT012345.lock");
    const auto attempt = BoardLock::take("VT012345", "glintwatch", places);
    // The fallback is usable here, yet the outcome is Failed and not a lock taken there.
    EXPECT_EQ(attempt.outcome, BoardLock::Outcome::Failed);
    EXPECT_FALSE(attempt.warning.empty());
    EXPECT_EQ(contents(target), "keep me");
}

TEST(BoardLockText, NamesAndTexts)
{
    // Bytes such as '.', '/', space and 0xFF become % and two hex digits, so "../etc/x" gives
    // "%2E%2E%2Fetc%2Fx" and no serial here can name another folder.
    const struct {
        std::string serial, file;
    } names[] = {
        {"VT012345", "glintwatch-board-VT012345.lock"},
        {"../etc/x", "glintwatch-board-%2E%2E%2Fetc%2Fx.lock"},
        {std::string("A\xff B", 4), "glintwatch-board-A%FF%20B.lock"},
        {"", "glintwatch-board-.lock"},
    };
    for (const auto &name : names)
        EXPECT_EQ(BoardLock::fileName(name.serial), name.file) << name.serial;

    EXPECT_EQ(boardInUseText("Vantorix0", "VT012345", {"glintwatch-cli", 1234, "ci"}),
              "Vantorix0 (VT012345) is in use by glintwatch-cli, pid 1234, user ci");
    EXPECT_EQ(boardOwnerText({}), "another program");
}

} // namespace

namespace {

TEST(BoardLockPlacesTest, TheVirtualBoardsLocksLieBesideItsStateFile)
{
    unsetenv("GLINTWATCH_LOCK_DIR");
    // The state file's path is split: its folder becomes the primary place, and its name plus a
    // dot the prefix of the lock files.
    setenv("VANTORIX_SIM_STATE", "/tmp/case7/board.state", 1);
    auto places = BoardLockPlaces::system();
    EXPECT_EQ(places.primary, "/tmp/case7");
    EXPECT_EQ(places.prefix, "board.state.");
    // With both variables set the lock folder wins, and the prefix is empty again.
    setenv("GLINTWATCH_LOCK_DIR", "/tmp/locks", 1);
    places = BoardLockPlaces::system();
    EXPECT_EQ(places.primary, "/tmp/locks");
    EXPECT_EQ(places.prefix, "");
    unsetenv("GLINTWATCH_LOCK_DIR");
    unsetenv("VANTORIX_SIM_STATE");
    EXPECT_EQ(BoardLockPlaces::system().primary, "/run/lock");
}

} // namespace

#include "SessionFixture.h"

namespace {

// The session takes its board's lock before the open and lets it go only
// after the close; a session that claims nothing takes no lock.
TEST_F(BoardLockTest, TheSessionHoldsItsBoardFromBeforeTheOpenUntilAfterTheClose)
{
    // The session is passed no places, so the environment has to lead it, and the owner() calls
    // below, to the fixture's folder.
    setenv("GLINTWATCH_LOCK_DIR", places.primary.c_str(), 1);
    unsetenv("VANTORIX_SIM_STATE");
    {
        SessionFixture plain;
        plain.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"});
        EXPECT_EQ(plain.session.state(), AS_ACTIVE_CONN);
        EXPECT_FALSE(BoardLock::owner("VT012345").has_value());
    }
    SessionFixture f;
    f.session.claimBoardsAs("glintwatch");
    EXPECT_FALSE(f.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"}).inUse);
    ASSERT_EQ(f.session.state(), AS_ACTIVE_CONN);
    const auto owner = BoardLock::owner("VT012345");
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->program, "glintwatch");
    // Opening the same board again keeps it.
    EXPECT_FALSE(f.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"}).inUse);
    EXPECT_TRUE(f.session.ownsBoard());

    SessionFixture other;
    other.session.claimBoardsAs("glintwatch-cli");
    const Session::Selection refused = other.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"});
    EXPECT_TRUE(refused.inUse);
    EXPECT_EQ(refused.text.rfind("Vantorix0 (VT012345) is in use by glintwatch, pid ", 0), 0u) << refused.text;
    // Refused before the open: no call is recorded and the session stays idle.
    EXPECT_EQ(other.calls(), "");
    EXPECT_EQ(other.session.state(), AS_IDLE);

    // Closing the device frees the board though the session f lives on, so the other session can
    // now select it.
    f.session.closeDevice();
    EXPECT_FALSE(BoardLock::owner("VT012345").has_value());
    EXPECT_FALSE(other.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"}).inUse);
    EXPECT_TRUE(other.session.ownsBoard());
    unsetenv("GLINTWATCH_LOCK_DIR");
}

} // namespace
