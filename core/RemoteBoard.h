#pragma once

#include "record/RecordedEvents.h"
#include "record/RecordingFormat.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

class RecordedBoard;
class Session;
class StreamRecords;

// Where a board elsewhere's recording stream comes from: a command's stdout
// (ssh HOST glintwatch-cli --record - -q) or the socket of the program that
// owns a board here. Read without waiting longer than asked.
class BoardLink {
public:
    enum class Output { Data, Nothing, End };

    virtual ~BoardLink() = default;
    // false and a sentence in *error when it cannot be started.
    virtual bool start(std::string *error) = 0;
    virtual bool running() const = 0;
    // Data with the bytes in *bytes (replaced), End once the stream closed.
    virtual Output read(std::chrono::milliseconds wait, std::string *bytes) = 0;
    // After End: how it ended ("exit status 255"); empty while it runs.
    virtual std::string waitEnded(std::chrono::milliseconds wait) = 0;
    // Ends it: a command as a closed stdout ends a run.
    virtual void stop() = 0;
    // The same without waiting for it (a command asked to end at once).
    virtual void stopWithoutWaiting() { stop(); }
    // What it said on the way (a command's last lines of stderr).
    virtual std::vector<std::string> said() const { return {}; }
    virtual void forgetSaid() {}
    // A watcher's stream: its Dropped events are what its own queue at the
    // owner lost.
    virtual bool watching() const { return false; }

    // Sentences: the stream's name ("the output of ssh"), the status line
    // when it starts, and what is said when it ends or cannot start.
    virtual std::string streamName() const = 0;
    virtual std::string startText(bool again) const = 0;
    virtual std::string endText(const std::string &how) const = 0;
    virtual std::string failText(const std::string &error) const = 0;
    // How starting it again is said ("running it again").
    virtual std::string againText() const = 0;
};

// The link of glintwatch-cli --remote and of the desktop program's remote
// window: a command run without a shell (RemoteCommand).
std::unique_ptr<BoardLink> commandLink(std::vector<std::string> argv);
// The link of a watcher: the socket on which the owner of the board of this
// serial offers it (WatchOffer).
std::unique_ptr<BoardLink> watchLink(std::string serial);

// A board elsewhere as this session's board: its link's stream handed to
// the session as it arrives, through the same road as a recording's. When
// the stream ends the board shows as unplugged (a line it had begun stays
// open) and the link is started again after a wait: 0.5 s, each wait twice
// the one before and up to a quarter longer, up to 10 s, back to 0.5 s once
// a run brought a session. Nothing is repeated: the gap is an event.
//
// Everything here runs on the caller's loop; pump() waits for the stream at
// most as long as it is told.
class RemoteBoard {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kFirstRetry = std::chrono::milliseconds(500);
    static constexpr auto kLastRetry = std::chrono::milliseconds(10000);
    // How long a link whose stream closed may take to end before it is made to.
    static constexpr auto kEndWait = std::chrono::milliseconds(300);

    struct Hooks {
        // What the session tells next happens now (a face that stamps its
        // lines itself leaves it empty).
        std::function<void()> stamp;
        std::function<void(const std::string &)> status;
        std::function<void(const std::string &)> warning;
        // A far session begins (its header delivered).
        std::function<void(const RecordingSession &)> sessionBegins;
        // Asked after each record handed over: stop taking for now.
        std::function<bool()> stopped;
        // Whether the loop may wait a little for a link that ends (a
        // command given 300 ms to end by itself). The desktop program's may
        // not: its link is asked to end at once and collected later.
        bool mayWait = true;
    };

    // again: start the link again after it ended (false: once, then over()).
    RemoteBoard(Session &session, std::unique_ptr<BoardLink> link, Hooks hooks, bool again = true);
    ~RemoteBoard();
    RemoteBoard(const RemoteBoard &) = delete;
    RemoteBoard &operator=(const RemoteBoard &) = delete;

    // Starts the link when it is not running and its time has come.
    void connectWhenDue(Clock::time_point now);
    bool running() const;
    Clock::time_point nextStart() const { return m_nextStart; }
    // The link ended and is not started again.
    bool over() const { return m_over; }
    // Takes what the stream has, waiting at most wait for it, and hands what
    // is whole to the session.
    void pump(Clock::duration wait);
    // The link connected, then said the far board is here (a session
    // header came since the last start).
    bool streaming() const { return m_gotSession; }

    // This viewer's end: the link stopped, and, when the far board was open,
    // its end as a live run's (the unfinished line, capture off, the close)
    // told to the session; otherwise the unfinished line handed on.
    void shutdown();

private:
    void take();
    void disconnected(bool ran);
    void deliverEvent(RecordEvent kind, std::int64_t argument, std::string_view text);
    void stamp() const
    {
        if (m_hooks.stamp)
            m_hooks.stamp();
    }

    Session &m_session;
    std::unique_ptr<BoardLink> m_link;
    Hooks m_hooks;
    const bool m_again;
    std::unique_ptr<StreamRecords> m_stream;
    std::unique_ptr<RecordedBoard> m_board;
    std::string m_bytes;
    bool m_started = false;    // the link has run at least once
    bool m_gotSession = false; // this run of the link brought a session
    bool m_farEnded = false;   // the far side's run said it ended
    bool m_over = false;
    std::string m_startError;
    Clock::time_point m_nextStart;
    Clock::duration m_retry = kFirstRetry;
    std::minstd_rand m_random{static_cast<unsigned>(Clock::now().time_since_epoch().count())};
};
