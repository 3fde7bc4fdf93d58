#include "device/BoardLock.h"

#include <mutex>
#include <set>

#include <windows.h>

namespace {

// A named mutex can be taken again by the thread that holds it: the
// process remembers its own boards so that a second window is refused too.
std::mutex g_heldMutex;
std::set<std::string> g_held;

std::wstring mutexName(std::string_view serial)
{
    // The file name is plain ASCII, so widening byte by byte is exact.
    const std::string name = "Global\\" + BoardLock::fileName(serial);
    return std::wstring(name.begin(), name.end());
}

} // namespace

BoardLockPlaces BoardLockPlaces::system()
{
    return {};
}

BoardLock::Attempt BoardLock::take(std::string_view serial, std::string_view, const BoardLockPlaces &)
{
    Attempt attempt;
    const std::string key = fileName(serial);
    {
        std::lock_guard guard(g_heldMutex);
        if (g_held.count(key)) {
            attempt.outcome = Outcome::InUse;
            attempt.owner.pid = static_cast<long>(GetCurrentProcessId());
            return attempt;
        }
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName(serial).c_str());
    if (!mutex) {
        attempt.warning = "cannot lock the board: error " + std::to_string(GetLastError());
        return attempt;
    }
    // An abandoned mutex is one whose holder died: it is ours now.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        attempt.outcome = Outcome::InUse;
        return attempt;
    }
    std::lock_guard guard(g_heldMutex);
    g_held.insert(key);
    attempt.outcome = Outcome::Taken;
    attempt.lock.reset(new BoardLock);
    attempt.lock->m_path = key;
    attempt.lock->m_mutex = mutex;
    return attempt;
}

std::optional<BoardOwner> BoardLock::owner(std::string_view serial, const BoardLockPlaces &)
{
    {
        std::lock_guard guard(g_heldMutex);
        if (g_held.count(fileName(serial))) {
            BoardOwner self;
            self.pid = static_cast<long>(GetCurrentProcessId());
            return self;
        }
    }
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutexName(serial).c_str());
    if (!mutex)
        return std::nullopt;
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return std::nullopt;
    }
    CloseHandle(mutex);
    return BoardOwner{};
}

// Released by the thread that took it, as a mutex must be.
BoardLock::~BoardLock()
{
    ReleaseMutex(static_cast<HANDLE>(m_mutex));
    CloseHandle(static_cast<HANDLE>(m_mutex));
    std::lock_guard guard(g_heldMutex);
    g_held.erase(m_path);
}
