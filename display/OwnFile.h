#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Reads one of the program's own small files (a token table, the highlight
// rules) whole, in a way nothing in the file's place can stop: the file is
// opened without waiting (a FIFO or a device there is never waited on) and
// read only when it is a regular file, at most maxBytes of it. Plain C++ and
// the system's calls: no Qt, no streams that throw.
namespace ownfile {

enum class ReadStatus {
    Ok,
    Missing,    // nothing of that name
    Directory,  // a folder of that name
    NotRegular, // a FIFO, a device, a socket
    TooLarge,   // more than maxBytes
    Failed,     // no permission, a read error
};

struct ReadResult {
    ReadStatus status = ReadStatus::Failed;
    std::string text; // the file's bytes when Ok
    std::string why;  // a few words when not Ok: "is a directory"

    bool ok() const { return status == ReadStatus::Ok; }
    // Whether something of that name is there (the file may still be unusable).
    bool exists() const { return status != ReadStatus::Missing; }
};

ReadResult readSmallFile(const std::filesystem::path &path, std::size_t maxBytes);

} // namespace ownfile
