#pragma once

#include "core/RecordingIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// A test of a recording's lines by worker threads: a filter over the whole
// file. A worker takes one of the index's blocks at a time, decodes it from
// its checkpoint with a decoder of its own and tests its lines; the asking
// thread takes the lines that passed in the lines' order. Only blocks that a
// later checkpoint closes are handed out (their lines never change); the
// rest, the last block of a file at its end, is the caller's. The index
// itself is only touched on the asking thread: a job carries all its block
// needs. Goes before the index.
class RecordingSearch final : public LineSearch {
public:
    // With `workers` threads (0: one a processor, at most 4), and up to
    // `blocksAhead` blocks handed out and not taken.
    RecordingSearch(RecordingIndex &index, const MakeTest &makeTest, unsigned workers = 0,
                    std::size_t blocksAhead = 64);
    // Stops the workers: each ends the block it is on.
    ~RecordingSearch() override;
    RecordingSearch(const RecordingSearch &) = delete;
    RecordingSearch &operator=(const RecordingSearch &) = delete;

    Taken take(std::uint64_t from, std::chrono::steady_clock::time_point deadline, const Found &found) override;

    unsigned workerCount() const { return static_cast<unsigned>(m_threads.size()); }

private:
    struct Shared;
    void handOut(std::uint64_t from);

    RecordingIndex &m_index;
    std::size_t m_blocksAhead;
    std::unique_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    std::uint64_t m_handedOut = 0; // the first line not handed out
    bool m_broken = false;         // a worker failed: the caller tests the rest
};
