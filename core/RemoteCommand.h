#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The words of a command as a POSIX shell splits them: blanks separate,
// 'single quotes' keep everything, "double quotes" keep everything but a
// backslash before \ " $ ` or a line feed, a backslash outside quotes keeps
// the next character. Nothing is expanded: no variables, globs, tildes or
// substitutions. nullopt and a sentence in *error for an unfinished quote or
// a backslash at the end.
std::optional<std::vector<std::string>> splitCommandWords(std::string_view text, std::string *error);

// Which board the far side opens, and how: glintwatch-cli's selection
// options, given on to the far side's glintwatch-cli.
struct RemoteSelection {
    std::string deviceName = "Vantorix";
    std::optional<int> instance;
    std::optional<std::string> serial;
    int maxDataItem = 4; // 0 (8 bytes) .. 4 (max)
    bool noWait = false;
};

// What a viewer of a board elsewhere runs: COMMAND's words (split as above),
// the far side's program (glintwatch-cli when empty), --record - -q and the
// selection's options. An empty list and a sentence in *error when COMMAND
// cannot be split or is empty.
std::vector<std::string> remoteCommandLine(std::string_view command, const std::string &remoteCli,
                                           const RemoteSelection &selection, std::string *error);

// A command run without a shell, its output read back through pipes: what
// glintwatch-cli --remote runs to reach a board elsewhere. Its standard
// input is the null device; its stdout is the stream; its stderr is kept,
// its last lines and no more (kStderrLines lines of at most kStderrLineBytes
// bytes).
class RemoteCommand {
public:
    static constexpr std::size_t kStderrLines = 8;
    static constexpr std::size_t kStderrLineBytes = 400;

    RemoteCommand() = default;
    ~RemoteCommand(); // stop()
    RemoteCommand(const RemoteCommand &) = delete;
    RemoteCommand &operator=(const RemoteCommand &) = delete;

    // Starts argv[0] (looked for on PATH; on Windows as CreateProcessW looks
    // for a program, its words quoted for the C runtime) with argv. false
    // and a sentence in *error when it cannot be started.
    bool start(const std::vector<std::string> &argv, std::string *error);
    bool running() const;

    enum class Output { Data, Nothing, End };
    // Waits at most wait for its stdout, taking stderr on the way: Data with
    // the bytes in *bytes (replaced), End once stdout has closed.
    Output read(std::chrono::milliseconds wait, std::string *bytes);

    // After End: waits at most wait for the command to end; its exit as a
    // phrase ("exit status 255", "killed by SIGKILL"; on Windows
    // "terminated" when stop() had to), empty while it runs.
    std::string waitEnded(std::chrono::milliseconds wait);

    // Ends it as a closed stdout ends a run: its stdout closed first, then,
    // if it has not ended within a little, SIGTERM, then SIGKILL (Windows
    // has no asking: TerminateProcess after 300 ms). Waits under a second
    // in all.
    void stop();
    // The same without waiting, for a loop that must never wait: its stdout
    // closed and, while it runs, SIGTERM (Windows: TerminateProcess) at
    // once; it is collected by the next waitEnded(), start() or stop().
    void stopWithoutWaiting();

    // The last lines it wrote on stderr, oldest first (an unfinished last
    // line too).
    std::vector<std::string> stderrLines() const;
    void clearStderr();

private:
    void takeStderr();
    void addStderr(std::string_view bytes);

#if defined(_WIN32)
    // HANDLEs: the process, and the reading ends of its stdout and stderr.
    void *m_process = nullptr;
    void *m_out = nullptr;
    void *m_err = nullptr;
    bool m_terminated = false;
#else
    long m_pid = 0;
    int m_out = -1;
    int m_err = -1;
#endif
    std::vector<std::string> m_lines;
    std::string m_partial;
    std::string m_exit;
};
