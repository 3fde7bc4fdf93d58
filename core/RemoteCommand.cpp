/*
 * Runs a command as a child process without a shell, gives out its stdout as bytes and keeps the
 * last lines of its stderr; Windows and POSIX each have their own version of the same methods.
 * start leaves a process and two reading ends, read takes stdout and drains stderr on the way, and
 * waitEnded collects the process, notes how it ended and closes the pipes. Both ways of stopping
 * close stdout first and ask waitEnded whether force is needed. A command counts as running until
 * waitEnded has collected it, even after its stdout ended. The two functions at the top build the
 * argv.
 */
#include "core/RemoteCommand.h"

#include <algorithm>

#if defined(_WIN32)
#include "core/WindowsCommandLine.h"
#include "core/WindowsErrorText.h"
#include "device/Utf16.h"

#include <cstdio>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is passed to posix_spawnp, so the command gets
// this program's environment.
extern char **environ;
#endif

std::optional<std::vector<std::string>> splitCommandWords(std::string_view text, std::string *error)
{
    std::vector<std::string> words;
    std::string word;
    // Kept apart from the word's length, since '' is a word although it is empty.
    bool inWord = false;
    const auto fail = [&](const char *why) -> std::optional<std::vector<std::string>> {
        if (error != nullptr)
            *error = why;
        return std::nullopt;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words.push_back(std::move(word));
            // A string that was moved from may hold anything, so it is cleared before the next
            // word.
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            if (i + 1 >= text.size())
                return fail("a backslash ends the command");
            ++i;
            if (text[i] != '\n') // a backslash and a line feed join two lines
                word += text[i];
        } else if (c == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos)
                return fail("a single quote is not closed");
            // Nothing is special between single quotes, not even a backslash. The text joins the
            // word already begun: a'b c'd is the one word ab cd.
            word.append(text.substr(i + 1, end - i - 1));
            // Left on the closing quote; the loop's own step goes past it.
            i = end;
        } else if (c == '"') {
            // Starts behind the opening quote and ends on the closing one, which the outer loop
            // then steps over.
            for (++i;; ++i) {
                if (i >= text.size())
                    return fail("a double quote is not closed");
                const char d = text[i];
                if (d == '"')
                    break;
                // Between double quotes a backslash escapes only these five characters. Before any
                // other it stays in the word, so "a\b" keeps all three characters.
                if (d == '\\' && i + 1 < text.size()
                    && (text[i + 1] == '\\' || text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == '`'
                        || text[i + 1] == '\n')) {
                    ++i;
                    if (text[i] != '\n')
                        word += text[i];
                    continue;
                }
                word += d;
            }
        } else {
            word += c;
        }
    }
    // The last word has no blank behind it to end it.
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

// Adds the far program and its options to the user's command: ssh host becomes ssh host
// glintwatch-cli --record - -q, and then the selection. An empty result means failure, with the
// reason in *error.
std::vector<std::string> remoteCommandLine(std::string_view command, const std::string &remoteCli,
                                           const RemoteSelection &selection, std::string *error)
{
    std::string why;
    auto words = splitCommandWords(command, &why);
    if (!words || words->empty()) {
        // Words without content mean that nothing was typed; no words at all mean that the quoting
        // was wrong.
        if (error != nullptr)
            *error = words ? "the command is empty" : why;
        return {};
    }
    static constexpr const char *kMax[] = {"8", "16", "32", "64", "max"};
    words->push_back(remoteCli.empty() ? std::string("glintwatch-cli") : remoteCli);
    words->insert(words->end(), {"--record", "-", "-q"});
    if (selection.instance)
        words->insert(words->end(), {"--instance", std::to_string(*selection.instance)});
    if (selection.serial)
        words->insert(words->end(), {"--serial", *selection.serial});
    // Item 4 is left out of the command line. The others pick their word by index, clamped to the
    // table: 1 gives 16, and -1 gives 8.
    if (selection.maxDataItem != 4)
        words->insert(words->end(), {"--max", kMax[std::clamp(selection.maxDataItem, 0, 4)]});
    if (selection.noWait)
        words->push_back("--no-wait");
    if (selection.deviceName != "Vantorix")
        words->push_back(selection.deviceName);
    // Without the move the vector inside the optional would be copied.
    return std::move(*words);
}

