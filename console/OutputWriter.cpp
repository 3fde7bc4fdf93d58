#include "console/OutputWriter.h"

#include "console/SystemIo.h"

OutputWriter::~OutputWriter()
{
    closeFile(m_fileFd);
}

bool OutputWriter::openFile(const std::string &path, std::string *error)
{
    int e = 0;
    m_fileFd = openForAppend(path, &e);
    if (m_fileFd < 0) {
        *error = "cannot open " + path + " for appending: " + errorText(e);
        return false;
    }
    m_path = path;
    return true;
}

void OutputWriter::append(std::string_view text)
{
    m_new += text;
}

void OutputWriter::stdoutReaderGone()
{
    m_stdoutClosed = true;
    m_stdoutPending.clear();
}

void OutputWriter::flush(unsigned long signalsBefore)
{
    if (!m_new.empty()) {
        if (!m_stdoutClosed && !m_stdoutFailed)
            m_stdoutPending += m_new;
        if (m_fileFd >= 0 && !m_fileFailed)
            m_filePending += m_new;
        m_new.clear();
    }

    if (!m_stdoutPending.empty()) {
        std::size_t written = 0;
        int error = 0;
        const WriteResult result = writeAll(m_stdoutFd, m_stdoutPending, &written, &error, signalsBefore);
        m_stdoutBytes += written;
        m_stdoutPending.erase(0, written);
        if (result == WriteResult::Closed) {
            stdoutReaderGone();
        } else if (result == WriteResult::Failed) {
            m_stdoutFailed = true;
            m_stdoutPending.clear();
            if (m_failure.empty())
                m_failure = "cannot write to stdout: " + errorText(error);
        }
    }

    if (!m_filePending.empty()) {
        std::size_t written = 0;
        int error = 0;
        const WriteResult result = writeAll(m_fileFd, m_filePending, &written, &error, signalsBefore);
        m_filePending.erase(0, written);
        if (result == WriteResult::Closed || result == WriteResult::Failed) {
            m_fileFailed = true;
            m_filePending.clear();
            if (m_failure.empty())
                m_failure = "cannot write to " + m_path + ": " + errorText(error);
        }
    }
}
