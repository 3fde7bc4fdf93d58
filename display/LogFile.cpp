/*
 * Lines from the history and from writeLine collect in m_waiting, and writeWaiting offers them to
 * an AppendFile: an accepted offer empties m_waiting, a refused one leaves it for the next try.
 * m_file doubles as the running flag, set by start only after a successful open and reset by
 * close. A file found failed or gone goes through fail, which closes the log before telling the
 * observer, so m_file may be null after any writeWaiting.
 */
#include "display/LogFile.h"

#include "display/LogLine.h"

LogFile::~LogFile()
{
    // Without an observer stop still writes and closes but calls nobody, so one destroyed before
    // the log is not reached.
    m_observer = nullptr;
    stop();
}

bool LogFile::start(const std::string &path, std::string *error)
{
    // Stopped before the open, so a start that fails leaves no log running, not even the earlier
    // one.
    stop();
    // Binary: the lines end in a line feed on every system, as the headless
    // viewer writes them.
    auto file = std::make_unique<AppendFile>(kWaitingLimit);
    std::string why;
    const AppendFile::OpenResult opened = file->open(path, &why);
    if (opened != AppendFile::OpenResult::Opened) {
        if (error != nullptr)
            *error = opened == AppendFile::OpenResult::Busy
                ? "The log file " + path + " is in use: " + why + "; nothing is logged to it."
                : "The log file " + path + " could not be opened: " + why + ".";
        return false;
    }
    m_file = std::move(file);
    m_path = path;
    m_waiting.clear();
    m_dropped = 0;
    m_droppedTotal = 0;
    m_history.subscribe(this);
    return true;
}

void LogFile::stop()
{
    if (m_file == nullptr)
        return;
    // false means that fail has closed the log and told the observer already; m_file is null then.
    if (!writeWaiting())
        return;
    // The rest goes out while the close waits for it, a little; what the
    // file did not take by then is said.
    if (m_dropped > 0)
        m_waiting += droppedNote();
    const bool written = m_file->close(m_waiting);
    m_waiting.clear();
    // Both are read before close() destroys the AppendFile they come from.
    const std::uint64_t unwritten = m_file->unwrittenBytes();
    const std::string failure = m_file->error();
    close();
    if (m_observer == nullptr)
        return;
    if (!failure.empty())
        m_observer->logFailed("Logging stopped: the log file " + m_path + " could not be written: " + failure + ".");
    else if (!written || unwritten > 0)
        m_observer->logFailed("Logging stopped: the log file " + m_path + " did not take the last "
                              + std::to_string(unwritten) + " bytes in time; they were dropped.");
}

bool LogFile::flush()
{
    return m_file != nullptr && writeWaiting();
}

bool LogFile::waitWritten(std::chrono::milliseconds wait)
{
    return m_file != nullptr && m_file->waitWritten(wait);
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
    // The limit is tested before the line is added, so a line may carry m_waiting past it. When
    // full, a hand-over is tried first. After a drop no history line is added until an offer is
    // accepted, so the note at the end of m_waiting stands where the lines were lost.
    if (m_waiting.size() >= kWaitingLimit && (!writeWaiting() || m_waiting.size() >= kWaitingLimit)) {
        if (m_file == nullptr)
            return;
        ++m_dropped;
        ++m_droppedTotal;
        m_droppedTime = entry.time;
        return;
    }
    m_waiting += formatLogLine(entry.time, entry.text);
    m_waiting += '\n';
    if (m_waiting.size() >= kBufferLimit)
        writeWaiting();
}

// Returns true also when the offer was refused and the text kept: the result says only whether the
// log still runs.
bool LogFile::writeWaiting()
{
    // Checked before the test for empty, so that a flush with nothing to write still notices a
    // lost file.
    if (!m_file->stillNamed()) {
        fail("Logging stopped: the log file " + m_path + " is no longer there.");
        return false;
    }
    if (m_file->failed()) {
        fail("Logging stopped: the log file " + m_path + " could not be written: " + m_file->error() + ".");
        return false;
    }
    if (m_waiting.empty() && m_dropped == 0)
        return true;
    if (m_dropped > 0) {
        // The lines lost are said where they were, once the file takes more.
        if (m_file->offer(m_waiting + droppedNote())) {
            m_waiting.clear();
            m_dropped = 0;
        }
        return true;
    }
    // Kept waiting when the thread's queue has no room for it.
    if (m_file->offer(m_waiting))
        m_waiting.clear();
    return true;
}

std::string LogFile::droppedNote() const
{
    return formatLogLine(m_droppedTime, std::to_string(m_dropped) + " lines were lost here: the log file could not keep up")
        + "\n";
}

void LogFile::fail(const std::string &message)
{
    m_waiting.clear();
    if (m_file != nullptr)
        m_file->close({}, std::chrono::milliseconds(0));
    close();
    if (m_observer != nullptr)
        m_observer->logFailed(message);
}

void LogFile::close()
{
    m_history.unsubscribe(this);
    m_file.reset();
    m_waiting.clear();
}
