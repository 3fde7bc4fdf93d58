#pragma once

#include <string>
#include <string_view>

// Where the lines go: stdout, and the --output file when there is one. Text
// is gathered and sent once a tick, so a fast board costs one write a tick,
// not one a line. A closed stdout (its reader gone) is not a failure; any
// other error on either output is, and is named.
class OutputWriter {
public:
    explicit OutputWriter(int stdoutFd = 1) : m_stdoutFd(stdoutFd) {}
    ~OutputWriter();
    OutputWriter(const OutputWriter &) = delete;
    OutputWriter &operator=(const OutputWriter &) = delete;

    // Opens the file for appending; false and a line saying why when it cannot.
    bool openFile(const std::string &path, std::string *error);

    // Text for both outputs, sent at the next flush.
    void append(std::string_view text);
    // Where new text can be appended in place; the same as append().
    std::string &text() { return m_new; }

    // Sends what is pending. A stop signal that comes while a write waits
    // (after signalsBefore, see stopSignalCount()) leaves the rest pending.
    void flush(unsigned long signalsBefore);
    // The reader of stdout has gone away: nothing more goes there.
    void stdoutReaderGone();

    bool stdoutClosed() const { return m_stdoutClosed; }
    // The first write failure, as a line; empty when there was none.
    const std::string &failure() const { return m_failure; }
    // Bytes written to stdout.
    unsigned long long stdoutBytes() const { return m_stdoutBytes; }

private:
    int m_stdoutFd;
    bool m_stdoutClosed = false;
    bool m_stdoutFailed = false;
    std::string m_stdoutPending;

    int m_fileFd = -1;
    std::string m_path;
    bool m_fileFailed = false;
    std::string m_filePending;

    std::string m_new;
    std::string m_failure;
    unsigned long long m_stdoutBytes = 0;
};
