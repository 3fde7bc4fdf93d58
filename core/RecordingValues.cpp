#include "core/RecordingValues.h"

#include "core/LowPriority.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// One value found: which series, when (microseconds since 1970, as the plot
// takes a line's time), and the value.
struct Point {
    std::uint32_t series = 0;
    std::int64_t timeUs = 0;
    double value = 0.0;
};

std::int64_t microseconds(const LineTime &time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time.wall.time_since_epoch()).count();
}

} // namespace

struct RecordingValues::Shared {
    // Work handed out: a block to decode, or a batch of the pass's lines;
    // the lines [from, until) of it are wanted. Once a worker is done with
    // it, its values.
    struct Slot {
        std::optional<RecordingIndex::BlockJob> job;
        Batch batch;
        std::uint64_t from = 0;
        std::uint64_t until = 0;
        bool done = false;
        std::vector<Point> points;

        // The lines of a batch of the pass's, all of them wanted.
        static Slot of(Batch batch)
        {
            Slot slot;
            slot.from = batch.first;
            slot.until = slot.from + batch.lines.size();
            slot.batch = std::move(batch);
            return slot;
        }
    };

    std::mutex mutex;
    std::condition_variable work; // a slot to take, or the end
    std::condition_variable done; // a slot done
    std::deque<Slot> slots;       // in the lines' order; the front ones done are taken
    std::size_t started = 0;      // the slots from the front that a worker took
    std::size_t jobs = 0;         // slots of blocks not taken yet
    std::size_t batches = 0;      // slots of batches not done yet (they hold their text)
    bool stop = false;

    // A worker's loop: the next slot, its lines, their values.
    void run(RecordingIndex::BlockDecoder &decoder, highlight::ValueScanner &scanner)
    {
        RecordingIndex::Block decoded;
        std::vector<highlight::ValueScanner::Found> found;
        for (;;) {
            Slot *slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stop || started < slots.size(); });
                if (stop)
                    return;
                slot = &slots[started++]; // stays where it is until it is done and taken
            }
            std::vector<Point> points;
            try {
                const RecordingIndex::Block *lines = &slot->batch.lines;
                std::uint64_t first = slot->batch.first;
                if (slot->job) {
                    slot->job->decode(decoder, &decoded);
                    lines = &decoded;
                    first = slot->job->firstLine();
                }
                scanner.scan(lines->text, lines->begins, &found);
                for (const highlight::ValueScanner::Found &f : found) {
                    // Lines only, not the program's events among them.
                    const std::uint64_t number = first + f.line;
                    if (lines->kinds[f.line] != 0 || number < slot->from || number >= slot->until)
                        continue;
                    const std::int64_t time = slot->job ? microseconds(slot->job->time(*lines, f.line))
                                                        : slot->batch.timesUs[f.line];
                    points.push_back({static_cast<std::uint32_t>(f.match.spec), time, f.match.value});
                }
            } catch (...) {
                // Out of memory: the slot gives no values.
                points.clear();
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot->points = std::move(points);
                slot->done = true;
                // A batch's text is not needed any more.
                if (!slot->job) {
                    slot->batch = Batch{};
                    --batches;
                }
            }
            done.notify_all();
        }
    }
};

RecordingValues::RecordingValues(RecordingIndex &index, const highlight::ValueTable &table, std::uint64_t from,
                                 unsigned workers, Tuning tuning)
    : m_index(index), m_tuning(tuning), m_shared(std::make_unique<Shared>()), m_from(from), m_handedOut(from),
      m_taken(from), m_anyApplies(table.anyApplies())
{
    if (!m_anyApplies)
        return;
    if (workers == 0)
        workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < workers; ++i) {
        // Made here, on the index's thread; each used on its worker alone.
        auto decoder = std::make_shared<RecordingIndex::BlockDecoder>(index);
        auto scanner = std::make_shared<highlight::ValueScanner>(table);
        m_threads.emplace_back([shared = m_shared.get(), decoder, scanner] {
            lowerThisThread();
            shared->run(*decoder, *scanner);
        });
    }
    m_index.setTap(this);
}

