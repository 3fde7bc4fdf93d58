#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OutputQueue;

// Where the lines go: stdout, and the --output file when there is one. Text
// is gathered and handed over once a tick, so a fast board costs one hand-over
// a tick, not one a line. Each output has a thread of its own that writes
// what waits in its queue, so nothing that reads (or does not read) stdout or
// the file holds up the caller: a queue that holds more than its limit drops
// the new text, whole lines, and counts them. A closed stdout (its reader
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
    // For a run with no board to keep up with (a replay): hands the pending
    // text over, then waits while an output's queue is more than half full,
    // so that nothing is dropped. A stop signal or the deadline ends the wait.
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

    std::shared_ptr<OutputQueue> m_stdout;
    std::shared_ptr<OutputQueue> m_file;
    std::size_t m_queueLimit;
    std::string m_new;
    std::string m_newFile;
    bool m_fileSeparate = false;
    std::string m_failure;
    bool m_stdoutClosed = false;
    std::vector<std::string> m_notices;
};
