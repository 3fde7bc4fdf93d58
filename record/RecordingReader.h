#pragma once

#include "record/RecordingFormat.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// Something the reader could not take from the file, and where.
struct RecordingProblem {
    std::uint64_t offset = 0; // the byte where it begins
    std::string what;         // one line, with the offset in it
};

// Reads a recording (docs/recording-format.md) from bytes in memory that
// outlive the reader (RecordingFile reads a file): sessions, reads and events
// in the order they were written, one at a time, and what it had to skip.
//
//   RecordingReader reader(file.bytes());
//   for (RecordingReader::Item item; (item = reader.next()) != RecordingReader::Item::End;)
//       switch (item) { case Item::Read: use(reader.read()); ... }
//
// A record's views (a read's bytes, an event's text) stay valid until the
// next call of next(); nothing is allocated per record.
//
// Every record carries a checksum. A file cut at any byte gives everything up
// to its last whole record, then one Problem: "cut at byte N: ...". A damaged
// record (or a run of them) gives one Problem with its offset and the reading
// goes on at the next whole record. Records whose session header was lost
// come after a Session item whose header is empty, with formatVersion 0. A
// session of another format version is skipped, said once. A time beyond the
// limits of RecordingFormat.h is handed on as the limit, said once a session.
class RecordingReader {
public:
    enum class Item : std::uint8_t { Session, Read, Event, Problem, End };

    explicit RecordingReader(std::span<const std::uint8_t> bytes);
    // Over a part of a stream: bytes that begin at base in it (a stretch
    // read from a file). Offsets, those of resume() and resumePoint() too,
    // are the stream's.
    RecordingReader(std::span<const std::uint8_t> bytes, std::uint64_t base);
    ~RecordingReader();
    RecordingReader(const RecordingReader &) = delete;
    RecordingReader &operator=(const RecordingReader &) = delete;

    Item next();

    // The header of the session the last records belong to (after Session).
    const RecordingSession &session() const { return m_session; }
    const RecordingRead &read() const { return m_read; }     // after Read
    const RecordingEvent &event() const { return m_event; }  // after Event
    const RecordingProblem &problem() const { return m_problem; } // after Problem
    // The last read's or event's time is not known exactly: records before it
    // were damaged and no absolute time has come since. It is then the
    // earliest the record can have been (the times of the lost records are
    // missing from it).
    bool timeEstimated() const { return m_timeEstimated; }
    // Where the frame of the last Session, Read or Event begins.
    std::uint64_t recordOffset() const { return m_recordOffset; }

    std::uint64_t problemCount() const { return m_problemCount; }

    // Where the reader stands between two records, so that it can go on from
    // there later over the same bytes (or more of them: a file that grew):
    // the session the records belong to and its time chain. Taken only where
    // nothing waits to be handed on and no damage is open (resumable()).
    // Place is all of it but the session, which a caller that keeps many
    // points of one session may keep once.
    struct Place {
        std::uint64_t offset = 0; // the next frame's first byte
        RecordTimeUs lastTime = 0;
        bool timeKnown = true;
        bool haveSession = false;
        bool boundary = true;
        bool skipSession = false;
        bool limitSaid = false;
    };
    struct Resume : Place {
        RecordingSession session;
    };
    bool resumable() const { return m_queueSize == 0 && !m_damageOpen && m_limitNote.empty(); }
    Resume resumePoint() const;
    // Goes on from a point taken from a reader over the same file's bytes.
    void resume(const Resume &point);

    // For bytes that arrive while they are read (a pipe): once next() has
    // given End, the bytes that follow those given so far, which then need
    // not stay valid any more. Everything goes on as if the bytes had been
    // one span: the session, the times, the damage, the offsets. The caller
    // hands over whole frames (up to a zero byte), except at the stream's
    // end, where an unfinished frame is a cut as in a file. skipped: bytes
    // between the last given and these that the caller dropped (counted in
    // the offsets).
    void continueWith(std::span<const std::uint8_t> bytes, std::uint64_t skipped = 0);
    // Whether more bytes are sure to follow those given (a file read a piece
    // at a time): the end of the piece is then no end of the stream, and a
    // run of damaged records stays open across it, told once as in one span.
    void setMoreToCome(bool more) { m_moreToCome = more; }

private:
    enum class Frame : std::uint8_t { Good, Damaged, Skipped };
    struct Pending {
        Item item = Item::End;
        RecordingProblem problem;
    };

    Frame takeFrame(std::size_t begin, std::size_t end, Item &item, std::string &why);
    bool unstuff(const std::uint8_t *frame, std::size_t size, const std::uint8_t *&body, std::size_t &bodySize);
    Frame parseSession(const std::uint8_t *p, const std::uint8_t *end, std::string &why);
    bool takeTime(std::uint8_t kindByte, const std::uint8_t *&p, const std::uint8_t *end);
    void push(Item item, RecordingProblem problem = {});
    void closeDamage();

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    std::uint64_t m_base = 0; // the offset of m_bytes' first byte in the stream
    bool m_moreToCome = false;
    std::unique_ptr<std::uint8_t[]> m_scratch; // bodies with more than one group
    std::size_t m_scratchSize = 0;

    RecordingSession m_session;
    RecordingRead m_read;
    RecordingEvent m_event;
    RecordingProblem m_problem;
    bool m_timeEstimated = false;
    std::uint64_t m_recordOffset = 0;
    std::uint64_t m_problemCount = 0;

    // A time beyond the limits (RecordingFormat.h), taken as the limit: said
    // once per session, just before the record that has it.
    std::string m_limitNote;
    bool m_limitSaid = false;

    // The time chain of the current session.
    RecordTimeUs m_lastTime = 0;
    bool m_timeKnown = true;
    bool m_haveSession = false;  // the records now read belong to a header read
    bool m_boundary = true;      // an empty frame came: a header should follow
    bool m_skipSession = false;  // a session of another version is being skipped

    // A run of damaged frames not yet reported.
    bool m_damageOpen = false;
    std::uint64_t m_damageBegin = 0;
    std::uint64_t m_damageEnd = 0;
    std::uint64_t m_damageFrames = 0;
    bool m_damageLostHeader = false;
    bool m_damageAfterBoundary = false; // damage came where a header should be
    std::string m_damageWhy;

    Pending m_queue[4];
    int m_queueHead = 0;
    int m_queueSize = 0;
};

// A recording file's bytes, read into memory in pieces (never mapped: a file
// cut short while in use cannot fault its reader). The bytes are those the
// file had when it was opened, as far as they were still there when read.
// Only a regular file is read; a FIFO under the name is refused at once.
class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(RecordingFile &&other) noexcept;
    RecordingFile &operator=(RecordingFile &&other) noexcept;

    // false and a sentence in *error when the file cannot be read.
    bool open(const std::string &path, std::string *error);
    void close();
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }

private:
    const std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    std::unique_ptr<std::uint8_t[]> m_copy;
};
