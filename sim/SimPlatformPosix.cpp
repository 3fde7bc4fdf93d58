#include "sim/SimPlatform.h"
#include "sim/SimState.h"

#include <cerrno>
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

void *mapStateFile(const std::string &path, std::size_t size, std::string *error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    const bool wrongSize = info.st_size != static_cast<off_t>(size);
    if (wrongSize && (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        *error = systemError("cannot size " + path);
        close(fd);
        return nullptr;
    }
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED) {
        *error = systemError("cannot map " + path);
        return nullptr;
    }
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
