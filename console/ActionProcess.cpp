// ActionProcess on POSIX: posix_spawnp, a pipe for stdout and stderr,
// waitpid without blocking, SIGTERM and SIGKILL.
#include "console/ActionProcess.h"

#include "console/SystemIo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// pid turns -1 once ended() has reaped the command, pipe once closeOutput() has closed it. Either
// can come first.
struct ActionProcess::Native {
    pid_t pid = -1;
    int pipe = -1;
};

ActionProcess::ActionProcess(std::unique_ptr<Native> native) : m(std::move(native)) {}

ActionProcess::~ActionProcess()
{
    closeOutput();
}

// The pointers in envp and argv borrow from environ and the caller's strings, which must stay
// unchanged until posix_spawnp() returns. command needs at least the program's name, as argv[0] is
// what is looked up.
std::unique_ptr<ActionProcess> ActionProcess::start(const std::vector<std::string> &command,
                                                    const std::vector<std::string> &environment, std::string *error)
{
    // The environment: ours without any variable that environment sets,
    // then those.
    std::vector<char *> envp;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        for (const std::string &mine : environment) {
            // The name keeps its '=', so "PATH=/bin" replaces PATH but leaves a variable such as
            // PATHS alone.
            const std::string_view name = std::string_view(mine).substr(0, mine.find('=') + 1);
            replaced = replaced || entry.starts_with(name);
        }
        if (!replaced)
            envp.push_back(*e);
    }
    for (const std::string &mine : environment)
        envp.push_back(const_cast<char *>(mine.c_str()));
    envp.push_back(nullptr);
    std::vector<char *> argv;
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both ends out of other programs started meanwhile: a stray copy of the write
    // end would keep read() from seeing the end. Our own write end is closed after the spawn for
    // the same reason. The copies that dup2 makes as 1 and 2 do not carry the flag, so the command
    // keeps those.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, fds[1], 1);
    posix_spawn_file_actions_adddup2(&files, fds[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The command gets the signals as a process of its own would: none
    // blocked (the supervisor's thread blocks the stop signals), none ignored.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags posix_spawnp() ignores the mask and the default set above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    // posix_spawnp() returns the error number instead of setting errno.
    if (spawned != 0) {
        ::close(fds[0]);
        *error = std::strerror(spawned);
        return nullptr;
    }
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto native = std::make_unique<Native>();
    native->pid = pid;
    native->pipe = fds[0];
    return std::unique_ptr<ActionProcess>(new ActionProcess(std::move(native)));
}

// Does not say which process is ready: read() and ended() find that out without blocking. With no
// open pipe in the list this is a plain sleep.
void ActionProcess::waitAny(const std::vector<ActionProcess *> &processes, std::chrono::milliseconds wait)
{
    // An ended process shows as its pipe's end, unless something it left
    // behind holds the pipe: then the wait runs its course.
    std::vector<pollfd> fds;
    for (const ActionProcess *p : processes)
        fds.push_back({p->m->pipe, POLLIN, 0}); // a closed pipe (-1) is passed over
    ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
}

// Drains the pipe until it would block, which relies on the O_NONBLOCK set in start(). A count of
// 0 is the pipe's end; that or a real error closes it. Bytes may have been appended even when the
// result is false.
bool ActionProcess::read(std::string *bytes)
{
    char buffer[4096];
    while (m->pipe >= 0) {
        const ssize_t n = ::read(m->pipe, buffer, sizeof buffer);
        if (n > 0) {
            bytes->append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        closeOutput();
    }
    return false;
}

void ActionProcess::closeOutput()
{
    if (m->pipe >= 0)
        ::close(m->pipe);
    m->pipe = -1;
}

std::optional<ActionExit> ActionProcess::ended()
{
    if (m->pid < 0)
        return ActionExit{};
    int status = 0;
    const pid_t done = ::waitpid(m->pid, &status, WNOHANG);
    // 0 means still running. An error other than ECHILD leaves pid set, so a later call asks
    // again.
    if (done == 0 || (done < 0 && errno != ECHILD))
        return std::nullopt;
    // The system can give a reaped pid to another process, so terminate() and kill() must not use
    // it again. How the command ended is thus told once: later calls return an empty ActionExit.
    m->pid = -1;
    ActionExit exit;
    if (done < 0) // reaped elsewhere: nothing to tell
        return exit;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        exit.failed = true;
        exit.phrase = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        exit.failed = true;
        exit.endedFromOutside = true;
        exit.phrase = "was ended by " + signalName(WTERMSIG(status));
    }
    return exit;
}

void ActionProcess::terminate()
{
    // A pid of -1 would signal every process we are allowed to signal, hence the check.
    if (m->pid > 0)
        ::kill(m->pid, SIGTERM);
}

void ActionProcess::kill()
{
    if (m->pid > 0)
        ::kill(m->pid, SIGKILL);
}
