#pragma once

#include "core/SessionRecording.h"

#include <memory>
#include <string>
#include <string_view>

class RecordingWriter;
class Session;

// A recording of a session, the same for both faces: the file opened, the
// session begun in it, what waits flushed from a timer that is not the poll,
// the recording stopped when a write fails (error() says why) and the file
// closed at the end.
//
// The writer is the caller's choice: one opened on a file (openFile), or any
// other RecordingWriter handed in, so that another destination is only
// another way to open a writer.
class RecordingRun {
public:
    using Clock = SessionRecording::Clock;

    // A writer appending to the file at path; nullptr with *error set (a
    // sentence) when the file cannot be opened or another writer holds it.
    static std::unique_ptr<RecordingWriter> openFile(const std::string &path, std::string *error);
    // A writer of the recording stream to standard output, named name in
    // its messages; nullptr with *error set when it cannot be.
    static std::unique_ptr<RecordingWriter> openStandardOutput(const std::string &name, std::string *error);

    // Records what session tells from now on, stamped by clock, to writer.
    RecordingRun(Session &session, std::unique_ptr<RecordingWriter> writer, Clock clock);
    // Ends the recording and closes the writer; what waits is written.
    ~RecordingRun();
    RecordingRun(const RecordingRun &) = delete;
    RecordingRun &operator=(const RecordingRun &) = delete;

    // Starts a session in the file (see SessionRecording::begin), with this
    // program's version.
    void begin(const LineTime &start, std::string_view boardState = {});
    bool begun() const { return m_recording != nullptr && m_recording->begun(); }

    // Hands what waits to the file. false when a write failed: the recording
    // has stopped (nothing more is recorded, the file is closed) and error()
    // says why.
    bool flush();
    // Stops recording and closes the file, writing what waits. false when
    // that write failed, with error() saying why; true when the recording
    // had already stopped.
    bool close();

    // Whether the recording runs: not stopped by a failure or closed.
    bool recording() const { return m_recording != nullptr; }
    const std::string &error() const;
    const std::string &path() const;

private:
    std::unique_ptr<RecordingWriter> m_writer;
    std::unique_ptr<SessionRecording> m_recording;
};
