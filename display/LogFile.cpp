#include "display/LogFile.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <filesystem>
#else
#include <sys/stat.h>
#endif

namespace {
std::string reason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}
} // namespace

LogFile::~LogFile()
{
    m_observer = nullptr;
    stop();
}

bool LogFile::start(const std::string &path, std::string *error)
{
    stop();
    errno = 0;
    // Binary: the lines end in a line feed on every system, as the headless
    // viewer writes them.
    std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        if (error != nullptr)
            *error = "The log file " + path + " could not be opened: " + reason(errno) + ".";
        return false;
    }
    // The lines wait in m_waiting; a write goes straight to the system, so
    // its failure shows at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    m_file = file;
    m_path = path;
    m_waiting.clear();
    m_history.subscribe(this);
    return true;
}

void LogFile::stop()
{
    if (m_file == nullptr)
        return;
    if (writeWaiting())
        close();
}

bool LogFile::flush()
{
    return m_file != nullptr && writeWaiting();
}

void LogFile::writeLine(RecordTime time, std::string_view text)
{
    if (m_file == nullptr)
        return;
    m_waiting += formatLogLine(time, text);
    m_waiting += '\n';
    if (m_waiting.size() >= kBufferLimit)
        writeWaiting();
}

void LogFile::historyAppended(std::uint64_t, const HistoryEntry &entry)
{
    m_waiting += formatLogLine(entry.time, entry.text);
    m_waiting += '\n';
    if (m_waiting.size() >= kBufferLimit)
        writeWaiting();
}

bool LogFile::writeWaiting()
{
    if (!stillThere()) {
        fail("Logging stopped: the log file " + m_path + " is no longer there.");
        return false;
    }
    if (m_waiting.empty())
        return true;
    errno = 0;
    const std::size_t written = std::fwrite(m_waiting.data(), 1, m_waiting.size(), m_file);
    if (written != m_waiting.size() || std::fflush(m_file) != 0) {
        fail("Logging stopped: the log file " + m_path + " could not be written: " + reason(errno) + ".");
        return false;
    }
    m_waiting.clear();
    return true;
}

// The file still has its name: it was not deleted, nor replaced by another
// of the same name.
bool LogFile::stillThere() const
{
#if defined(_WIN32)
    // An open file cannot be deleted here unless it was opened for that.
    std::error_code error;
    return std::filesystem::exists(m_path, error);
#else
    struct stat named {};
    struct stat open {};
    if (::stat(m_path.c_str(), &named) != 0 || ::fstat(fileno(m_file), &open) != 0)
        return false;
    return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
#endif
}

void LogFile::fail(const std::string &message)
{
    m_waiting.clear();
    close();
    if (m_observer != nullptr)
        m_observer->logFailed(message);
}

void LogFile::close()
{
    m_history.unsubscribe(this);
    std::fclose(m_file);
    m_file = nullptr;
    m_waiting.clear();
}