// May block: on POSIX for about 700 ms with a command that does not end (300, 300 and 100), on
// Windows for about 600.
RemoteCommand::~RemoteCommand()
{
    stop();
}

void RemoteCommand::addStderr(std::string_view bytes)
{
    // The bytes come in pieces of any size, so m_partial carries an unfinished line over to the
    // next call: "ab" and then "c\n" give the line abc. Carriage returns are dropped. What goes
    // beyond kStderrLineBytes is lost, but the line still ends at its line feed.
    for (const char c : bytes) {
        if (c == '\n') {
            m_lines.push_back(std::move(m_partial));
            m_partial.clear();
            // The oldest line goes, as the last ones tell why a command ended.
            if (m_lines.size() > kStderrLines)
                m_lines.erase(m_lines.begin());
        } else if (c != '\r' && m_partial.size() < kStderrLineBytes) {
            m_partial += c;
        }
    }
}

std::vector<std::string> RemoteCommand::stderrLines() const
{
    std::vector<std::string> lines = m_lines;
    if (!m_partial.empty())
        lines.push_back(m_partial);
    // m_lines may be full by itself, so the unfinished line can make it one too many; the oldest
    // is left out of the copy.
    if (lines.size() > kStderrLines)
        lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kStderrLines));
    return lines;
}

void RemoteCommand::clearStderr()
{
    m_lines.clear();
    m_partial.clear();
}

#if defined(_WIN32)

namespace {

// The exit code that stop() ends it with: the one debuggers use, which no
// program ends with by itself.
constexpr UINT kTerminated = 0x40010004;
// The pipes' buffers: as large as a Linux pipe's, so that a far side that
// writes much between two reads (10 ms apart) does not wait on it.
constexpr DWORD kPipeBuffer = 64 * 1024;

// Takes null and INVALID_HANDLE_VALUE as no handle and leaves null behind, so closing twice does
// nothing and the tests against nullptr hold.
void closeHandle(void *&handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        CloseHandle(static_cast<HANDLE>(handle));
    handle = nullptr;
}

std::string exitPhrase(DWORD code, bool terminated)
{
    // The code is compared as well, so a command that ended with a code of its own is told by that
    // code.
    if (terminated && code == kTerminated)
        return "terminated";
    // An exception's status (0xC0000005) reads better in hex.
    if (code > 0xFFFF) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return std::string("exit status ") + hex;
    }
    return "exit status " + std::to_string(code);
}

// What a pipe holds, without waiting: the count, or nullopt once its
// writers have all closed and nothing is left (or it failed).
std::optional<DWORD> waiting(void *pipe)
{
    // The peek fails once the writers are gone and the pipe is empty; bytes left behind by a
    // command that has ended are still counted before that.
    DWORD available = 0;
    if (!PeekNamedPipe(static_cast<HANDLE>(pipe), nullptr, 0, nullptr, &available, nullptr))
        return std::nullopt;
    return available;
}

} // namespace

