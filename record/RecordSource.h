#pragma once

#include "record/RecordingFormat.h"
#include "record/RecordingReader.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The records of a recording, one at a time, from wherever they come: a file
// (FileRecords), or bytes that arrive while they are read (a stream gives
// Pending while the next record has not come whole). What an item holds
// stays valid until the next call of next().
class RecordSource {
public:
    enum class Item : std::uint8_t { Session, Read, Event, Problem, Pending, End };

    virtual ~RecordSource() = default;
    virtual Item next() = 0;
    virtual const RecordingSession &session() const = 0; // after Session, and for what follows it
    virtual const RecordingRead &read() const = 0;       // after Read
    virtual const RecordingEvent &event() const = 0;     // after Event
    virtual const RecordingProblem &problem() const = 0; // after Problem
    // How far the source is, 0..1; 0 when it cannot tell.
    virtual double progress() const { return 0.0; }
};

// The item a reader's item is, for a source that hands on a reader's
// records: a reader's End (none further for now) gives End.
RecordSource::Item recordSourceItem(RecordingReader::Item item);

// How far into a file a recording must show a session header of its own
// format (the right magic) to be taken for one: the first records, within
// this many bytes. Any recording the program writes starts with one; a file
// cut before it, or that is something else, is not a recording.
inline constexpr std::size_t kRecordingProbeBytes = 1 << 20;
inline constexpr int kRecordingProbeItems = 16;

// Whether the bytes begin as a recording does: a session header with the
// right magic among the first records (one of another format version counts:
// it is a recording this program cannot read all of).
bool looksLikeRecording(std::span<const std::uint8_t> bytes);

// The sentence that refuses a file that is not a recording.
std::string notARecordingText(const std::string &path);

// A recording's records read from bytes in memory that outlive the source.
class ByteRecords : public RecordSource {
public:
    explicit ByteRecords(std::span<const std::uint8_t> bytes) : m_size(bytes.size()), m_reader(bytes) {}

    Item next() override;
    const RecordingSession &session() const override { return m_reader.session(); }
    const RecordingRead &read() const override { return m_reader.read(); }
    const RecordingEvent &event() const override { return m_reader.event(); }
    const RecordingProblem &problem() const override { return m_reader.problem(); }
    double progress() const override;

private:
    std::size_t m_size;
    RecordingReader m_reader;
    bool m_done = false;
};

// A recording file's records. open() refuses a file that is not a recording.
class FileRecords final : public RecordSource {
public:
    // The file's records, or nullptr and a sentence in *error: the file cannot
    // be read, or it is not a recording ("FILE is not a Glintwatch recording").
    static std::unique_ptr<FileRecords> open(const std::string &path, std::string *error);

    Item next() override { return m_records->next(); }
    const RecordingSession &session() const override { return m_records->session(); }
    const RecordingRead &read() const override { return m_records->read(); }
    const RecordingEvent &event() const override { return m_records->event(); }
    const RecordingProblem &problem() const override { return m_records->problem(); }
    double progress() const override { return m_records->progress(); }

private:
    FileRecords() = default;
    RecordingFile m_file;
    std::unique_ptr<ByteRecords> m_records;
};
