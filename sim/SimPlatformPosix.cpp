#include "sim/SimPlatform.h"
#include "sim/SimState.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vsim {

namespace {

std::string systemError(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

std::string defaultStatePath()
{
    if (const char *path = std::getenv("VANTORIX_SIM_STATE"); path != nullptr && *path != '\0')
        return path;
    if (const char *dir = std::getenv("XDG_RUNTIME_DIR"); dir != nullptr && dir[0] == '/')
        return std::string(dir) + "/vantorix-sim.state";
    return "/tmp/vantorix-sim-" + std::to_string(static_cast<unsigned long>(geteuid())) + ".state";
}

namespace {

// The state's mappings in this process. A file that someone shrinks (a
// truncate from outside) would make every access past its new end a SIGBUS:
// such a fault inside a mapping here is answered with zero pages in place of
// the lost part, so the process goes on, with a board that lists no device.
struct Region {
    std::atomic<std::uintptr_t> start;
    std::atomic<std::size_t> size;
};
Region g_regions[64];
// Set while a handler that was there before runs: one that hands the fault
// back here ends the chain.
volatile std::sig_atomic_t g_chaining = 0;
struct sigaction g_previousBus {};

extern "C" void onBusError(int signal, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const Region &region : g_regions) {
        const std::uintptr_t start = region.start.load();
        const std::size_t size = region.size.load();
        if (start == 0 || address < start || address >= start + size)
            continue;
        const std::uintptr_t from = address & ~(page - 1);
        if (mmap(reinterpret_cast<void *>(from), start + size - from, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
            return; // the access is made again, on the zero pages
        break;
    }
    // Not ours: as it would have been without this handler.
    if (g_chaining == 0 && (g_previousBus.sa_flags & SA_SIGINFO) != 0 && g_previousBus.sa_sigaction != nullptr) {
        g_chaining = 1;
        g_previousBus.sa_sigaction(signal, info, context);
        g_chaining = 0;
    } else if (g_chaining == 0 && g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_chaining = 1;
        g_previousBus.sa_handler(signal);
        g_chaining = 0;
    } else {
        // The fault comes again at once and takes the default action.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void guardRegion(void *memory, std::size_t size)
{
    // Installed again when someone else's handler has taken its place since.
    struct sigaction current {};
    if (sigaction(SIGBUS, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != onBusError) {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGBUS, &action, &g_previousBus) != 0)
            return;
    }
    for (Region &region : g_regions) {
        std::uintptr_t none = 0;
        if (region.start.load() == 0) {
            region.size.store(size);
            if (region.start.compare_exchange_strong(none, reinterpret_cast<std::uintptr_t>(memory)))
                return;
        }
    }
}

// A new file of the right size, put in place of the one at path: programs
// that have the old file mapped keep it, whole, and new ones get this one.
int replaceFile(const std::string &path, std::size_t size, std::string *error)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = systemError("cannot make a new state file beside " + path);
        return -1;
    }
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = systemError("cannot put a new state file in place of " + path);
        unlink(temporary.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

void *mapStateFile(const std::string &path, std::size_t size, std::string *error)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemError("cannot open " + path);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *error = systemError("cannot examine " + path);
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0 || info.st_nlink != 1) {
        *error = path + " is not a private regular file of this user (mode 0600, one link)";
        close(fd);
        return nullptr;
    }
    if (info.st_size == 0) {
        // A new file: sized once, before anyone maps it; a second process
        // that sizes it too gives it the same size.
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            *error = systemError("cannot size " + path);
            close(fd);
            return nullptr;
        }
    } else if (info.st_size != static_cast<off_t>(size)) {
        // Another layout, or a file cut short: never resized, since programs
        // may have it mapped, but replaced.
        close(fd);
        fd = replaceFile(path, size, error);
        if (fd < 0)
            return nullptr;
    }
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) {
        *error = systemError("cannot map " + path);
        return nullptr;
    }
    guardRegion(memory, size);
    return memory;
}

std::int64_t monotonicNs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int32_t currentProcessId()
{
    return static_cast<std::int32_t>(getpid());
}

bool processAlive(std::int32_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace vsim
