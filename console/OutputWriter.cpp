#include "console/OutputWriter.h"

#include "console/SystemIo.h"
#include "display/ControlPictures.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Text handed over tick by tick is joined into pieces of up to this size.
constexpr std::size_t kPieceSize = 64 * 1024;

unsigned long long lineCount(std::string_view text)
{
    return static_cast<unsigned long long>(std::count(text.begin(), text.end(), '\n'));
}

std::string lines(unsigned long long n)
{
    return std::to_string(n) + (n == 1 ? " line" : " lines");
}

} // namespace

// One output: a queue of text and the thread that writes it. The thread
// holds the queue too, so a thread that cannot be ended in time is left
// behind with what it uses.
class OutputQueue : public std::enable_shared_from_this<OutputQueue> {
public:
    enum class State { Open, Closed, Failed };

    OutputQueue(int fd, bool ownsFd, std::string name, std::size_t limit)
        : m_fd(fd), m_ownsFd(ownsFd), m_name(std::move(name)), m_limit(limit)
    {
    }
    ~OutputQueue()
    {
        if (m_ownsFd)
            closeFile(m_fd);
    }

    const std::string &name() const { return m_name; }

    void start()
    {
        m_thread = std::thread([self = shared_from_this()] { self->run(); });
    }

    // The caller's side. False when the text was dropped.
    bool push(std::string_view text)
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::Open || m_closing || text.empty())
            return true;
        // A hand-over larger than the limit still goes to an empty queue:
        // one read's text, however long, is never dropped for its size alone.
        if (m_pending > 0 && m_pending + text.size() > m_limit) {
            m_droppedLines += lineCount(text);
            m_droppedBytes += text.size();
            m_unreported += lineCount(text);
            return false;
        }
        if (m_pieces.empty() || m_pieces.back().size() + text.size() > kPieceSize)
            m_pieces.emplace_back();
        m_pieces.back() += text;
        m_pending += text.size();
        m_wake.notify_one();
        return true;
    }

    // Drops what waits and writes nothing more.
    void close(State state)
    {
        std::lock_guard lock(m_mutex);
        if (m_state == State::Open)
            m_state = state;
        m_pieces.clear();
        m_pending = m_current.size() - m_currentDone;
        m_stop = true;
        m_wake.notify_one();
    }

    State state(int *error) const
    {
        std::lock_guard lock(m_mutex);
        *error = m_error;
        return m_state;
    }

    // "N lines dropped" once the queue has room again, nothing otherwise.
    std::string takeRecoveryNotice(std::string_view what = {})
    {
        std::lock_guard lock(m_mutex);
        if (m_unreported == 0 || m_pending > m_limit / 2)
            return {};
        const std::string notice = lines(m_unreported) + std::string(what) + " dropped from " + m_name
            + ": it did not take them in time";
        m_unreported = 0;
        return notice;
    }

    // Waits until everything is written or the output has failed, or until the deadline
    // or a stop signal after signalsBefore.
    void drain(Clock::time_point deadline, unsigned long signalsBefore)
    {
        std::unique_lock lock(m_mutex);
        m_closing = true;
        m_wake.notify_one();
        while (m_pending > 0 && m_state == State::Open && Clock::now() < deadline
               && stopSignalCount() == signalsBefore)
            m_idle.wait_for(lock, std::chrono::milliseconds(10));
    }

    // Waits until no more than bytes wait, the output has closed or failed,
    // or a stop signal comes.
    void waitBelow(std::size_t bytes, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        const unsigned long signalsBefore = stopSignalCount();
        while (m_pending > bytes && m_state == State::Open && stopSignalCount() == signalsBefore
               && Clock::now() < deadline)
            m_idle.wait_for(lock, std::chrono::milliseconds(10));
    }

    // Ends the thread: at once when it is idle, else it is asked to give up
    // its write; after patience it is left behind. Returns the lines and
    // bytes it had not written.
    std::pair<unsigned long long, unsigned long long> stop(std::chrono::milliseconds patience)
    {
        const Clock::time_point deadline = Clock::now() + patience;
        std::unique_lock lock(m_mutex);
        m_stop = true;
        m_wake.notify_one();
        while (m_running && Clock::now() < deadline) {
            if (m_started)
                interruptWriterThread(m_threadId);
            m_idle.wait_for(lock, std::chrono::milliseconds(10));
        }
        const bool ended = !m_running;
        // What was dropped is told in all from here on.
        m_unreported = 0;
        unsigned long long lines = 0;
        if (m_state == State::Open) {
            lines = lineCount(std::string_view(m_current).substr(std::min(m_currentDone, m_current.size())));
            for (const std::string &piece : m_pieces)
                lines += lineCount(piece);
        }
        const unsigned long long bytes = m_state == State::Open ? m_pending : 0;
        lock.unlock();
        if (m_thread.joinable()) {
            if (ended)
                m_thread.join();
            else
                m_thread.detach();
        }
        return {lines, bytes};
    }

    unsigned long long written() const { return m_written.load(); }
    unsigned long long droppedLines() const
    {
        std::lock_guard lock(m_mutex);
        return m_droppedLines;
    }

