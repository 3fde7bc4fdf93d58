/*
 * Feeds a session from a recording stream made elsewhere, which comes either from a spawned
 * command's stdout or from a descriptor got from a board's owner. The caller's loop calls
 * connectWhenDue to start the link and pump to read it; the bytes go to m_stream, m_board makes
 * records of them, and take hands these to the session. A failed start and an ended stream meet in
 * disconnected, which plans the next start. Stream and board are made anew for each start, so half
 * a record of one run is not joined to the next. shutdown stops the link before it tells the
 * session of the end.
 */
#include "core/RemoteBoard.h"

#include "core/RecordedBoard.h"
#include "core/RemoteCommand.h"
#include "core/Session.h"
#include "core/WatchOffer.h"
#include "device/AppState.h"
#include "record/StreamRecords.h"

#include <algorithm>

#if defined(_WIN32)
#include "device/Utf16.h"

#include <io.h>
#else
#include <cerrno>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using Clock = RemoteBoard::Clock;

// The words of a command as a user would type them again.
std::string joinedWords(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words) {
        if (!text.empty())
            text += ' ';
        // An empty word needs quotes as well, or it would vanish from the text.
        const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        // A shell knows no escapes inside single quotes, so a quote in the word ends the quoting,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (const char c : word)
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

// Forwards to a RemoteCommand and words its messages. The argv is kept, as each start runs the
// same words again.
class CommandLink final : public BoardLink {
public:
    explicit CommandLink(std::vector<std::string> argv) : m_argv(std::move(argv)), m_text(joinedWords(m_argv)) {}

    bool start(std::string *error) override { return m_command.start(m_argv, error); }
    bool running() const override { return m_command.running(); }
    Output read(std::chrono::milliseconds wait, std::string *bytes) override
    {
        // The two Output enums are different types, so they are matched case by case; End leaves
        // the switch for the last return.
        switch (m_command.read(wait, bytes)) {
        case RemoteCommand::Output::Data:
            return Output::Data;
        case RemoteCommand::Output::Nothing:
            return Output::Nothing;
        case RemoteCommand::Output::End:
            break;
        }
        return Output::End;
    }
    std::string waitEnded(std::chrono::milliseconds wait) override { return m_command.waitEnded(wait); }
    void stop() override { m_command.stop(); }
    void stopWithoutWaiting() override { m_command.stopWithoutWaiting(); }
    std::vector<std::string> said() const override
    {
        std::vector<std::string> lines = m_command.stderrLines();
        for (std::string &line : lines)
            line.insert(0, "remote: ");
        return lines;
    }
    void forgetSaid() override { m_command.clearStderr(); }

    // Needs at least one word. RemoteBoard asks for this name before it starts the link, so before
    // an empty argv would be refused.
    std::string streamName() const override { return "the output of " + m_argv.front(); }
    std::string startText(bool again) const override { return (again ? "running again: " : "running: ") + m_text; }
    std::string endText(const std::string &how) const override
    {
        return "the remote command ended (" + (how.empty() ? std::string("ended") : how) + ")";
    }
    std::string failText(const std::string &error) const override
    {
        return "the remote command cannot be run: " + error;
    }
    std::string againText() const override { return "running it again"; }

private:
    // Declared before m_text, which is built from it: members are initialised in the order of
    // their declaration.
    const std::vector<std::string> m_argv;
    const std::string m_text;
    RemoteCommand m_command;
};

// Holds one descriptor, with -1 for none, and that alone decides running(). Once read finds the
// end it closes the descriptor itself, so the link counts as stopped without a call of stop.
class WatchLink final : public BoardLink {
public:
    explicit WatchLink(std::string serial) : m_serial(std::move(serial)) {}
    ~WatchLink() override { stop(); }
    bool watching() const override { return true; }

    bool start(std::string *error) override
    {
        // Closes what an earlier connection left, since the descriptor is overwritten next.
        stop();
        m_fd = WatchOffer::connectTo(m_serial, error);
        return m_fd >= 0;
    }
    bool running() const override { return m_fd >= 0; }
#if defined(_WIN32)
    Output read(std::chrono::milliseconds wait, std::string *bytes) override
    {
        bytes->clear();
        if (m_fd < 0)
            return Output::End;
        // A pipe is asked what it holds, so that the wait stays bounded.
        const HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(m_fd));
        const auto deadline = Clock::now() + wait;
        for (;;) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
                break; // the owner closed its end, and nothing is left
            if (available > 0) {
                // No more than the pipe holds is asked for, so ReadFile has no reason to block,
                // and at most 64 KiB is taken in one call.
                bytes->resize(std::min<DWORD>(available, 64 * 1024));
                DWORD got = 0;
                if (!ReadFile(pipe, bytes->data(), static_cast<DWORD>(bytes->size()), &got, nullptr) || got == 0)
                    break;
                bytes->resize(got);
                return Output::Data;
            }
            // Checked after the look at the pipe, so that a wait of zero still takes what is
            // there.
            if (Clock::now() >= deadline)
                return Output::Nothing;
            Sleep(1);
        }
        // The buffer may have been sized for a read that failed; End carries no bytes.
        bytes->clear();
        stop();
        return Output::End;
    }
    void stop() override
    {
        if (m_fd >= 0)
            _close(m_fd);
        m_fd = -1;
    }
