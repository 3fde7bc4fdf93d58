/*
 * Takes records from the reader one at a time and feeds the bytes of each read to the decoder,
 * whose lines come back through debugLine() and go on to the listener. m_time is the link between
 * the two: it is set before the decoder runs, and debugLine() stamps lines with it.
 */
#include "record/RecordingPlayer.h"

RecordingPlayer::RecordingPlayer(std::span<const std::uint8_t> file, const TokenTable &table, Listener &listener)
    : m_reader(file), m_listener(listener)
{
    m_decoder.sDebugStrings = table.texts();
    m_decoder.lines().subscribe(this);
}

RecordingPlayer::~RecordingPlayer()
{
    m_decoder.lines().unsubscribe(this);
}

void RecordingPlayer::debugLine(std::string_view line)
{
    m_listener.line(m_time, line);
}

void RecordingPlayer::endSession()
{
    m_decoder.lines().endUnfinished();
}

bool RecordingPlayer::step()
{
    if (m_done)
        return false;
    switch (m_reader.next()) {
    case RecordingReader::Item::Session:
        // A session's lines never run on into the next one's.
        endSession();
        // Changed only after endSession(), so a line it hands on still carries the old session's
        // time.
        m_session = m_reader.session();
        m_time = 0;
        m_listener.sessionStarted(m_session);
        break;
    case RecordingReader::Item::Read: {
        const RecordingRead read = m_reader.read();
        m_time = read.time;
        m_listener.read(read.time, read.bytes);
        // The listener has already been given the raw bytes, so it sees a read before the lines
        // that come of it.
        if (!read.bytes.empty())
            m_decoder.DecodeDebugData(read.bytes.data(), static_cast<std::int32_t>(read.bytes.size()));
        break;
    }
    case RecordingReader::Item::Event: {
        const RecordingEvent event = m_reader.event();
        m_time = event.time;
        // The run ended here: its unfinished line came before capture off
        // and the close.
        if (event.kind == RecordEvent::Ended) {
            m_listener.ending(event.time);
            endSession();
        }
        m_listener.event(event);
        break;
    }
    case RecordingReader::Item::Problem:
        m_listener.problem(m_reader.problem());
        break;
    case RecordingReader::Item::End:
        endSession();
        // Later calls return at the top without asking the reader again.
        m_done = true;
        return false;
    }
    return true;
}
