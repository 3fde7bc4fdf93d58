#pragma once

#include "core/RecordingIndex.h"
#include "record/LineValues.h"
#include "record/ValuePlot.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

// Work a RecordingValues hands out ahead: blocks whose values are not taken
// yet, and batches of the pass's lines not scanned yet (which hold their
// text: 64 of 2,048 lines are some 9 MB). When the workers are that far
// behind, the pass's lines are left to be read from the blocks.
struct RecordingValuesTuning {
    std::size_t blocksAhead = 2048;
    std::size_t batchesAhead = 64;
    std::size_t linesPerBatch = 2048;
};

// The values of a recording's lines for its plot, read by worker threads
// from the whole file. Lines the index's pass has already counted are read
// from its blocks: a worker takes one block at a time and decodes it from
// its checkpoint (each block on its own, so the workers never wait on one
// another). Lines the pass counts from then on (the file still being
// indexed, or growing) are taken as the pass decodes them (the index's tap),
// a batch at a time, so that they are not decoded twice. Either way a worker
// finds the values with a scanner of its own (ValueScanner), and the plot's
// thread takes them in the lines' order: the same values and times that
// reading the index line by line gives (ValuePlot::take). The index itself
// is only touched on the plot's thread: a job carries all that its block
// needs. Goes before the index.
class RecordingValues final : public ValueReader, private RecordingIndex::LineTap {
public:
    using Tuning = RecordingValuesTuning;

    // Reads the index's lines from `from` on, with `workers` threads (0: one
    // a processor, at most 4).
    RecordingValues(RecordingIndex &index, const highlight::ValueTable &table, std::uint64_t from,
                    unsigned workers = 0, Tuning tuning = {});
    // Stops the workers: each ends the block it is on.
    ~RecordingValues() override;
    RecordingValues(const RecordingValues &) = delete;
    RecordingValues &operator=(const RecordingValues &) = delete;

    std::uint64_t read(ValuePlot &plot, bool wait) override;

    unsigned workerCount() const { return static_cast<unsigned>(m_threads.size()); }
    // Lines taken as the pass counted them, and lines read from blocks.
    std::uint64_t linesTapped() const { return m_linesTapped; }

private:
    struct Shared;
    // A batch of the pass's lines being filled or waiting for the lines
    // before it to be handed out.
    struct Batch {
        std::uint64_t first = 0;
        RecordingIndex::Block lines; // their times in timesUs, not in the block
        std::vector<std::int64_t> timesUs;
    };

    void lineCounted(std::uint64_t number, HistoryKind kind, const LineTime &time, std::string_view text) override;
    void handOut();

    RecordingIndex &m_index;
    Tuning m_tuning;
    std::unique_ptr<Shared> m_shared;
    std::vector<std::thread> m_threads;
    std::uint64_t m_from = 0;
    std::uint64_t m_handedOut = 0; // the first line not handed out yet
    std::uint64_t m_taken = 0;     // the first line whose values are not taken yet
    std::deque<Batch> m_batches;   // in the lines' order, the last one being filled
    std::uint64_t m_linesTapped = 0;
    std::size_t m_passOver = 0;    // lines of the pass left to the blocks before the next look
    bool m_anyApplies = false;
};