#else
    Output read(std::chrono::milliseconds wait, std::string *bytes) override
    {
        bytes->clear();
        if (m_fd < 0)
            return Output::End;
        pollfd p{m_fd, POLLIN, 0};
        // poll waits without end on a negative time-out and takes an int: a wait below zero
        // becomes 0, one too long INT_MAX.
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait.count(), 0, INT_MAX)));
        // A poll that timed out and one that failed, as when a signal interrupts it, both count as
        // nothing yet; the next call asks again.
        if (ready <= 0)
            return Output::Nothing;
        bytes->resize(64 * 1024);
        const ssize_t got = ::read(m_fd, bytes->data(), bytes->size());
        if (got > 0) {
            bytes->resize(static_cast<std::size_t>(got));
            return Output::Data;
        }
        bytes->clear();
        // An interrupted read, or one that finds no data after all, is not the end: the descriptor
        // stays open. A read of 0 bytes is the other side's close.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return Output::Nothing;
        stop();
        return Output::End;
    }
    void stop() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
#endif
    // A watched stream has no exit status. The empty answer sends disconnected on to stop, which
    // does nothing when read has already closed the descriptor.
    std::string waitEnded(std::chrono::milliseconds) override { return {}; }

    std::string streamName() const override { return "the stream of " + m_serial + "'s owner"; }
    std::string startText(bool again) const override
    {
        return (again ? "watching again: " : "watching: ") + m_serial;
    }
    std::string endText(const std::string &) const override { return "the owner of " + m_serial + " ended"; }
    std::string failText(const std::string &error) const override
    {
        return "the board " + m_serial + " cannot be watched: " + error;
    }
    std::string againText() const override { return "watching again"; }

private:
    const std::string m_serial;
    int m_fd = -1;
};

std::string secondsText(Clock::duration d)
{
    // Cut to tenths, not rounded: 1,180 ms are 11 tenths and read "1.1 s", 562 ms read "0.5 s".
    const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

} // namespace

std::unique_ptr<BoardLink> commandLink(std::vector<std::string> argv)
{
    return std::make_unique<CommandLink>(std::move(argv));
}

std::unique_ptr<BoardLink> watchLink(std::string serial)
{
    return std::make_unique<WatchLink>(std::move(serial));
}

// The next start is due from the moment of construction, so the first connectWhenDue does not
// wait.
RemoteBoard::RemoteBoard(Session &session, std::unique_ptr<BoardLink> link, Hooks hooks, bool again)
    : m_session(session), m_link(std::move(link)), m_hooks(std::move(hooks)), m_again(again),
      m_nextStart(Clock::now())
{
}

