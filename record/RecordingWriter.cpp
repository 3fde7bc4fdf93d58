#include "record/RecordingWriter.h"

#include "record/Crc32c.h"
#include "record/RecordingWire.h"

#include <algorithm>
#include <chrono>

namespace {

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
    // Appended to only, by a thread of its own: a file or a FIFO that does
    // not keep up never holds the caller; a second run is kept out.
    auto file = std::make_unique<AppendFile>(kWaitingLimit);
    std::string why;
    const AppendFile::OpenResult opened = file->open(path, &why);
    if (opened != AppendFile::OpenResult::Opened) {
        m_openBusy = opened == AppendFile::OpenResult::Busy;
        if (error != nullptr)
            *error = m_openBusy ? "The recording file " + path + " is in use: " + why + "; nothing is recorded to it."
                                : "The recording file " + path + " could not be opened: " + why + ".";
        return false;
    }
    take(std::move(file), path);
    return true;
}

void RecordingWriter::take(std::unique_ptr<AppendFile> file, const std::string &path)
{
    // A file opened anew: nothing of the one before stays.
    m_file = std::move(file);
    m_openBusy = false;
    m_unwrittenAtClose = 0;
    m_path = path;
    m_waiting.clear();
    m_error.clear();
    m_failed = false;
    m_inSession = false;
    m_dropped = 0;
}

bool RecordingWriter::openStandardOutput(const std::string &name, std::string *error)
{
    close();
    auto file = std::make_unique<AppendFile>(kWaitingLimit);
    std::string why;
    if (file->openStandardOutput(name, &why) != AppendFile::OpenResult::Opened) {
        if (error != nullptr)
            *error = "The recording could not be written to " + name + ": " + why + ".";
        return false;
    }
    take(std::move(file), name);
    return true;
}

#if defined(_WIN32)
void RecordingWriter::openPipe(void *handle, const std::string &name)
{
    close();
    auto file = std::make_unique<AppendFile>(kWaitingLimit);
    file->openPipe(handle, name);
    take(std::move(file), name);
}
#else
void RecordingWriter::openDescriptor(int fd, const std::string &name)
{
    close();
    auto file = std::make_unique<AppendFile>(kWaitingLimit);
    file->openDescriptor(fd, name);
    take(std::move(file), name);
}
#endif

bool RecordingWriter::close()
{
    if (m_file == nullptr)
        return !m_failed;
    const bool ok = flush();
    if (m_file != nullptr) {
        // Handed over now if it did not fit before; the close waits for it
        // a little, then drops and counts what was not written.
        const bool written = m_file->close(m_waiting);
        m_waiting.clear();
        m_unwrittenAtClose = m_file->unwrittenBytes();
        const std::string failure = m_file->error();
        m_file.reset();
        m_inSession = false;
        if (!failure.empty()) {
            fail("Recording stopped: the recording file " + m_path + " could not be written: " + failure + ".");
            return false;
        }
        if (!written || m_unwrittenAtClose > 0) {
            m_failed = true;
            m_error = "The recording file " + m_path + " did not take the last " + std::to_string(m_unwrittenAtClose)
                + " bytes in time: they were dropped; the recording ends before them.";
            return false;
        }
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
    if (m_file->failed()) {
        fail("Recording stopped: the recording file " + m_path + " could not be written: " + m_file->error() + ".");
        return false;
    }
    // Handed to the writing thread whole, or kept waiting (records are
    // dropped and counted once too much waits).
    if (!m_waiting.empty() && m_file->offer(m_waiting))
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
        m_file->close({}, std::chrono::milliseconds(0));
        m_file.reset();
    }
}
