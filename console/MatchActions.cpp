/*
 * Matches each line against the actions' patterns on the caller's thread and leaves the running of
 * commands to one supervisor thread. The two sides meet in Shared, under its mutex: line() puts a
 * Start into an action and marks it busy; the supervisor takes the Start out, spawns a Child,
 * polls it for output and exit, and clears busy again. Matches that find the action busy add to a
 * count that the supervisor collects and says. The destructor sets stop and joins, so the
 * supervisor deals with the commands that remain and says the last counts before the object goes.
 */
#include "console/MatchActions.h"

#include "console/ActionProcess.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "display/ControlPictures.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// How often a count of matches while an action ran is said, at most.
constexpr auto kCountInterval = std::chrono::seconds(1);

// Joins the words with single spaces and no quoting, so {"echo", "a b"} gives "echo a b". That is
// enough for messages; the process is started from the vector itself.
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

// The constructor fills this before the thread starts. From then on the number and order of the
// actions and quiet stay as they are, so those are read without the lock; the changing fields of
// an action and stop need it.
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
        // Matches not run since the counts were last taken; sayCounts() sets it back to 0.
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

void MatchActions::line(const LineTime &time, std::string_view text, std::string_view device, std::string_view serial)
{
    // The index ties the two lists together: m_actions[i] has the pattern, m_shared->actions[i]
    // the state. One line may start several actions.
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        // The search runs before the lock is taken, so a slow pattern does not hold up the
        // supervisor.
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
        // The reference stays valid without the lock because the vector does not change size.
        // Nothing else sets busy in this gap as long as one thread at a time calls line(); two
        // callers could both find the action free.
        lock.unlock();
        // Made outside the lock: the supervisor never waits for it.
        Shared::Start start;
        // The pattern searched the text as it came, while the command gets it as controlPictures()
        // returns it.
        start.environment.push_back("GLINTWATCH_LINE=" + controlPictures(text));
        start.environment.push_back("GLINTWATCH_TIME=" + formatTimestamp(TimestampForm::Iso, time));
        start.environment.push_back("GLINTWATCH_DEVICE=" + std::string(device));
        start.environment.push_back("GLINTWATCH_SERIAL=" + std::string(serial));
        lock.lock();
        // Set together with start under one lock, and kept until the command has ended or failed
        // to start, so there is no second start to queue in between.
        action.busy = true;
        action.start = std::move(start);
        m_shared->wake.notify_one();
    }
}

