#pragma once

#include "record/RecordSource.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A recording's records from bytes that arrive while they are read: a pipe,
// a command's output (docs/recording-format.md, "Streams"). The owner hands
// the bytes over as they come (append) and says when no more will (finish);
// next() gives Pending while the next record has not come whole.
//
// The first bytes decide whether the stream is a recording at all, as the
// first records of a file do (looksLikeRecording): until they do, next()
// gives Pending; a stream that turns out to be something else gives End at
// once and notARecording() is true (notARecordingText(name) says so).
//
// What is held is bounded: the bytes of the frame that has not ended yet
// (at most the longest record's, past which the frame is damage, skipped up
// to its end) and, while the stream is being looked at, its first
// kRecordingProbeBytes.
class StreamRecords final : public RecordSource {
public:
    // name: what the stream is called in a sentence ("standard input").
    explicit StreamRecords(std::string name);

    void append(std::span<const std::uint8_t> bytes);
    void finish();
    bool finished() const { return m_finished; }

    Item next() override;
    const RecordingSession &session() const override { return m_reader.session(); }
    const RecordingRead &read() const override { return m_reader.read(); }
    const RecordingEvent &event() const override { return m_reader.event(); }
    const RecordingProblem &problem() const override { return m_ownProblem ? m_problem : m_reader.problem(); }

    // The stream's first bytes are not those of a recording.
    bool notARecording() const { return m_kind == Kind::Other; }
    bool isRecording() const { return m_kind == Kind::Recording; }
    const std::string &name() const { return m_name; }
    // Bytes taken in all.
    std::uint64_t received() const { return m_received; }

private:
    enum class Kind : std::uint8_t { Unknown, Recording, Other };

    void judge();
    bool feed();

    std::string m_name;
    RecordingReader m_reader{{}};
    Kind m_kind = Kind::Unknown;
    bool m_finished = false;
    bool m_fedEnd = false;
    std::vector<std::uint8_t> m_frames;  // whole frames the reader reads now
    std::vector<std::uint8_t> m_partial; // bytes after the last zero
    std::uint64_t m_received = 0;
    std::uint64_t m_fed = 0;     // the offset of m_partial's first byte
    std::uint64_t m_dropped = 0; // bytes dropped since the reader's last
    bool m_skipping = false;     // inside a frame longer than any record
    bool m_partialHasZero = false;
    std::uint64_t m_skipBegin = 0;
    bool m_ownProblem = false;
    bool m_problemDue = false;
    RecordingProblem m_problem;
};
