#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class OutputQueue;

// Where the lines go: stdout, and the --output file when there is one. Text
// is gathered and handed over once a tick, so a fast board costs one hand-over
// a tick, not one a line. Each output has a thread of its own that writes
// what waits in its queue, so nothing that reads (or does not read) stdout or
// the file holds up the caller: new text that would take a queue past its
// limit is dropped, whole lines, and counted; an empty queue takes a
// hand-over of any length, so that one long read is never lost for its size. A closed stdout (its reader
// gone) is not a failure; any other error on either output is, and is named.
class OutputWriter {
public:
    // Up to this many bytes wait for each output.
    static constexpr std::size_t kDefaultQueueLimit = std::size_t(4) << 20;

    explicit OutputWriter(int stdoutFd = 1, std::size_t queueLimit = kDefaultQueueLimit);
    // Gives up whatever has not been written, without waiting (see finish()).
    ~OutputWriter();
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    // Opens the file for appending; false and a line saying why when it cannot.
    bool openFile(const std::string &path, std::string *error);

    // Text for both outputs, handed over at the next flush.
    void append(std::string_view text);
    // Where new text can be appended in place; the same as append().
    std::string &text() { return m_new; }
    // Once called, the file takes its own text from here (the same lines
    // without the terminal's colours) and text() goes to stdout alone.
    std::string &fileText()
    {
        m_fileSeparate = true;
        return m_newFile;
    }
    // Text not yet handed over, in bytes.
    std::size_t pending() const { return m_new.size() + m_newFile.size(); }

    // Hands the pending text to each output's queue; never waits for a writer.
    void flush();
    // For a run with no board to keep up with (a replay): waits until each
    // output's queue has room for the pending text (or is empty, for text
    // longer than the limit), hands it over, then waits while a queue is more
    // than half full, so that nothing is dropped. A stop signal or the
    // deadline ends a wait.
    void waitForRoom(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    // At the end: hands over what is pending, then waits until both outputs
    // have written everything, at most patience and only until a stop signal
    // comes; what is left then is given up and named in notices().
    void finish(std::chrono::milliseconds patience);
    // The reader of stdout has gone away: nothing more goes there.
    void stdoutReaderGone();

    // Lines for stderr since the last call: how many lines an output dropped,
    // said once it takes text again, and after finish() what was dropped in
    // all and what could not be written.
    std::vector<std::string> takeNotices();
    // From here on those lines go to sink as they arise instead (an empty
    // sink: to takeNotices() again).
    void setNoticeSink(std::function<void(const std::string &)> sink) { m_sink = std::move(sink); }

    // Whether stdout's reader has gone, as flush() found it.
    bool stdoutClosed() const { return m_stdoutClosed; }
    // The first write failure, as a line; empty when there was none. Updated
    // by flush() and finish().
    const std::string &failure() const { return m_failure; }
    // Bytes written to stdout.
    unsigned long long stdoutBytes() const;
    // Lines that stdout, or the file, dropped because its queue was full.
    unsigned long long droppedLines(bool file = false) const;

private:
    void collectState();
    void tellNotices();

    std::shared_ptr<OutputQueue> m_stdout;
    std::shared_ptr<OutputQueue> m_file;
    std::size_t m_queueLimit;
    std::string m_new;
    std::string m_newFile;
    bool m_fileSeparate = false;
    std::string m_failure;
    bool m_stdoutClosed = false;
    std::vector<std::string> m_notices;
    std::function<void(const std::string &)> m_sink;
};

// Status lines for stderr, written as stdout's lines are: a bounded queue
// that a thread of its own writes, so that a stderr nobody reads never holds
// up the caller (the poll's loop, a signal's end). Past the limit new lines
// are dropped and counted; once the queue has room again a warning says how
// many went. Safe to call from any thread.
class StatusWriter {
public:
    static constexpr std::size_t kDefaultQueueLimit = std::size_t(1) << 20;

    explicit StatusWriter(int fd, std::size_t queueLimit = kDefaultQueueLimit);
    ~StatusWriter();
    StatusWriter(const StatusWriter &) = delete;
    StatusWriter &operator=(const StatusWriter &) = delete;

    // Whole lines, line feeds included.
    void write(std::string_view text);
    // Waits until all is written, at most patience and only until a stop
    // signal comes, then writes nothing more.
    void finish(std::chrono::milliseconds patience);
    unsigned long long droppedLines() const;

private:
    std::shared_ptr<OutputQueue> m_queue;
    std::mutex m_mutex;
    bool m_finished = false;
};

// The program's stderr, one writer for the process: "glintwatch-cli: " and
// the line with its control characters as pictures.
void writeStatusLine(std::string_view line);
// The same, as a warning: "glintwatch-cli: warning: ...".
void writeWarningLine(std::string_view line);
// At the end of the run: what waits for stderr is written, for at most
// patience; then stderr takes nothing more.
void finishStatusLines(std::chrono::milliseconds patience);

// finishStatusLines() when it goes out of scope: at the run's end, whatever
// its way out.
struct StatusLinesAtEnd {
    // Under a second in all with the other outputs' own waits.
    static constexpr std::chrono::milliseconds kPatience{300};
    StatusLinesAtEnd() = default;
    StatusLinesAtEnd(const StatusLinesAtEnd &) = delete;
    StatusLinesAtEnd &operator=(const StatusLinesAtEnd &) = delete;
    ~StatusLinesAtEnd() { finishStatusLines(kPatience); }
};
