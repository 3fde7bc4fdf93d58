// The memory and the look-up time of a filtered view's row numbers
// (RowNumbers) against a plain deque of 64-bit numbers, as the view kept
// them before, over the lines of a large recording (31 million, about 1 GB):
// a filter that matches every other line, half the lines at random, one line
// in 6, one in 1000, gaps of up to a million lines, and gaps that need 64-bit
// distances. Heap bytes are malloc's own count (mallinfo2) before and after
// the numbers are built, so its bookkeeping is in them. Goal: well under 2
// bytes a row when the rows are dense (chunks kept as bitmaps), at most about
// 4.2 whatever the gaps (short of chunks spanning over 2^32 lines). Prints
// its figures; asserts nothing.
//
//   build/bin/bench_rownumbers [MILLION_LINES]   (31 by default)
#include "display/RowNumbers.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t heapBytes() { return mallinfo2().uordblks; }

struct Figures {
    std::size_t rows = 0;
    double heapPerRow = 0;
    double pushNs = 0;   // a push_back, per row
    double randomNs = 0; // operator[] at random rows
    double walkNs = 0;   // the rows in order through the iterators
    double findNs = 0;   // lower_bound of a number
};

template <typename Rows>
Figures measure(const std::function<bool(std::uint64_t *)> &next)
{
    Figures f;
    const std::size_t before = heapBytes();
    auto start = Clock::now();
    auto rows = std::make_unique<Rows>();
    std::uint64_t n = 0;
    while (next(&n))
        rows->push_back(n);
    f.pushNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(rows->size());
    f.rows = rows->size();
    f.heapPerRow = static_cast<double>(heapBytes() - before - sizeof(Rows)) / static_cast<double>(f.rows);

    std::mt19937_64 random(5);
    std::vector<std::size_t> at(1'000'000);
    for (std::size_t &i : at)
        i = random() % f.rows;
    std::uint64_t sum = 0;
    start = Clock::now();
    for (const std::size_t i : at)
        sum += (*rows)[i];
    f.randomNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(at.size());

    start = Clock::now();
    for (auto it = rows->begin(); it != rows->end(); ++it)
        sum += *it;
    f.walkNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(f.rows);

    const std::uint64_t last = (*rows)[f.rows - 1];
    std::vector<std::uint64_t> wanted(200'000);
    for (std::uint64_t &w : wanted)
        w = random() % (last + 1);
    start = Clock::now();
    for (const std::uint64_t w : wanted)
        sum += static_cast<std::uint64_t>(std::lower_bound(rows->begin(), rows->end(), w) - rows->begin());
    f.findNs = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(wanted.size());

    if (sum == 42) // keeps the reads
        std::printf(" ");
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t lines = 31'000'000;
    if (argc == 2)
        lines = static_cast<std::uint64_t>(std::strtoull(argv[1], nullptr, 10)) * 1'000'000;
    if (argc > 2 || lines == 0) {
        std::fprintf(stderr, "usage: %s [MILLION_LINES]   (31 by default)\n", argv[0]);
        return 2;
    }

    struct Case {
        const char *label;
        std::function<std::function<bool(std::uint64_t *)>()> numbers; // a fresh source each time
    };
    // Every `gap`-th line of the recording, at least `atLeast` rows.
    const auto everyNth = [lines](std::uint64_t gap, std::uint64_t atLeast) {
        return [=]() -> std::function<bool(std::uint64_t *)> {
            const std::uint64_t count = std::max(lines / gap, atLeast);
            return [=, i = std::uint64_t{0}](std::uint64_t *n) mutable {
                *n = i * gap;
                return i++ < count;
            };
        };
    };
    const std::vector<Case> cases{
        {"every other line", everyNth(2, 0)},
        {"half the lines at random",
         [lines]() -> std::function<bool(std::uint64_t *)> {
             return [lines, random = std::mt19937_64(1), line = std::uint64_t{0}](std::uint64_t *n) mutable {
                 while (line < lines) {
                     if (random() & 1) {
                         *n = line++;
                         return true;
                     }
                     ++line;
                 }
                 return false;
             };
         }},
        {"one line in 6", everyNth(6, 0)},
        {"one line in 1000 (1M rows)", everyNth(1000, 1'000'000)},
        {"random gaps up to 1M lines (1M rows)",
         []() -> std::function<bool(std::uint64_t *)> {
             return [random = std::mt19937_64(2), line = std::uint64_t{0}, i = 0](std::uint64_t *n) mutable {
                 line += 1 + random() % 1'000'000;
                 *n = line;
                 return i++ < 1'000'000;
             };
         }},
        {"gaps of 2^25 lines: 64-bit (1M rows)", everyNth(std::uint64_t{1} << 25, 1'000'000)},
    };

    std::printf("Row numbers of a filtered view over %.1f million lines: RowNumbers against a deque of 64-bit numbers\n",
                static_cast<double>(lines) / 1e6);
    std::printf("  %-38s %-10s %10s %10s %9s %8s %8s %8s %8s\n", "rows", "kept in", "rows", "MB", "bytes/row",
                "push ns", "[i] ns", "walk ns", "find ns");
    for (const Case &c : cases) {
        const Figures compact = measure<RowNumbers>(c.numbers());
        const Figures deque = measure<std::deque<std::uint64_t>>(c.numbers());
        for (const auto &[name, f] : {std::pair{"RowNumbers", compact}, std::pair{"deque", deque}}) {
            std::printf("  %-38s %-10s %10zu %10.1f %9.2f %8.1f %8.1f %8.1f %8.1f\n", c.label, name, f.rows,
                        f.heapPerRow * static_cast<double>(f.rows) / 1e6, f.heapPerRow, f.pushNs, f.randomNs,
                        f.walkNs, f.findNs);
        }
    }
    std::printf("Goal: well under 2 bytes a row dense (a bitmap: a bit for every line a chunk spans), at most about 4.2"
                " whatever the gaps below 2^32 lines a chunk (a chunk is %zu rows)\n",
                RowNumbers::kChunk);
    return 0;
}