private:
    void run()
    {
        {
            std::lock_guard lock(m_mutex);
            m_threadId = beginWriterThread();
            m_started = true;
        }
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || !m_pieces.empty() || (m_closing && m_pending == 0); });
            if (m_stop || m_pieces.empty())
                break;
            m_current = std::move(m_pieces.front());
            m_pieces.pop_front();
            m_currentDone = 0;
            while (m_currentDone < m_current.size() && !m_stop) {
                const std::string_view rest = std::string_view(m_current).substr(m_currentDone);
                lock.unlock();
                std::size_t n = 0;
                int error = 0;
                const WriteResult result = writeSome(m_fd, rest, &n, &error);
                m_written += n;
                lock.lock();
                m_currentDone += n;
                m_pending -= std::min(m_pending, n);
                if (result == WriteResult::Closed || result == WriteResult::Failed) {
                    if (m_state == State::Open) {
                        m_state = result == WriteResult::Closed ? State::Closed : State::Failed;
                        m_error = error;
                    }
                    m_pieces.clear();
                    m_pending = 0;
                    m_stop = true;
                }
            }
            if (m_stop)
                break;
            m_current.clear();
            m_currentDone = 0;
            m_idle.notify_all();
        }
        endWriterThread(m_threadId);
        m_running = false;
        m_idle.notify_all();
    }

    const int m_fd;
    const bool m_ownsFd;
    const std::string m_name;
    const std::size_t m_limit;
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake; // the writer: text, or the end
    std::condition_variable m_idle; // the caller: progress, or the end
    std::deque<std::string> m_pieces;
    std::string m_current; // written by the thread; changed only under the lock
    std::size_t m_currentDone = 0;
    std::size_t m_pending = 0; // bytes not yet written, m_current's rest included
    State m_state = State::Open;
    int m_error = 0;
    bool m_closing = false; // no more text comes: the thread ends once all is written
    bool m_stop = false;    // the thread ends at once
    bool m_running = true;
    bool m_started = false;
    std::uintptr_t m_threadId = 0;
    unsigned long long m_droppedLines = 0;
    unsigned long long m_droppedBytes = 0;
    unsigned long long m_unreported = 0;
    std::atomic<unsigned long long> m_written{0};
};

OutputWriter::OutputWriter(int stdoutFd, std::size_t queueLimit)
    : m_stdout(std::make_shared<OutputQueue>(stdoutFd, false, "stdout", queueLimit)), m_queueLimit(queueLimit)
{
    m_stdout->start();
}

OutputWriter::~OutputWriter()
{
    for (const auto &queue : {m_stdout, m_file}) {
        if (queue)
            queue->stop(std::chrono::milliseconds(100));
    }
}

bool OutputWriter::openFile(const std::string &path, std::string *error)
{
    int e = 0;
    const int fd = openForAppend(path, &e);
    if (fd < 0) {
        *error = "cannot open " + path + " for appending: " + errorText(e);
        return false;
    }
    m_file = std::make_shared<OutputQueue>(fd, true, path, m_queueLimit);
    m_file->start();
    return true;
}

void OutputWriter::append(std::string_view text)
{
    m_new += text;
}

void OutputWriter::stdoutReaderGone()
{
    m_stdout->close(OutputQueue::State::Closed);
    m_stdoutClosed = true;
}


unsigned long long OutputWriter::stdoutBytes() const
{
    return m_stdout->written();
}

unsigned long long OutputWriter::droppedLines(bool file) const
{
    const auto &queue = file ? m_file : m_stdout;
    return queue ? queue->droppedLines() : 0;
}

void OutputWriter::flush()
{
    if (!m_new.empty()) {
        m_stdout->push(m_new);
        if (m_file && !m_fileSeparate)
            m_file->push(m_new);
        m_new.clear();
    }
    if (!m_newFile.empty()) {
        if (m_file)
            m_file->push(m_newFile);
        m_newFile.clear();
    }
    collectState();
    tellNotices();
}

