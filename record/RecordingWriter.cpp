#include "record/RecordingWriter.h"

#include "record/Crc32c.h"
#include "record/RecordingWire.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string reason(int error)
{
    return error != 0 ? std::strerror(error) : "unknown error";
}

void putString(std::string &out, std::string_view text)
{
    text = text.substr(0, kMaxRecordingText);
    recwire::putVarint(out, text.size());
    out.append(text);
}

} // namespace

RecordingWriter::~RecordingWriter()
{
    close();
}

bool RecordingWriter::openFile(const std::string &path, std::string *error)
{
    close();
    errno = 0;
    // "a": every write goes to the end, whatever else writes the file; a
    // recording is never truncated.
    std::FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        if (error != nullptr)
            *error = "The recording file " + path + " could not be opened: " + reason(errno) + ".";
        return false;
    }
    // The frames wait in m_waiting; each flush is one write to the system,
    // whose failure shows at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    m_file = file;
    m_path = path;
    m_waiting.clear();
    m_error.clear();
    m_failed = false;
    m_inSession = false;
    m_dropped = 0;
    return true;
}

bool RecordingWriter::close()
{
    if (m_file == nullptr)
        return !m_failed;
    const bool ok = flush();
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_inSession = false;
    return ok;
}

// Whether one more record may wait; counts it as dropped when not.
bool RecordingWriter::room()
{
    if (m_file == nullptr || m_waiting.size() < kWaitingLimit)
        return true;
    ++m_dropped;
    ++m_droppedTotal;
    return false;
}

void RecordingWriter::beginSession(const RecordingSession &session)
{
    if (m_failed)
        return;
    // A session header is never dropped: without it the records after it
    // would belong to the session before.
    m_inSession = true;
    m_lastTime = 0;
    m_lastAbsolute = 0;
    m_needAbsolute = true;
    m_dropped = 0;

    m_body.clear();
    m_body.push_back(static_cast<char>(RecordKind::Session));
    m_body.append(reinterpret_cast<const char *>(recwire::kMagic), sizeof recwire::kMagic);
    recwire::putVarint(m_body, kRecordingFormatVersion);
    recwire::putLe(m_body, static_cast<std::uint64_t>(session.startUtcNs), 8);
    recwire::putVarint(m_body, recwire::zigzag(session.utcOffsetMinutes));
    putString(m_body, session.programVersion);
    putString(m_body, session.deviceName);
    recwire::putVarint(m_body, session.instance);
    putString(m_body, session.serial);
    recwire::putVarint(m_body, session.maxData);
    putString(m_body, session.tokenTable);
    // Three zeros before the header: the first ends whatever the file held
    // before, even a record that a killed writer left unfinished; the empty
    // frames after it tell a reader that a session header follows, so that
    // records after a damaged header are never taken for the previous
    // session's, even when one of these zeros is damaged too.
    m_waiting.append(3, '\0');
    endRecord();
}

void RecordingWriter::startTimed(RecordKind kind, RecordTimeUs time)
{
    time = std::max(time, m_lastTime);
    const bool absolute = m_needAbsolute || time - m_lastAbsolute >= kAbsoluteTimeIntervalUs;
    m_body.clear();
    m_body.push_back(static_cast<char>(static_cast<std::uint8_t>(kind) | (absolute ? recwire::kAbsoluteTime : 0)));
    recwire::putVarint(m_body, absolute ? time : time - m_lastTime);
    if (absolute) {
        m_lastAbsolute = time;
        m_needAbsolute = false;
    }
    m_lastTime = time;
}

void RecordingWriter::writeRead(RecordTimeUs time, std::span<const std::uint8_t> bytes)
{
    if (!open())
        return;
    if (!room()) {
        m_droppedTime = std::max(time, m_lastTime);
        return;
    }
    bytes = bytes.first(std::min(bytes.size(), kMaxRecordingReadBytes));
    startTimed(RecordKind::Read, time);
    recwire::putVarint(m_body, bytes.size());
    m_body.append(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    endRecord();
}

void RecordingWriter::writeEvent(const RecordingEvent &event)
{
    if (!open())
        return;
    if (!room()) {
        m_droppedTime = std::max(event.time, m_lastTime);
        return;
    }
    startTimed(RecordKind::Event, event.time);
    m_body.push_back(static_cast<char>(event.kind));
    recwire::putVarint(m_body, recwire::zigzag(event.argument));
    putString(m_body, event.text);
    endRecord();
}

// The body's checksum after it, the body stuffed into a frame, the frame's
// closing zero.
void RecordingWriter::endRecord()
{
    const std::uint32_t crc = crc32c(m_body.data(), m_body.size());
    recwire::putLe(m_body, crc, 4);
    recwire::stuff(m_waiting, reinterpret_cast<const std::uint8_t *>(m_body.data()), m_body.size());
    m_waiting.push_back('\0');
}

bool RecordingWriter::flush()
{
    if (m_failed)
        return false;
    if (m_file == nullptr)
        return true;
    if (m_dropped > 0 && m_inSession) {
        const std::uint64_t dropped = m_dropped;
        m_dropped = 0;
        startTimed(RecordKind::Event, m_droppedTime);
        m_body.push_back(static_cast<char>(RecordEvent::Dropped));
        recwire::putVarint(m_body, recwire::zigzag(static_cast<std::int64_t>(dropped)));
        putString(m_body, {});
        endRecord();
    }
    if (m_waiting.empty())
        return true;
    errno = 0;
    const std::size_t written = std::fwrite(m_waiting.data(), 1, m_waiting.size(), m_file);
    if (written != m_waiting.size() || std::fflush(m_file) != 0) {
        fail("Recording stopped: the recording file " + m_path + " could not be written: " + reason(errno) + ".");
        return false;
    }
    m_waiting.clear();
    return true;
}

void RecordingWriter::fail(const std::string &message)
{
    m_failed = true;
    m_error = message;
    m_waiting.clear();
    m_inSession = false;
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}
