#include "console/MatchActions.h"

#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "display/ControlPictures.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace {

using Clock = std::chrono::steady_clock;

// How often a count of matches while an action ran is said, at most.
constexpr auto kCountInterval = std::chrono::seconds(1);

std::string commandText(const std::vector<std::string> &command)
{
    std::string text;
    for (const std::string &word : command) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

} // namespace

struct MatchActions::Shared {
    struct Start {
        std::vector<std::string> environment; // NAME=value, ours only
    };
    struct Action {
        std::vector<std::string> command;
        std::string label;
        std::optional<Start> start; // waiting for the supervisor
        bool busy = false;          // waiting to start or running
        bool left = false;          // could not be started: left out
        unsigned long long missed = 0;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Action> actions;
    bool stop = false;
    bool quiet = false;

    void status(const std::string &line) const
    {
        if (!quiet)
            writeStatusLine(line);
    }
};

bool MatchActions::available()
{
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

void MatchActions::line(const LineTime &time, std::string_view text, std::string_view device, std::string_view serial)
{
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (!m_actions[i].pattern.search(text))
            continue;
        std::unique_lock lock(m_shared->mutex);
        Shared::Action &action = m_shared->actions[i];
        if (action.left)
            continue;
        if (action.busy) {
            ++action.missed;
            continue;
        }
        lock.unlock();
        // Made outside the lock: the supervisor never waits for it.
        Shared::Start start;
        start.environment.push_back("GLINTWATCH_LINE=" + controlPictures(text));
        start.environment.push_back("GLINTWATCH_TIME=" + formatTimestamp(TimestampForm::Iso, time));
        start.environment.push_back("GLINTWATCH_DEVICE=" + std::string(device));
        start.environment.push_back("GLINTWATCH_SERIAL=" + std::string(serial));
        lock.lock();
        action.busy = true;
        action.start = std::move(start);
        m_shared->wake.notify_one();
    }
}

#ifdef _WIN32

MatchActions::MatchActions(const std::vector<MatchAction> &actions, bool quiet)
    : m_actions(actions), m_shared(std::make_shared<Shared>())
{
    m_shared->quiet = quiet;
    for (const MatchAction &a : m_actions) {
        Shared::Action action;
        action.command = a.command;
        action.label = commandText(a.command);
        action.left = true; // the options refuse --exec here
        m_shared->actions.push_back(std::move(action));
    }
}

MatchActions::~MatchActions() = default;

#else

namespace {

std::string matchesText(unsigned long long n)
{
    return std::to_string(n) + (n == 1 ? " match" : " matches") + " while the action ran";
}

// One running command: its process and the pipe of its stdout and stderr.
struct Child {
    std::size_t action = 0;
    pid_t pid = -1;
    int pipe = -1;
    std::string partial;      // an unfinished line of its output
    std::size_t saidLines = 0;
    unsigned long long unsaidLines = 0;
    std::optional<int> status; // once reaped
    bool terminated = false;
};

class Supervisor {
public:
    explicit Supervisor(std::shared_ptr<MatchActions::Shared> shared) : m_shared(std::move(shared)) {}

    void run()
    {
        const std::uintptr_t self = beginWriterThread(); // no stop signal is taken here
        for (;;) {
            std::vector<std::pair<std::size_t, MatchActions::Shared::Start>> starts;
            bool stopping = false;
            {
                std::unique_lock lock(m_shared->mutex);
                if (m_children.empty())
                    m_shared->wake.wait_for(lock, std::chrono::milliseconds(200), [&] {
                        return m_shared->stop || anyStart();
                    });
                stopping = m_shared->stop;
                for (std::size_t i = 0; i < m_shared->actions.size(); ++i) {
                    auto &action = m_shared->actions[i];
                    if (!action.start)
                        continue;
                    if (stopping) {
                        // Not started at the end: counted with the others.
                        ++action.missed;
                        action.start.reset();
                        action.busy = false;
                    } else {
                        starts.emplace_back(i, std::move(*action.start));
                        action.start.reset();
                    }
                }
            }
            for (auto &[index, start] : starts)
                spawn(index, start);
            if (stopping) {
                finish();
                break;
            }
            watch(std::chrono::milliseconds(10));
            sayCounts(false);
        }
        sayCounts(true);
        endWriterThread(self);
    }

private:
    bool anyStart() const
    {
        for (const auto &action : m_shared->actions) {
            if (action.start)
                return true;
        }
        return false;
    }

    void spawn(std::size_t index, const MatchActions::Shared::Start &start)
    {
        std::vector<std::string> command;
        std::string label;
        {
            std::lock_guard lock(m_shared->mutex);
            command = m_shared->actions[index].command;
            label = m_shared->actions[index].label;
        }
        // The environment: ours without any GLINTWATCH_ value of the four,
        // then the line's.
        std::vector<char *> envp;
        for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            bool ours = false;
            for (const std::string &mine : start.environment) {
                const std::string_view name = std::string_view(mine).substr(0, mine.find('=') + 1);
                ours = ours || entry.starts_with(name);
            }
            if (!ours)
                envp.push_back(*e);
        }
        for (const std::string &mine : start.environment)
            envp.push_back(const_cast<char *>(mine.c_str()));
        envp.push_back(nullptr);
        std::vector<char *> argv;
        for (const std::string &word : command)
            argv.push_back(const_cast<char *>(word.c_str()));
        argv.push_back(nullptr);

        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failed(index, label, errno);
            return;
        }
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, fds[1], 1);
        posix_spawn_file_actions_adddup2(&files, fds[1], 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The command gets the signals as a process of its own would: none
        // blocked (this thread blocks the stop signals), none ignored.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int error = posix_spawnp(&pid, argv[0], &files, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        ::close(fds[1]);
        if (error != 0) {
            ::close(fds[0]);
            failed(index, label, error);
            return;
        }
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        Child child;
        child.action = index;
        child.pid = pid;
        child.pipe = fds[0];
        m_children.push_back(std::move(child));
    }

