/*
 * Feeds a recording's records to a session one by one and works out when each is due. fetch()
 * notes the next record's kind and time; deliver() reads its content from the source, so it must
 * run before the next fetch(). ReplayPace knows nothing of the records but their times.
 */
#include "core/RecordedBoard.h"

#include "core/Session.h"
#include "record/RecordedEvents.h"

#include <algorithm>
#include <cmath>

RecordedBoard::Item RecordedBoard::fetch()
{
    m_item = m_source.next();
    switch (m_item) {
    case Item::Read:
        m_time = m_source.read().time;
        break;
    case Item::Event:
        m_time = m_source.event().time;
        break;
    default:
        break;
    }
    return m_item;
}

void RecordedBoard::deliver()
{
    switch (m_item) {
    case Item::Session:
        m_session.beginRecordedSession(m_source.session());
        m_header = m_source.session();
        m_time = 0;
        break;
    case Item::Read: {
        const RecordingRead &read = m_source.read();
        if (!read.bytes.empty())
            m_session.takeRecordedRead(read.bytes.data(), static_cast<std::int32_t>(read.bytes.size()));
        break;
    }
    case Item::Event:
        m_session.takeRecordedEvent(m_source.event());
        break;
    case Item::End:
        m_session.endRecording();
        break;
    case Item::Problem:
    case Item::Pending:
        break;
    }
    // A second deliver() with no fetch() between does nothing.
    m_item = Item::Pending;
}

LineTime RecordedBoard::lineTime() const
{
    return recordedLineTime(m_header, m_time);
}

ReplayPace::ReplayPace(double speed)
{
    // NaN compares false with every number, so it needs its own test to end up unpaced.
    if (std::isnan(speed) || speed <= 0.0)
        m_speed = 0.0;
    else
        m_speed = std::clamp(speed, kSlowest, kFastest);
}

void ReplayPace::startSession(Clock::time_point now)
{
    m_started = true;
    m_lastTime = 0;
    m_lastDue = now;
}

ReplayPace::Clock::time_point ReplayPace::due(RecordTimeUs time)
{
    if (!paced())
        return Clock::time_point::min();
    if (!m_started)
        startSession(Clock::now());
    // Each pause on its own, bounded: a file may hold any time at all.
    const double pauseUs = time > m_lastTime ? static_cast<double>(time - m_lastTime) / m_speed : 0.0;
    const double longestUs = std::chrono::duration<double, std::micro>(kLongestPause).count();
    const std::chrono::duration<double, std::micro> pause(std::min(pauseUs, longestUs));
    // Added to the last due time, not to the present, so late deliveries don't add up. At speed 2,
    // records 3 s apart are due 1.5 s apart.
    m_lastDue += std::chrono::duration_cast<Clock::duration>(pause);
    // A time that goes back adds no pause and leaves the mark: 5 s, 3 s, 6 s give pauses of 5, 0
    // and 1 s at speed 1.
    if (time > m_lastTime)
        m_lastTime = time;
    return m_lastDue;
}
