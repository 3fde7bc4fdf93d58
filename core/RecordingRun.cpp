/*
 * Ties a SessionRecording to the writer it records into. Whether m_recording is set is the whole
 * state: a failed flush() or a close() drops it, and later calls to begin(), flush() and close()
 * then do nothing.
 */
#include "core/RecordingRun.h"

#include "core/ProgramFacts.h"
#include "record/RecordingWriter.h"

std::unique_ptr<RecordingWriter> RecordingRun::openFile(const std::string &path, std::string *error)
{
    auto writer = std::make_unique<RecordingWriter>();
    if (!writer->openFile(path, error))
        return nullptr;
    return writer;
}

std::unique_ptr<RecordingWriter> RecordingRun::openStandardOutput(const std::string &name, std::string *error)
{
    auto writer = std::make_unique<RecordingWriter>();
    if (!writer->openStandardOutput(name, error))
        return nullptr;
    return writer;
}

RecordingRun::RecordingRun(Session &session, std::unique_ptr<RecordingWriter> writer, Clock clock)
    : m_writer(std::move(writer)),
      m_recording(std::make_unique<SessionRecording>(session, *m_writer, std::move(clock)))
{
}

RecordingRun::~RecordingRun()
{
    // Nothing more is recorded; the writer writes what waits as it goes.
    m_recording.reset();
    // Last, because the recording was made on a reference to this writer.
    m_writer.reset();
}

void RecordingRun::begin(const LineTime &start, std::string_view boardState)
{
    if (m_recording)
        m_recording->begin(start, programVersion(), boardState);
}

bool RecordingRun::flush()
{
    // A stopped recording counts as success, so a failed write is told by one flush() only.
    if (!m_recording)
        return true;
    if (m_writer->flush())
        return true;
    // The file cannot be written any more: the recording stops, the session goes on.
    m_recording.reset();
    return false;
}

bool RecordingRun::close()
{
    if (!m_recording)
        return true;
    m_recording.reset();
    return m_writer->close();
}

// The writer outlives the recording, so the reason can still be read after a stop.
const std::string &RecordingRun::error() const
{
    return m_writer->error();
}

const std::string &RecordingRun::path() const
{
    return m_writer->path();
}
