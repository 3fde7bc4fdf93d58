#pragma once

#include "display/LineFormat.h"
#include "record/RecordSource.h"

#include <chrono>
#include <cstdint>

class Session;

// A recording as the session's board: its records, one at a time, handed to
// the session as the library's board would have brought them. fetch() takes
// the next record from the source; the caller may look at it (its time, to
// pace it or to stamp what the session tells) before deliver() hands it on.
//
//   while ((item = board.fetch()) != Item::End) { wait(board.time()); board.deliver(); }
class RecordedBoard {
public:
    using Item = RecordSource::Item;

    RecordedBoard(Session &session, RecordSource &source) : m_session(session), m_source(source)
    {
        m_header.formatVersion = 0;
    }

    Item fetch();
    // Hands the record fetched last to the session (a problem and a pending
    // source hand nothing). At End, the unfinished line is handed on.
    void deliver();

    // The session the records belong to (its header), and the time of the
    // record fetched last, counted from that session's start.
    // A session's header takes over once it is delivered: what the one
    // before left unfinished still belongs to that one.
    const RecordingSession &header() const { return m_header; }
    RecordTimeUs time() const { return m_time; }
    // That time as the live run stamped it.
    LineTime lineTime() const;
    // What the source could not read (after Problem).
    const RecordingProblem &problem() const { return m_source.problem(); }
    RecordSource &source() const { return m_source; }

private:
    Session &m_session;
    RecordSource &m_source;
    Item m_item = Item::Pending;
    RecordingSession m_header;
    RecordTimeUs m_time = 0;
};

// The pace of a replay: as fast as it goes (speed 0), or the recorded pace
// times a factor. Each session's times count from when its first record was
// due. A speed outside 1/1000 .. 1000000 is taken as the nearest of the two,
// and a pause longer than kLongestPause at the pace chosen is cut to that.
class ReplayPace {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double kSlowest = 1e-3;
    static constexpr double kFastest = 1e6;
    static constexpr std::chrono::hours kLongestPause{1};

    explicit ReplayPace(double speed);
    bool paced() const { return m_speed > 0.0; }
    double speed() const { return m_speed; }

    // A new session starts now.
    void startSession(Clock::time_point now);
    // When the record of this time is due.
    Clock::time_point due(RecordTimeUs time);

private:
    double m_speed = 0.0;
    bool m_started = false;
    RecordTimeUs m_lastTime = 0;
    Clock::time_point m_lastDue;
};