bool RemoteCommand::start(const std::vector<std::string> &argv, std::string *error)
{
    // An earlier command is ended first. Its phrase lands in m_exit on the way, so m_exit is
    // cleared after this and not before.
    stop();
    m_exit.clear();
    clearStderr();
    m_terminated = false;
    const auto fail = [&](const std::string &text) {
        if (error != nullptr)
            *error = text;
        return false;
    };
    if (argv.empty())
        return fail("the command is empty");
    const std::optional<std::string> line = windowsCommandLine(argv);
    if (!line)
        return fail("a program's name cannot hold a double quote");
    std::wstring commandLine = utf16::widen(*line); // CreateProcessW may write to it

    // The handles that the command inherits, and no others: the writing
    // ends of its two pipes and the null device (its stdin).
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    HANDLE null = INVALID_HANDLE_VALUE;
    // Closes what is still held on a failure; a handle closed elsewhere has to be set to null
    // first.
    const auto release = [&] {
        for (HANDLE *h : {&outRead, &outWrite, &errRead, &errWrite, &null}) {
            if (*h != nullptr && *h != INVALID_HANDLE_VALUE)
                CloseHandle(*h);
            *h = nullptr;
        }
    };
    if (!CreatePipe(&outRead, &outWrite, nullptr, kPipeBuffer) || !CreatePipe(&errRead, &errWrite, nullptr, kPipeBuffer)) {
        // Read before release(), whose calls may change the last error.
        const DWORD code = GetLastError();
        release();
        return fail(windowsErrorText(code));
    }
    // Only the writing ends are made inheritable. A command holding a reading end of its own
    // stdout would not notice when this side closes.
    SetHandleInformation(outWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(errWrite, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (null == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        release();
        return fail(windowsErrorText(code));
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null;
    startup.StartupInfo.hStdOutput = outWrite;
    startup.StartupInfo.hStdError = errWrite;
    // The attribute list points to this array and does not copy it, so the array has to last until
    // the list is deleted.
    HANDLE handles[] = {outWrite, errWrite, null};
    SIZE_T size = 0;
    // This call fails by design: it only tells how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    DWORD flags = 0;
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                      nullptr)) {
            startup.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        } else {
            DeleteProcThreadAttributeList(list);
        }
    }
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                        &startup.StartupInfo, &child);
    // Taken at once, since the clean-up that follows may change it.
    const DWORD startError = GetLastError();
    if (startup.lpAttributeList != nullptr)
        DeleteProcThreadAttributeList(startup.lpAttributeList);
    // Only the command holds the writing ends now: their end is its end.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    CloseHandle(null);
    // Set to null so that release() below closes the reading ends only and does not close these
    // three twice.
    outWrite = errWrite = null = nullptr;
    if (!started) {
        release();
        return fail(argv[0] + ": " + windowsErrorText(startError));
    }
    // The main thread's handle is not needed; the process handle is kept for waiting, for the exit
    // code and for ending it.
    CloseHandle(child.hThread);
    m_process = child.hProcess;
    m_out = outRead;
    m_err = errRead;
    return true;
}

bool RemoteCommand::running() const
{
    return m_process != nullptr;
}

// Reads only as much as the pipe holds, so it does not block, and goes on until the pipe is empty.
// Once the pipe has ended m_err is null and further calls do nothing.
void RemoteCommand::takeStderr()
{
    char buffer[4096];
    while (m_err != nullptr) {
        const std::optional<DWORD> available = waiting(m_err);
        if (!available) {
            closeHandle(m_err);
            return;
        }
        if (*available == 0)
            return;
        DWORD got = 0;
        if (!ReadFile(static_cast<HANDLE>(m_err), buffer, std::min<DWORD>(*available, sizeof buffer), &got, nullptr)
            || got == 0) {
            closeHandle(m_err);
            return;
        }
        addStderr(std::string_view(buffer, got));
    }
}

RemoteCommand::Output RemoteCommand::read(std::chrono::milliseconds wait, std::string *bytes)
{
    bytes->clear();
    // A pipe cannot be waited for: it is asked what it holds, a
    // millisecond apart, until the wait is over.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        // Done on each turn: a command stuck on a full stderr pipe would write nothing more to
        // stdout.
        takeStderr();
        // The end was found before, or stop closed the pipe; asking again gives End again.
        if (m_out == nullptr)
            return Output::End;
        const std::optional<DWORD> available = waiting(m_out);
        if (!available)
            break;
        if (*available > 0) {
            bytes->resize(std::min<DWORD>(*available, 64 * 1024));
            DWORD got = 0;
            if (!ReadFile(static_cast<HANDLE>(m_out), bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr)
                || got == 0)
                break;
            bytes->resize(got);
            return Output::Data;
        }
        // Checked after the pipe was asked, so a wait of zero still gets what is there.
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return Output::Nothing;
        Sleep(1);
    }
    bytes->clear();
    // Only the pipe is given up. The process handle stays, so running() is true until waitEnded
    // collects the process.
    closeHandle(m_out);
    takeStderr();
    return Output::End;
}