// Defined here because the header only declares StreamRecords and RecordedBoard, and a unique_ptr
// needs the whole type to delete it.
RemoteBoard::~RemoteBoard() = default;

bool RemoteBoard::running() const
{
    return m_link->running();
}

void RemoteBoard::connectWhenDue(Clock::time_point now)
{
    if (m_over || m_link->running() || now < m_nextStart)
        return;
    // Said before the start, so that a command that cannot be run has been shown too. m_started
    // still tells of earlier runs here, which picks "running" or "running again".
    if (m_hooks.status)
        m_hooks.status(m_link->startText(m_started));
    m_started = true;
    m_gotSession = false;
    m_farEnded = false;
    // Made before the link starts, because disconnected asks the stream for its state after a
    // failed start too.
    m_stream = std::make_unique<StreamRecords>(m_link->streamName());
    m_board = std::make_unique<RecordedBoard>(m_session, *m_stream);
    std::string error;
    if (!m_link->start(&error)) {
        m_stream->finish();
        m_startError = error;
        disconnected(false);
    }
}

void RemoteBoard::pump(Clock::duration wait)
{
    if (!m_link->running() || !m_stream)
        return;
    // A negative wait counts as none, and parts of a millisecond are cut off.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
    switch (m_link->read(ms, &m_bytes)) {
    case BoardLink::Output::Data:
        m_stream->append({reinterpret_cast<const std::uint8_t *>(m_bytes.data()), m_bytes.size()});
        break;
    case BoardLink::Output::Nothing:
        break;
    case BoardLink::Output::End:
        m_stream->finish();
        break;
    }
    // Also run when nothing came: an earlier take may have stopped with whole records left in the
    // stream.
    take();
}

// Everything the stream holds whole, handed to the session now.
void RemoteBoard::take()
{
    // The hook is asked before a fetch and not after it, so a record that was fetched is also
    // dealt with.
    while (!(m_hooks.stopped && m_hooks.stopped())) {
        const RecordedBoard::Item item = m_board->fetch();
        if (item == RecordedBoard::Item::Pending)
            return;
        // Ahead of whatever this record makes the session or a hook say, warnings and the end
        // included.
        stamp();
        switch (item) {
        case RecordedBoard::Item::End:
            disconnected(true);
            return;
        case RecordedBoard::Item::Problem:
            if (m_hooks.warning)
                m_hooks.warning(m_stream->name() + ": " + m_board->problem().what);
            // A problem does not end the stream; the next record is tried.
            continue;
        case RecordedBoard::Item::Session:
            // The session has the header before the sessionBegins hook runs. The new header also
            // ends the skipping of events that an Ended before it began.
            m_board->deliver();
            m_gotSession = true;
            m_farEnded = false;
            if (m_hooks.sessionBegins)
                m_hooks.sessionBegins(m_board->header());
            continue;
        case RecordedBoard::Item::Event: {
            const RecordingEvent &event = m_stream->event();
            if (event.kind == RecordEvent::Ended) {
                // The far side's run ends: its unfinished line is handed on;
                // its capture off and close are its own, not this run's end.
                m_session.endRecording();
                m_farEnded = true;
                continue;
            }
            // After Ended, the far side's events are skipped until its next session header. A
            // Closed is skipped even without an Ended before it.
            if (m_farEnded || event.kind == RecordEvent::Closed)
                continue;
            if (event.kind == RecordEvent::Dropped && m_link->watching()) {
                // What this watcher's queue at the owner could not hold.
                m_session.tell(MessageKind::Recording, std::to_string(event.argument) + " records dropped");
                continue;
            }
            m_board->deliver();
            break;
        }
        default:
            m_board->deliver();
            break;
        }
    }
}

void RemoteBoard::deliverEvent(RecordEvent kind, std::int64_t argument, std::string_view text)
{
    // The text is only a view, so the caller's string has to last until the session has returned.
    stamp();
    m_session.takeRecordedEvent(RecordingEvent{0, kind, argument, text});
}

