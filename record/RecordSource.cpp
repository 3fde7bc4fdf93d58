/*
 * Hands out a recording's records one by one, from bytes in memory or from a file.
 * FileRecords::open opens the file, refuses it unless looksLikeRecording finds a session header
 * near the start, and then gives its bytes to a ByteRecords. That class translates the reader's
 * items and remembers when the end came.
 */
#include "record/RecordSource.h"

#include <algorithm>
#include <string_view>

bool looksLikeRecording(std::span<const std::uint8_t> bytes)
{
    RecordingReader reader(bytes.first(std::min(bytes.size(), kRecordingProbeBytes)));
    for (int i = 0; i < kRecordingProbeItems; ++i) {
        switch (reader.next()) {
        case RecordingReader::Item::Session:
            return true;
        // This goes by the words of the reader's message, so a change to that wording must be made
        // here too.
        case RecordingReader::Item::Problem:
            // A session of another version: its header was whole and ours.
            if (reader.problem().what.find(" has format version ") != std::string::npos)
                return true;
            break;
        case RecordingReader::Item::End:
            return false;
        default:
            break;
        }
    }
    return false;
}

std::string notARecordingText(const std::string &path)
{
    return path + " is not a Glintwatch recording";
}

RecordSource::Item ByteRecords::next()
{
    if (m_done)
        return Item::End;
    const Item item = recordSourceItem(m_reader.next());
    // From here on the reader is not asked again, and progress() gives 1.
    m_done = item == Item::End;
    return item;
}

RecordSource::Item recordSourceItem(RecordingReader::Item item)
{
    switch (item) {
    case RecordingReader::Item::Session:
        return RecordSource::Item::Session;
    case RecordingReader::Item::Read:
        return RecordSource::Item::Read;
    case RecordingReader::Item::Event:
        return RecordSource::Item::Event;
    case RecordingReader::Item::Problem:
        return RecordSource::Item::Problem;
    case RecordingReader::Item::End:
        break;
    }
    return RecordSource::Item::End;
}

double ByteRecords::progress() const
{
    if (m_done)
        return 1.0;
    return m_size == 0 ? 0.0 : static_cast<double>(m_reader.recordOffset()) / static_cast<double>(m_size);
}

std::unique_ptr<FileRecords> FileRecords::open(const std::string &path, std::string *error)
{
    std::unique_ptr<FileRecords> records(new FileRecords);
    if (!records->m_file.open(path, error))
        return nullptr;
    if (!looksLikeRecording(records->m_file.bytes())) {
        if (error != nullptr)
            *error = notARecordingText(path);
        return nullptr;
    }
    // ByteRecords reads the bytes m_file holds; m_file is declared before m_records and so is
    // destroyed after it.
    records->m_records = std::make_unique<ByteRecords>(records->m_file.bytes());
    return records;
}