void OutputWriter::collectState()
{
    for (const auto &queue : {m_stdout, m_file}) {
        if (!queue)
            continue;
        int error = 0;
        const OutputQueue::State state = queue->state(&error);
        if (queue == m_stdout && state == OutputQueue::State::Closed)
            m_stdoutClosed = true;
        if (state == OutputQueue::State::Failed && m_failure.empty())
            m_failure = "cannot write to " + queue->name() + ": " + errorText(error);
        if (std::string notice = queue->takeRecoveryNotice(); !notice.empty())
            m_notices.push_back(std::move(notice));
    }
}

void OutputWriter::finish(std::chrono::milliseconds patience)
{
    flush();
    const Clock::time_point deadline = Clock::now() + patience;
    const unsigned long signalsBefore = stopSignalCount();
    for (const auto &queue : {m_stdout, m_file}) {
        if (queue)
            queue->drain(deadline, signalsBefore);
    }
    collectState();
    for (const auto &queue : {m_stdout, m_file}) {
        if (!queue)
            continue;
        const auto [lost, bytes] = queue->stop(std::chrono::milliseconds(150));
        if (const unsigned long long dropped = queue->droppedLines())
            m_notices.push_back("in all " + lines(dropped) + " dropped from " + queue->name()
                                + ": it did not take them in time");
        if (bytes > 0)
            m_notices.push_back("could not write the last " + lines(lost) + " (" + std::to_string(bytes) + " bytes) to "
                                + queue->name() + ": it took nothing more");
    }
    collectState();
    tellNotices();
}

void OutputWriter::waitForRoom(std::chrono::steady_clock::time_point deadline)
{
    // Room for what is handed over first: a queue takes text that does not
    // fit only when it is empty.
    const std::size_t toStdout = m_new.size();
    const std::size_t toFile = m_fileSeparate ? m_newFile.size() : m_new.size();
    for (const auto &[queue, size] : {std::pair{m_stdout, toStdout}, std::pair{m_file, toFile}}) {
        if (queue && size > 0)
            queue->waitBelow(size >= m_queueLimit ? 0 : m_queueLimit - size, deadline);
    }
    flush();
    for (const auto &queue : {m_stdout, m_file}) {
        if (queue)
            queue->waitBelow(m_queueLimit / 2, deadline);
    }
}

std::vector<std::string> OutputWriter::takeNotices()
{
    std::vector<std::string> notices;
    notices.swap(m_notices);
    return notices;
}

void OutputWriter::tellNotices()
{
    if (!m_sink)
        return;
    // The sink may hand text over again, which comes back here.
    std::vector<std::string> notices;
    notices.swap(m_notices);
    for (const std::string &notice : notices)
        m_sink(notice);
}

StatusWriter::StatusWriter(int fd, std::size_t queueLimit)
    : m_queue(std::make_shared<OutputQueue>(fd, false, "stderr", queueLimit))
{
    m_queue->start();
}

StatusWriter::~StatusWriter()
{
    m_queue->stop(std::chrono::milliseconds(100));
}

void StatusWriter::write(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return;
    // What was dropped is said first, once there is room to say it.
    if (const std::string notice = m_queue->takeRecoveryNotice(" of status"); !notice.empty())
        m_queue->push("glintwatch-cli: warning: " + notice + "\n");
    m_queue->push(text);
}

void StatusWriter::finish(std::chrono::milliseconds patience)
{
    std::lock_guard lock(m_mutex);
    if (m_finished)
        return;
    if (const std::string notice = m_queue->takeRecoveryNotice(" of status"); !notice.empty())
        m_queue->push("glintwatch-cli: warning: " + notice + "\n");
    m_queue->drain(Clock::now() + patience, stopSignalCount());
    m_queue->stop(std::chrono::milliseconds(50));
    m_finished = true;
}

unsigned long long StatusWriter::droppedLines() const
{
    return m_queue->droppedLines();
}

namespace {

StatusWriter &processStderr()
{
    // Made at the first status line and never destroyed: a thread that
    // outlives the run (the journal's) may still have a line to say.
    static StatusWriter *writer = new StatusWriter(2, StatusWriter::kDefaultQueueLimit);
    return *writer;
}

std::atomic<bool> g_stderrUsed{false};

} // namespace

void writeStatusLine(std::string_view line)
{
    g_stderrUsed = true;
    processStderr().write("glintwatch-cli: " + controlPictures(line) + "\n");
}

void writeWarningLine(std::string_view line)
{
    writeStatusLine("warning: " + std::string(line));
}

void finishStatusLines(std::chrono::milliseconds patience)
{
    if (g_stderrUsed)
        processStderr().finish(patience);
}