    void failed(std::size_t index, const std::string &label, int error)
    {
        writeWarningLine("cannot run " + label + ": " + std::strerror(error) + "; the action is left out, the run goes on");
        std::lock_guard lock(m_shared->mutex);
        auto &action = m_shared->actions[index];
        action.left = true;
        action.busy = false;
    }

    // Reads what the commands wrote and reaps those that ended, waiting at
    // most for.
    void watch(std::chrono::milliseconds wait)
    {
        if (m_children.empty())
            return;
        std::vector<pollfd> fds;
        for (const Child &c : m_children)
            fds.push_back({c.pipe, POLLIN, 0});
        ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        for (Child &c : m_children)
            drain(c);
        for (auto it = m_children.begin(); it != m_children.end();) {
            int status = 0;
            const pid_t done = ::waitpid(it->pid, &status, WNOHANG);
            if (done == it->pid || (done < 0 && errno == ECHILD)) {
                it->status = done == it->pid ? status : 0;
                drain(*it);
                ended(*it);
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }

    void drain(Child &c)
    {
        if (c.pipe < 0)
            return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(c.pipe, buffer, sizeof buffer);
            if (n > 0) {
                take(c, std::string_view(buffer, static_cast<std::size_t>(n)));
                continue;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ::close(c.pipe);
                c.pipe = -1;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
    }

    void take(Child &c, std::string_view bytes)
    {
        for (const char ch : bytes) {
            if (ch == '\n') {
                sayOutput(c);
                continue;
            }
            if (c.partial.size() < MatchActions::kOutputLineBytes)
                c.partial += ch;
        }
    }

    void sayOutput(Child &c)
    {
        if (c.saidLines < MatchActions::kOutputLines) {
            ++c.saidLines;
            m_shared->status(label(c) + ": " + c.partial);
        } else {
            ++c.unsaidLines;
        }
        c.partial.clear();
    }

    std::string label(const Child &c)
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->actions[c.action].label;
    }

    void ended(Child &c)
    {
        if (!c.partial.empty())
            sayOutput(c);
        if (c.pipe >= 0) {
            // A process the command left behind holds the pipe: no more is read.
            ::close(c.pipe);
            c.pipe = -1;
        }
        const std::string name = label(c);
        if (c.unsaidLines > 0)
            m_shared->status(name + ": " + std::to_string(c.unsaidLines) + " more lines of output not shown");
        const int status = *c.status;
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            m_shared->status(name + " exited with status " + std::to_string(WEXITSTATUS(status)));
        else if (WIFSIGNALED(status))
            m_shared->status(name + " was ended by " + signalName(WTERMSIG(status))
                             + (c.terminated ? " at the end of the run" : ""));
        std::lock_guard lock(m_shared->mutex);
        auto &action = m_shared->actions[c.action];
        action.busy = action.start.has_value();
    }

    // Counts of matches while an action ran: at most once an interval, all at the end.
    void sayCounts(bool all)
    {
        const Clock::time_point now = Clock::now();
        if (!all && now < m_nextCount)
            return;
        std::vector<std::pair<std::string, unsigned long long>> counts;
        {
            std::lock_guard lock(m_shared->mutex);
            for (auto &action : m_shared->actions) {
                if (action.missed > 0) {
                    counts.emplace_back(action.label, action.missed);
                    action.missed = 0;
                }
            }
        }
        const bool several = m_shared->actions.size() > 1;
        for (const auto &[name, n] : counts)
            m_shared->status(matchesText(n) + (several ? " (" + name + ")" : std::string()));
        if (!counts.empty())
            m_nextCount = now + kCountInterval;
    }

    // The end: the running commands get MatchActions::kGrace, then SIGTERM,
    // then SIGKILL.
    void finish()
    {
        const Clock::time_point grace = Clock::now() + MatchActions::kGrace;
        while (!m_children.empty() && Clock::now() < grace)
            watch(std::chrono::milliseconds(10));
        for (Child &c : m_children) {
            c.terminated = true;
            ::kill(c.pid, SIGTERM);
        }
        const Clock::time_point kill = Clock::now() + MatchActions::kKill;
        while (!m_children.empty() && Clock::now() < kill)
            watch(std::chrono::milliseconds(10));
        for (Child &c : m_children)
            ::kill(c.pid, SIGKILL);
        while (!m_children.empty())
            watch(std::chrono::milliseconds(10));
    }

    std::shared_ptr<MatchActions::Shared> m_shared;
    std::vector<Child> m_children;
    Clock::time_point m_nextCount;
};

} // namespace

MatchActions::MatchActions(const std::vector<MatchAction> &actions, bool quiet)
    : m_actions(actions), m_shared(std::make_shared<Shared>())
{
    m_shared->quiet = quiet;
    for (const MatchAction &a : m_actions) {
        Shared::Action action;
        action.command = a.command;
        action.label = commandText(a.command);
        m_shared->actions.push_back(std::move(action));
    }
    m_thread = std::thread([shared = m_shared] { Supervisor(shared).run(); });
}

MatchActions::~MatchActions()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

#endif
