#include "core/RecordingSearch.h"

#include "core/LowPriority.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

struct RecordingSearch::Shared {
    // A block handed out, the lines [from, until) of it wanted; once a worker
    // is done with it, the lines that passed (by their place in the block)
    // and their lengths.
    struct Slot {
        std::optional<RecordingIndex::BlockJob> job;
        std::uint64_t from = 0;
        std::uint64_t until = 0;
        bool done = false;
        bool failed = false;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> passed;
    };

    std::mutex mutex;
    std::condition_variable work; // a slot to take, or the end
    std::condition_variable done; // a slot done
    std::deque<Slot> slots;       // in the lines' order; the front ones done are taken
    std::size_t started = 0;      // the slots from the front that a worker took
    bool stop = false;

    void run(RecordingIndex::BlockDecoder &decoder, const Test &test)
    {
        RecordingIndex::Block lines;
        for (;;) {
            Slot *slot = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [&] { return stop || started < slots.size(); });
                if (stop)
                    return;
                slot = &slots[started++]; // stays where it is until it is done and taken
            }
            std::vector<std::pair<std::uint32_t, std::uint32_t>> passed;
            bool failed = false;
            try {
                slot->job->decode(decoder, &lines);
                const std::uint64_t first = slot->job->firstLine();
                const std::size_t begin = static_cast<std::size_t>(slot->from - first);
                const std::size_t end = std::min<std::size_t>(lines.size(), static_cast<std::size_t>(slot->until - first));
                for (std::size_t at = begin; at < end; ++at) {
                    const std::string_view text = lines.line(at);
                    if (test(text))
                        passed.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(text.size()));
                }
            } catch (...) {
                // Out of memory: the lines from this block on are the caller's.
                failed = true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot->passed = std::move(passed);
                slot->failed = failed;
                slot->done = true;
            }
            done.notify_all();
        }
    }
};

RecordingSearch::RecordingSearch(RecordingIndex &index, const MakeTest &makeTest, unsigned workers,
                                 std::size_t blocksAhead)
    : m_index(index), m_blocksAhead(std::max<std::size_t>(blocksAhead, 1)), m_shared(std::make_unique<Shared>())
{
    if (workers == 0)
        workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (unsigned i = 0; i < workers; ++i) {
        // Made here, on the index's thread; each used on its worker alone.
        auto decoder = std::make_shared<RecordingIndex::BlockDecoder>(index);
        m_threads.emplace_back([shared = m_shared.get(), decoder, test = makeTest()] {
            lowerThisThread();
            shared->run(*decoder, test);
        });
    }
}

RecordingSearch::~RecordingSearch()
{
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void RecordingSearch::handOut(std::uint64_t from)
{
    std::size_t room = 0;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // The caller went on by itself: the hand-out starts where it stands.
        if (m_shared->slots.empty())
            m_handedOut = from;
        room = m_blocksAhead > m_shared->slots.size() ? m_blocksAhead - m_shared->slots.size() : 0;
    }
    // Blocks that a later shown checkpoint closes; the jobs are made outside
    // the lock, the workers going on meanwhile.
    const std::size_t closed = m_index.shownBlocks() > 0 ? m_index.shownBlocks() - 1 : 0;
    std::vector<Shared::Slot> slots;
    while (slots.size() < room && m_handedOut < m_index.endNumber()) {
        const std::size_t block = m_index.blockOf(m_handedOut);
        if (block >= closed)
            break;
        Shared::Slot slot;
        slot.job = m_index.blockJob(block);
        slot.from = std::max(m_handedOut, slot.job->firstLine());
        slot.until = slot.job->endLine();
        if (slot.until <= slot.from)
            break;
        m_handedOut = slot.until;
        slots.push_back(std::move(slot));
    }
    if (slots.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        for (Shared::Slot &slot : slots)
            m_shared->slots.push_back(std::move(slot));
    }
    m_shared->work.notify_all();
}

LineSearch::Taken RecordingSearch::take(std::uint64_t from, std::chrono::steady_clock::time_point deadline,
                                        const Found &found)
{
    if (m_broken)
        return {from, false};
    handOut(from);
    for (;;) {
        Shared::Slot slot;
        {
            std::unique_lock<std::mutex> lock(m_shared->mutex);
            if (m_shared->slots.empty())
                return {from, false};
            const auto frontDone = [&] { return m_shared->slots.front().done; };
            if (deadline == std::chrono::steady_clock::time_point::max())
                m_shared->done.wait(lock, frontDone);
            else if (!m_shared->done.wait_until(lock, deadline, frontDone))
                return {from, true};
            if (m_shared->slots.front().failed) {
                // The blocks still out are left to the workers, unread.
                m_broken = true;
                return {m_shared->slots.front().from, false};
            }
            slot = std::move(m_shared->slots.front());
            m_shared->slots.pop_front();
            --m_shared->started;
        }
        const std::uint64_t first = slot.job->firstLine();
        for (const auto &[at, length] : slot.passed)
            found(first + at, length);
        from = slot.until;
        if (std::chrono::steady_clock::now() >= deadline) {
            handOut(from);
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            return {from, !m_shared->slots.empty()};
        }
        handOut(from);
    }
}