std::string RemoteCommand::waitEnded(std::chrono::milliseconds wait)
{
    // Collected already, so the phrase is given again; it is empty when no command has run.
    if (m_process == nullptr)
        return m_exit;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        takeStderr();
        // A time-out of 0 only asks whether the process has ended.
        if (WaitForSingleObject(static_cast<HANDLE>(m_process), 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            m_exit = GetExitCodeProcess(static_cast<HANDLE>(m_process), &code) ? exitPhrase(code, m_terminated)
                                                                                 : std::string("ended");
            closeHandle(m_process);
            // The last words before the exit may still be in the pipe, so they are taken before it
            // is closed. Stdout that was not read is dropped.
            takeStderr();
            closeHandle(m_out);
            closeHandle(m_err);
            return m_exit;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Parts of a millisecond are cut off, so 0.9 ms left counts as none. The empty string says
        // that the command still runs.
        if (left.count() <= 0)
            return {};
        // Its stderr is taken on the way, as a POSIX wait does.
        WaitForSingleObject(static_cast<HANDLE>(m_process), static_cast<DWORD>(std::min<long long>(left.count(), 5)));
    }
}

void RemoteCommand::stop()
{
    if (m_process == nullptr) {
        closeHandle(m_out);
        closeHandle(m_err);
        return;
    }
    // As a reader that has had enough: the far side sees its stdout closed
    // and ends its run (capture off, then close); a command that does not
    // end by itself is made to.
    closeHandle(m_out);
    if (waitEnded(std::chrono::milliseconds(300)).empty()) {
        // The flag has to be set before the next waitEnded, which words the end by it.
        if (TerminateProcess(static_cast<HANDLE>(m_process), kTerminated))
            m_terminated = true;
        // Collects the process after the force, so that its handle is closed and m_exit filled.
        waitEnded(std::chrono::milliseconds(300));
    }
    closeHandle(m_err);
}

void RemoteCommand::stopWithoutWaiting()
{
    // Closes stdout, looks once and ends what still runs. The process handle and stderr are kept,
    // so that a later waitEnded or stop can collect them.
    closeHandle(m_out);
    if (m_process != nullptr && waitEnded(std::chrono::milliseconds(0)).empty()
        && TerminateProcess(static_cast<HANDLE>(m_process), kTerminated))
        m_terminated = true;
}

#else

namespace {

std::string signalPhrase(int signal)
{
    // Signals without a name here are told by number, as in "killed by signal 64".
    const char *name = nullptr;
    switch (signal) {
    case SIGKILL: name = "SIGKILL"; break;
    case SIGTERM: name = "SIGTERM"; break;
    case SIGINT: name = "SIGINT"; break;
    case SIGHUP: name = "SIGHUP"; break;
    case SIGPIPE: name = "SIGPIPE"; break;
    case SIGSEGV: name = "SIGSEGV"; break;
    case SIGABRT: name = "SIGABRT"; break;
    default: break;
    }
    return "killed by " + (name != nullptr ? std::string(name) : "signal " + std::to_string(signal));
}

std::string exitPhrase(int status)
{
    // waitpid's status is not the exit code itself and has to be taken apart. ssh, for one, ends
    // with 255 when its own connection fails.
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return signalPhrase(WTERMSIG(status));
    return "ended";
}

// Leaves -1 behind, so a second close does nothing and does not hit a descriptor that has since
// been given that number.
void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

bool RemoteCommand::start(const std::vector<std::string> &argv, std::string *error)
{
    stop();
    m_exit.clear();
    clearStderr();
    if (argv.empty()) {
        if (error != nullptr)
            *error = "the command is empty";
        return false;
    }
    // Starting from -1 lets the clean-up see which were opened when the second pipe fails after
    // the first.
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // With O_CLOEXEC the command gets only the copies made by dup2, which do not carry the flag.
    // Otherwise it would also hold the reading ends and not notice when this side closes them.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        // Kept before the closes, which may change errno.
        const int code = errno;
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                ::close(fd);
        if (error != nullptr)
            *error = std::strerror(code);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Carried out in the child, in the order they were added, before the program is loaded.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The command starts with the signals as a program started from a shell
    // has them: none blocked, SIGPIPE (which this program ignores) default.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the two signal sets above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    // The pointers lead into argv's own strings, which outlast the call; the cast only serves the
    // function's signature.
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // Looks for the program along PATH, and returns the error's number instead of setting errno.
    const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    // After this the writing ends are closed here as well: while this process held one, reading
    // would not come to an end when the command does.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        if (error != nullptr)
            *error = argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    m_pid = pid;
    m_out = out[0];
    // Both reading ends are then made non-blocking, because takeStderr reads until nothing is left
    // and would otherwise hang on a quiet stderr.
    m_err = err[0];
    ::fcntl(m_out, F_SETFL, ::fcntl(m_out, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_err, F_SETFL, ::fcntl(m_err, F_GETFL) | O_NONBLOCK);
    return true;
}

bool RemoteCommand::running() const
{
    return m_pid > 0;
}

void RemoteCommand::takeStderr()
{
    char buffer[4096];
    while (m_err >= 0) {
        const ssize_t got = ::read(m_err, buffer, sizeof buffer);
        if (got > 0) {
            addStderr(std::string_view(buffer, static_cast<std::size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // An end or a real error closes the pipe for good; EAGAIN only means that it is empty for
        // now.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            closeFd(m_err);
        return;
    }
}

RemoteCommand::Output RemoteCommand::read(std::chrono::milliseconds wait, std::string *bytes)
{
    bytes->clear();
    // Already at the end, or closed by stop; stderr may still have something to say.
    if (m_out < 0) {
        takeStderr();
        return Output::End;
    }
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    // stderr stands second so that a count of 1 leaves it out once it is closed. A negative wait
    // becomes 0, as poll would take it for no limit.
    const int ready = ::poll(fds, m_err >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
    if (ready <= 0)
        return Output::Nothing;
    // Any event counts, a hang-up too: takeStderr then closes m_err. Left in the set, a closed
    // pipe would wake each poll at once.
    if (m_err >= 0 && fds[1].revents != 0)
        takeStderr();
    // Only stderr woke the poll, so Nothing may come back before the wait is over.
    if (fds[0].revents == 0)
        return Output::Nothing;
    char buffer[64 * 1024];
    const ssize_t got = ::read(m_out, buffer, sizeof buffer);
    if (got > 0) {
        bytes->assign(buffer, static_cast<std::size_t>(got));
        return Output::Data;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return Output::Nothing;
    // The process itself is still to be collected, so running() stays true until waitEnded has
    // done that.
    closeFd(m_out);
    takeStderr();
    return Output::End;
}

std::string RemoteCommand::waitEnded(std::chrono::milliseconds wait)
{
    if (m_pid <= 0)
        return m_exit;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        takeStderr();
        int status = 0;
        // Gives 0 while the command runs. ECHILD means that there is no such child to collect; its
        // status is then unknown and the phrase is a plain "ended", where waiting on would find
        // nothing.
        const pid_t done = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
        if (done == static_cast<pid_t>(m_pid) || (done < 0 && errno == ECHILD)) {
            m_exit = done < 0 ? std::string("ended") : exitPhrase(status);
            // Cleared as soon as the child is collected: the system may give the number to another
            // process, which a later kill would hit.
            m_pid = 0;
            // What was written just before the exit is still in the pipe and is taken before the
            // pipe is closed.
            takeStderr();
            closeFd(m_out);
            closeFd(m_err);
            return m_exit;
        }
        // Comes after the look at the process, so a wait of zero asks exactly once.
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        // Short steps keep stderr drained, so a command with much to say can finish writing and
        // end.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void RemoteCommand::stop()
{
    if (m_pid <= 0) {
        closeFd(m_out);
        closeFd(m_err);
        return;
    }
    // As a reader that has had enough: the far side sees its stdout closed
    // and ends its run (capture off, then close); a command that does not
    // end by itself is asked to, then made to.
    closeFd(m_out);
    // An empty answer means that the child is not collected yet, so m_pid is still its number when
    // the signal is sent.
    if (waitEnded(std::chrono::milliseconds(300)).empty()) {
        ::kill(static_cast<pid_t>(m_pid), SIGTERM);
        if (waitEnded(std::chrono::milliseconds(300)).empty()) {
            ::kill(static_cast<pid_t>(m_pid), SIGKILL);
            // SIGKILL cannot be caught; this wait collects the child so that it does not stay
            // behind as a zombie.
            waitEnded(std::chrono::milliseconds(100));
        }
    }
    closeFd(m_err);
}

void RemoteCommand::stopWithoutWaiting()
{
    // The same first step as stop, then one look and at most SIGTERM. The pid is kept, so a later
    // waitEnded or stop collects the command.
    closeFd(m_out);
    if (m_pid > 0 && waitEnded(std::chrono::milliseconds(0)).empty())
        ::kill(static_cast<pid_t>(m_pid), SIGTERM);
}

#endif