// The stream is over; ran: the link had started.
void RemoteBoard::disconnected(bool ran)
{
    // An empty answer means that the link has not ended yet, or has no status to give. It is then
    // stopped and asked once more, and may still answer with nothing.
    std::string how = m_link->waitEnded(m_hooks.mayWait ? kEndWait : std::chrono::milliseconds(0));
    if (how.empty()) {
        if (m_hooks.mayWait)
            m_link->stop();
        else
            m_link->stopWithoutWaiting();
        how = m_link->waitEnded(std::chrono::milliseconds(0));
    }
    // Only when bytes came: a command that wrote nothing to stdout is told by its end text alone.
    if (m_stream->notARecording() && m_stream->received() > 0 && m_hooks.warning)
        m_hooks.warning(notARecordingText(m_stream->name()));
    // Set back before the wait is worked out, so the wait after a good run starts from 500 ms
    // again.
    if (m_gotSession)
        m_retry = kFirstRetry;
    // The next run after the wait, each wait twice the one before and up
    // to a quarter longer (jitter: several viewers of one far side do not
    // knock at once), up to the longest.
    std::uniform_real_distribution<double> jitter(1.0, 1.25);
    // The first wait is 500 to 625 ms. The limit comes after the jitter, so a base of 8 s gives 8
    // to 10 s and a base of 10 s exactly 10 s.
    const auto wait = std::min<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(m_retry * jitter(m_random)), kLastRetry);
    // The base is doubled, not the wait with its jitter: 500, 1,000, 2,000, 4,000, 8,000, then
    // 10,000 ms.
    m_retry = std::min<Clock::duration>(m_retry * 2, kLastRetry);
    m_nextStart = Clock::now() + wait;
    m_over = !m_again;

    std::string text = ran ? m_link->endText(how) : m_link->failText(m_startError);
    if (m_again)
        text += "; " + m_link->againText() + " in " + secondsText(wait);
    stamp();
    // An event of the session's, so that JSON, the journal, the history and
    // a recording show the gap too.
    m_session.tell(MessageKind::SystemNotification, text);
    if (m_hooks.status)
        for (const std::string &line : m_link->said())
            m_hooks.status(line);
    // Forgotten even without a status hook, so that the next end does not repeat these lines.
    m_link->forgetSaid();
    // The board as unplugged: a line it had begun stays open for the rest.
    if (m_session.state() == AS_ACTIVE_CONN) {
        // Follows the message, so the reason stands before the change of state. The result is used
        // unchecked: recordedStateChange has to know this pair of states.
        const auto unplugged = recordedStateChange(AS_ACTIVE_CONN, AS_ACTIVE_DISCON);
        deliverEvent(unplugged->kind, unplugged->argument, m_session.deviceLabel());
    }
}

void RemoteBoard::shutdown()
{
    // The far side first: its stdout closed, it ends as after a reader that
    // has had enough.
    if (m_hooks.mayWait)
        m_link->stop();
    else
        m_link->stopWithoutWaiting();
    // From here on connectWhenDue starts nothing, whatever m_again says.
    m_over = true;
    if (m_session.state() == AS_ACTIVE_CONN && !m_farEnded) {
        // This run's end, as a live run's: the unfinished line, capture off,
        // the close (for the outputs and a recording; the far side has its own).
        deliverEvent(RecordEvent::Ended, 0, {});
        // Capture off is told only when it was on, and before the close, while the session still
        // counts as connected.
        if (m_session.captureOn())
            deliverEvent(RecordEvent::CaptureOff, m_session.maxData(), {});
        const auto closed = recordedStateChange(AS_ACTIVE_CONN, AS_IDLE);
        deliverEvent(closed->kind, closed->argument, m_session.deviceLabel());
    } else {
        // The far side has ended or the board shows as unplugged. A line that disconnected left
        // open for a next run is handed on here, as no run follows.
        m_session.endRecording();
    }
}