namespace {

std::string matchesText(unsigned long long n)
{
    return std::to_string(n) + (n == 1 ? " match" : " matches") + " while the action ran";
}

// One running command: its process, which holds the pipe of its stdout and stderr.
struct Child {
    std::size_t action = 0;
    std::unique_ptr<ActionProcess> process;
    bool reading = true; // its pipe is open
    std::string partial; // an unfinished line of its output
    std::size_t saidLines = 0;
    unsigned long long unsaidLines = 0;
    bool terminated = false;
};

// Lives on the supervisor thread alone, so m_children and m_nextCount need no lock.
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
                // With commands running, the wait in watch() sets the pace instead. The 200 ms
                // limit brings an idle supervisor round to counts that sayCounts() held back for
                // its interval.
                if (m_children.empty())
                    m_shared->wake.wait_for(lock, std::chrono::milliseconds(200), [&] {
                        return m_shared->stop || anyStart();
                    });
                // Read under the same lock that takes the starts, so a turn either spawns what
                // waits or, when stopping, counts it as missed.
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
            // Outside the lock, since spawn() and failed() take the same mutex, which is not
            // recursive.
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
    // Called from the wait's predicate, with the mutex held.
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
        std::string error;
        std::unique_ptr<ActionProcess> process = ActionProcess::start(command, start.environment, &error);
        if (!process) {
            failed(index, label, error);
            return;
        }
        Child child;
        child.action = index;
        child.process = std::move(process);
        m_children.push_back(std::move(child));
    }

    // Goes past status(), so quiet does not silence it. With left set, line() skips the action
    // before it counts, so this is said once.
    void failed(std::size_t index, const std::string &label, const std::string &error)
    {
        writeWarningLine("cannot run " + label + ": " + error + "; the action is left out, the run goes on");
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
        std::vector<ActionProcess *> processes;
        for (const Child &c : m_children)
            processes.push_back(c.process.get());
        ActionProcess::waitAny(processes, wait);
        // Read at every turn, not just at the exit: a command whose pipe is full would block in
        // its write and not end.
        for (Child &c : m_children)
            drain(c);
        for (auto it = m_children.begin(); it != m_children.end();) {
            if (const std::optional<ActionExit> exit = it->process->ended()) {
                // Once more after the exit, for what was written between the read above and the
                // end.
                drain(*it);
                ended(*it, *exit);
                it = m_children.erase(it);
            } else {
                ++it;
            }
        }
    }

    void drain(Child &c)
    {
        if (!c.reading)
            return;
        std::string bytes;
        c.reading = c.process->read(&bytes);
        take(c, bytes);
    }

    // Bytes may stop in the middle of a line; partial keeps the piece for the next read. Past
    // kOutputLineBytes the rest is discarded up to the newline, so a line of 450 bytes is said as
    // its first 400.
    void take(Child &c, std::string_view bytes)
    {
        for (const char ch : bytes) {
            if (ch == '\n') {
                // A line may end in "\r\n", as Windows' programs write them.
                if (!c.partial.empty() && c.partial.back() == '\r')
                    c.partial.pop_back();
                sayOutput(c);
                continue;
            }
            if (c.partial.size() < MatchActions::kOutputLineBytes)
                c.partial += ch;
        }
    }

    void sayOutput(Child &c)
    {
        // Of 13 lines the first 10 are said and 3 are counted for ended(). Empty lines count too.
        if (c.saidLines < MatchActions::kOutputLines) {
            ++c.saidLines;
            m_shared->status(label(c) + ": " + c.partial);
        } else {
            ++c.unsaidLines;
        }
        c.partial.clear();
    }

    // Takes the mutex, so a caller must not hold it; ended() asks for the name before it locks.
    std::string label(const Child &c)
    {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->actions[c.action].label;
    }

    void ended(Child &c, const ActionExit &exit)
    {
        // The last line may lack its newline.
        if (!c.partial.empty())
            sayOutput(c);
        if (c.reading) {
            // A process the command left behind holds the pipe: no more is read.
            c.process->closeOutput();
            c.reading = false;
        }
        const std::string name = label(c);
        if (c.unsaidLines > 0)
            m_shared->status(name + ": " + std::to_string(c.unsaidLines) + " more lines of output not shown");
        if (exit.failed)
            m_shared->status(name + " " + exit.phrase
                             + (exit.endedFromOutside && c.terminated ? " at the end of the run" : ""));
        std::lock_guard lock(m_shared->mutex);
        auto &action = m_shared->actions[c.action];
        // Frees the action for the next match. start was emptied when the command was taken up and
        // line() sets none while busy, so this gives false.
        action.busy = action.start.has_value();
    }

    // Counts of matches while an action ran: at most once an interval, all at the end.
    void sayCounts(bool all)
    {
        // m_nextCount begins at the clock's epoch, so the first count is said without delay. The
        // one time serves all the actions together.
        const Clock::time_point now = Clock::now();
        if (!all && now < m_nextCount)
            return;
        // Copied out under the lock and said after it, so that line() does not wait for the
        // output. The counts are cleared even when quiet leaves them unsaid.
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
    // then SIGKILL (on Windows, TerminateProcess).
    void finish()
    {
        // A command that ignores everything but the kill lasts about 1500 ms from here: 1000 of
        // grace, then 500 after terminate(). Each loop ends early once no child is left.
        const Clock::time_point grace = Clock::now() + MatchActions::kGrace;
        while (!m_children.empty() && Clock::now() < grace)
            watch(std::chrono::milliseconds(10));
        for (Child &c : m_children) {
            // Lets ended() add "at the end of the run" for a command ended from outside after this
            // request.
            c.terminated = true;
            c.process->terminate();
        }
        const Clock::time_point kill = Clock::now() + MatchActions::kKill;
        while (!m_children.empty() && Clock::now() < kill)
            watch(std::chrono::milliseconds(10));
        for (Child &c : m_children)
            c.process->kill();
        // No deadline here: the thread, and the destructor that joins it, go on until each killed
        // command is reaped.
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
    // Comes last, when the shared state is complete. The thread holds its own reference to it and
    // does not touch this object.
    m_thread = std::thread([shared = m_shared] { Supervisor(shared).run(); });
}

MatchActions::~MatchActions()
{
    {
        // The lock is released before the join; the supervisor needs it to see stop, and joining
        // while holding it would deadlock.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->wake.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}
