#pragma once

#include <cstdint>
#include <string>

// Tells whether a file changed since it was last looked at, by its status
// alone (no threads, no notifications): the caller polls changed(), say
// twice a second from a timer that is not the 10 ms poll (a status call on a
// network share can take a while). A change is any of: the file appeared or
// went away, its modification or status-change time (to the nanosecond
// where the file system keeps it), its size, or its identity (device and
// inode, volume and file index) differs, so an editor that saves by writing
// a new file and renaming it over the old one is seen too. A file rewritten
// within the file system's time resolution with the same size is not.
class FileWatch {
public:
    // Takes the file's present status as the one to compare with.
    explicit FileWatch(std::string path);

    // Whether the status differs from the last look; it becomes the new one.
    bool changed();
    // Whether the file existed at the last look.
    bool exists() const { return m_stamp.exists; }
    const std::string &path() const { return m_path; }

private:
    struct Stamp {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t file = 0;
        std::uint64_t size = 0;
        std::int64_t modified = 0; // ns (100 ns on Windows), as the system counts
        std::int64_t statusChanged = 0; // ctime; on Windows the creation time
        bool operator==(const Stamp &) const = default;
    };
    static Stamp look(const std::string &path);

    std::string m_path;
    Stamp m_stamp;
};
