/*
 * Records pass one at a time through writeModel into a RecordingWriter, and readModel turns the
 * resulting bytes back into the same kind of list, with the reader's problems kept in a list of
 * their own. sameAs then compares the two sides. Call it on the record that was read, with the
 * written one as argument, because only the reading side sets timeEstimated.
 */
#pragma once

// Recordings as plain values, for the tests and the fuzz target: what was
// written, and what a reader gave back, in one comparable form.

#include "record/RecordingReader.h"
#include "record/RecordingWriter.h"

#include <cstdint>
#include <string>
#include <vector>

struct ModelRecord {
    RecordingReader::Item item = RecordingReader::Item::Read;
    RecordingSession session; // Session
    RecordTimeUs time = 0;    // Read, Event
    std::string bytes;        // Read: the bytes; Event: the text
    RecordEvent event = RecordEvent::Message;
    std::int64_t argument = 0;
    bool timeEstimated = false; // as read

    // Equal as written: the time too, unless the reader could only estimate it.
    bool sameAs(const ModelRecord &written) const
    {
        if (item != written.item)
            return false;
        if (item == RecordingReader::Item::Session)
            return session == written.session;
        // An estimate may be early but not late: for a record written at 500, an estimated 400
        // passes and 600 fails.
        if (timeEstimated ? time > written.time : time != written.time)
            return false;
        // Event kind and argument count for events only; a read leaves both at their defaults.
        return bytes == written.bytes && (item == RecordingReader::Item::Read || (event == written.event && argument == written.argument));
    }
};

inline void writeModel(RecordingWriter &writer, const ModelRecord &r)
{
    switch (r.item) {
    case RecordingReader::Item::Session:
        writer.beginSession(r.session);
        break;
    case RecordingReader::Item::Read:
        writer.writeRead(r.time, {reinterpret_cast<const std::uint8_t *>(r.bytes.data()), r.bytes.size()});
        break;
    case RecordingReader::Item::Event:
        writer.writeEvent({r.time, r.event, r.argument, r.bytes});
        break;
    // End and Problem are results of reading, with nothing to write.
    default:
        break;
    }
}

struct ModelRead {
    std::vector<ModelRecord> records;
    std::vector<RecordingProblem> problems;
};

inline ModelRead readModel(std::span<const std::uint8_t> bytes)
{
    ModelRead out;
    RecordingReader reader(bytes);
    for (;;) {
        ModelRecord r;
        r.item = reader.next();
        switch (r.item) {
        case RecordingReader::Item::End:
            return out;
        case RecordingReader::Item::Problem:
            out.problems.push_back(reader.problem());
            // Skips the push below, so a problem leaves no gap or placeholder among the records.
            continue;
        case RecordingReader::Item::Session:
            r.session = reader.session();
            break;
        case RecordingReader::Item::Read:
            r.time = reader.read().time;
            // Copied by length, so zero bytes inside a read are kept.
            r.bytes.assign(reinterpret_cast<const char *>(reader.read().bytes.data()), reader.read().bytes.size());
            r.timeEstimated = reader.timeEstimated();
            break;
        case RecordingReader::Item::Event:
            r.time = reader.event().time;
            r.bytes = reader.event().text;
            r.event = reader.event().kind;
            r.argument = reader.event().argument;
            r.timeEstimated = reader.timeEstimated();
            break;
        }
        out.records.push_back(std::move(r));
    }
}

// The span borrows from s, so a temporary string serves only within the full expression that makes
// it.
inline std::span<const std::uint8_t> asBytes(const std::string &s)
{
    return {reinterpret_cast<const std::uint8_t *>(s.data()), s.size()};
}
