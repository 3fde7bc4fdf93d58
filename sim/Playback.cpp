/*
 * Loads a recording file into memory and flattens its sessions onto one time line for playing.
 * loadPlayRecording has readWhole check and read the file, then walks the items of a
 * RecordingReader, gathering all read bytes in one block that the reads point into by offset.
 * Paths come in and go out as UTF-8 strings, and are turned into filesystem paths only where the
 * file system is used.
 */
#include "sim/Playback.h"

#include "record/RecordingReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace vsim {

namespace {

// Going through u8string makes the path constructor take the bytes as UTF-8 on every platform; a
// plain string would be read in the native narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path fsPath(const std::string &utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8Of(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool readWhole(const std::string &path, std::vector<std::uint8_t> *bytes, std::string *error)
{
    const std::filesystem::path file = fsPath(path);
    std::error_code code;
    const auto status = std::filesystem::status(file, code);
    if (code) {
        *error = path + " cannot be read: " + code.message();
        return false;
    }
    // Directories, pipes and devices are turned away before their size is asked for or a read
    // could block.
    if (!std::filesystem::is_regular_file(status)) {
        *error = path + " is not a file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(file, code);
    if (code) {
        *error = path + " cannot be read: " + code.message();
        return false;
    }
    if (size > kMaxPlayFileBytes) {
        *error = path + " is too large to play (" + std::to_string(size / (1024 * 1024)) + " MiB, at most "
            + std::to_string(kMaxPlayFileBytes / (1024 * 1024)) + ")";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    bytes->resize(static_cast<std::size_t>(size));
    // An empty file skips the read and succeeds here with no bytes; loadPlayRecording refuses it
    // later for having no reads.
    if (!in || (size > 0 && !in.read(reinterpret_cast<char *>(bytes->data()), static_cast<std::streamsize>(size)))) {
        *error = path + " cannot be read";
        return false;
    }
    // Bytes added since the size was taken are left out: the file is played
    // as it was then.
    return true;
}

} // namespace

bool loadPlayRecording(const std::string &path, PlayRecording *recording, std::string *error)
{
    *recording = PlayRecording();
    std::vector<std::uint8_t> file;
    if (!readWhole(path, &file, error))
        return false;

    // Sessions follow one another: each one's times count from the end of
    // the one before (its last record).
    std::uint64_t base = 0;
    std::uint64_t last = 0;
    // A record's time in the play: after the sessions before it, at most
    // kMaxRecordTimeUs (the reader hands on at most that, the sum may be more).
    const auto playTime = [&](RecordTimeUs time) {
        // Comparing base with the room left avoids an overflowing addition. With a first session
        // ending at 5 s, a record at 2 s in the second one gets 7 s.
        const std::uint64_t sum = time >= kMaxRecordTimeUs || base >= kMaxRecordTimeUs - time ? kMaxRecordTimeUs : base + time;
        if (sum >= kMaxRecordTimeUs)
            ++recording->timesClamped;
        return sum;
    };
    RecordingReader reader(file);
    for (RecordingReader::Item item; (item = reader.next()) != RecordingReader::Item::End;) {
        switch (item) {
        case RecordingReader::Item::Session:
            base = last;
            ++recording->sessions;
            break;
        case RecordingReader::Item::Read: {
            const RecordingRead &read = reader.read();
            // The maximum keeps play times from running backwards when a record is stamped earlier
            // than the one before it. A read without bytes still moves the time on, but gets no
            // entry.
            last = std::max(last, playTime(read.time));
            if (read.bytes.empty())
                break;
            // The offset is the block's size before the insert, so this line has to come before
            // the bytes are appended.
            recording->reads.push_back({last, recording->bytes.size(), read.bytes.size()});
            recording->bytes.insert(recording->bytes.end(), read.bytes.begin(), read.bytes.end());
            break;
        }
        case RecordingReader::Item::Event:
            last = std::max(last, playTime(reader.event().time));
            break;
        case RecordingReader::Item::Problem:
            ++recording->problems;
            break;
        case RecordingReader::Item::End:
            break;
        }
    }
    if (recording->reads.empty()) {
        *error = path + (recording->sessions == 0 ? " is not a recording" : " holds no data to play: its sessions have no reads");
        return false;
    }
    recording->durationUs = std::max<std::uint64_t>(last, 1000);
    return true;
}

// Works on the text of the path, so the file need not exist: "a/../b" ends in "b". If the current
// directory cannot be found, the path comes back as given.
std::string absolutePlayPath(const std::string &path)
{
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(fsPath(path), code);
    return code ? path : utf8Of(absolute.lexically_normal());
}

} // namespace vsim