RecordingValues::~RecordingValues()
{
    if (m_anyApplies)
        m_index.setTap(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void RecordingValues::lineCounted(std::uint64_t number, HistoryKind kind, const LineTime &time, std::string_view text)
{
    // Handed out already: the unfinished line at the end, read from its
    // block, that the file's growth finished.
    if (number < m_handedOut)
        return;
    if (m_batches.empty() || m_batches.back().first + m_batches.back().lines.size() != number
        || m_batches.back().lines.size() >= m_tuning.linesPerBatch) {
        // A new batch only while the workers keep up: the lines are read from
        // the blocks otherwise (and looked at again a while later).
        if (m_passOver > 0) {
            --m_passOver;
            return;
        }
        std::size_t queued = m_batches.size();
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            queued += m_shared->batches;
        }
        if (queued >= m_tuning.batchesAhead) {
            m_passOver = m_tuning.linesPerBatch / 4;
            return;
        }
        m_batches.emplace_back();
        m_batches.back().first = number;
        m_batches.back().lines.begins.reserve(m_tuning.linesPerBatch);
        m_batches.back().lines.kinds.reserve(m_tuning.linesPerBatch);
        m_batches.back().timesUs.reserve(m_tuning.linesPerBatch);
    }
    Batch &batch = m_batches.back();
    batch.lines.begins.push_back(static_cast<std::uint32_t>(batch.lines.text.size()));
    batch.lines.text.append(text);
    batch.lines.kinds.push_back(kind == HistoryKind::Event ? 1 : 0);
    batch.timesUs.push_back(microseconds(time));
    ++m_linesTapped;
    if (batch.lines.size() < m_tuning.linesPerBatch)
        return;
    // A full batch goes to the workers at once when the lines before it are
    // handed out (the blocks of the lines before it are handed out by read()).
    std::vector<Shared::Slot> slots;
    while (!m_batches.empty() && m_batches.front().first == m_handedOut
           && m_batches.front().lines.size() >= m_tuning.linesPerBatch) {
        slots.push_back(Shared::Slot::of(std::move(m_batches.front())));
        m_batches.pop_front();
        m_handedOut = slots.back().until;
    }
    if (slots.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (Shared::Slot &slot : slots) {
            m_shared->slots.push_back(std::move(slot));
            ++m_shared->batches;
        }
    }
    m_shared->work.notify_all();
}

void RecordingValues::handOut()
{
    // The jobs are made outside the lock: the workers go on meanwhile.
    std::size_t room = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        room = m_shared->jobs < m_tuning.blocksAhead ? m_tuning.blocksAhead - m_shared->jobs : 0;
    }
    std::vector<Shared::Slot> slots;
    std::size_t jobs = 0;
    const std::uint64_t end = m_index.endNumber();
    for (;;) {
        if (!m_batches.empty() && m_batches.front().first == m_handedOut) {
            // The pass's lines, a batch being filled too.
            slots.push_back(Shared::Slot::of(std::move(m_batches.front())));
            m_batches.pop_front();
            m_handedOut = slots.back().until;
            continue;
        }
        // Blocks, up to the pass's lines that come next.
        const std::uint64_t limit = m_batches.empty() ? end : std::min(end, m_batches.front().first);
        if (m_handedOut >= limit || jobs >= room)
            break;
        RecordingIndex::BlockJob job = m_index.blockJob(m_index.blockOf(m_handedOut));
        if (job.endLine() <= m_handedOut)
            break;
        Shared::Slot slot;
        slot.from = m_handedOut;
        slot.until = std::min(job.endLine(), limit);
        slot.job = std::move(job);
        m_handedOut = slot.until;
        slots.push_back(std::move(slot));
        ++jobs;
    }
    if (slots.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (Shared::Slot &slot : slots) {
            ++(slot.job ? m_shared->jobs : m_shared->batches);
            m_shared->slots.push_back(std::move(slot));
        }
    }
    m_shared->work.notify_all();
}

std::uint64_t RecordingValues::read(ValuePlot &plot, bool wait)
{
    if (!m_anyApplies) {
        m_taken = std::max(m_taken, m_index.endNumber());
        return m_taken;
    }
    handOut();
    // The values are added outside the lock: the workers go on meanwhile.
    std::vector<std::vector<Point>> taken;
    {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        std::deque<Shared::Slot> &slots = m_shared->slots;
        if (wait && !slots.empty())
            m_shared->done.wait(lock, [&] { return slots.front().done; });
        while (!slots.empty() && slots.front().done) {
            Shared::Slot &front = slots.front();
            taken.push_back(std::move(front.points));
            m_taken = front.until;
            if (front.job)
                --m_shared->jobs;
            slots.pop_front();
            --m_shared->started;
        }
        if (slots.empty() && m_batches.empty())
            m_taken = std::max(m_taken, m_handedOut);
    }
    for (const std::vector<Point> &points : taken) {
        for (const Point &p : points)
            plot.add(p.series, p.timeUs, p.value);
    }
    return m_taken;
}
