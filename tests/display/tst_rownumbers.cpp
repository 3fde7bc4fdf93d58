/*
 * Checks RowNumbers against a std::deque that is given the same changes: scripted steps around the
 * limits of its storage, iterator arithmetic, copies and moves, a seeded random mix and appended
 * ranges. In the scripted cases a Step only describes a change, apply() carries it out on both
 * containers, and expectSame() compares them by size, front, index and iteration. Both must get
 * the same changes in the same order, or later comparisons mean nothing. Numbers are pushed in
 * rising order while rows are held, which the binary searches by line number depend on.
 */
#include "display/RowNumbers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

// The line numbers of a view's rows: a run while they follow each other, a
// list in chunks of bitmaps or distances once they leave gaps. Every case is played on
// the numbers and on a plain deque, and the two must read the same after
// every step.

namespace {

// The cases are sized by the class's own constant, so that steps meant to end just before, on or
// after a chunk's border still do so if it changes.
constexpr std::size_t kChunk = RowNumbers::kChunk;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One change to play on both containers. The kind decides which of the other two fields counts;
// the helpers below leave the unused one empty or zero.
struct Step {
    enum Kind { Push, Pop, Erase } kind;
    std::vector<std::uint64_t> numbers; // Push
    std::size_t n = 0;                  // Pop: times; Erase: rows from the front
};

// Gives count numbers, gap apart: runOf(1, 4, 2) is 1, 3, 5, 7. The last is first + (count - 1) *
// gap, which a caller near the top has to keep in range: runOf(kMax - 600, 600) ends at kMax - 1.
std::vector<std::uint64_t> runOf(std::uint64_t first, std::size_t count, std::uint64_t gap = 1)
{
    std::vector<std::uint64_t> numbers;
    for (std::size_t i = 0; i < count; ++i)
        numbers.push_back(first + i * gap);
    return numbers;
}

// Puts the parts one after another without sorting them or dropping duplicates, so the caller has
// to list them in rising order: joined({runOf(0, 3, 2), {65'535}}) is 0, 2, 4, 65535.
std::vector<std::uint64_t> joined(std::initializer_list<std::vector<std::uint64_t>> parts)
{
    std::vector<std::uint64_t> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Step push(std::vector<std::uint64_t> numbers) { return {Step::Push, std::move(numbers), 0}; }
// pop(n) stands for n single calls of pop_front() and erase(n) for one call on a range. Both
// should leave the same rows, but they reach a chunk's border in different ways.
Step pop(std::size_t times) { return {Step::Pop, {}, times}; }
Step erase(std::size_t n) { return {Step::Erase, {}, n}; }

void apply(const Step &step, RowNumbers &rows, std::deque<std::uint64_t> &reference)
{
    switch (step.kind) {
    case Step::Push:
        for (const std::uint64_t n : step.numbers) {
            rows.push_back(n);
            reference.push_back(n);
        }
        break;
    case Step::Pop:
        // Checked before anything is dropped, because pop_front() on an empty deque is undefined.
        // A script that drops too much then fails with a message.
        ASSERT_LE(step.n, reference.size());
        for (std::size_t i = 0; i < step.n; ++i) {
            rows.pop_front();
            reference.pop_front();
        }
        break;
    case Step::Erase:
        ASSERT_LE(step.n, reference.size());
        // With n of 0 this is an empty range at the front, which has to leave the rows as they
        // are; one of the cases plays it.
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(step.n));
        reference.erase(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(step.n));
        break;
    }
}

void expectSame(const RowNumbers &rows, const std::deque<std::uint64_t> &reference)
{
    // A fatal check, since the loop below indexes the rows up to the reference's size and must not
    // read past their end.
    ASSERT_EQ(rows.size(), reference.size());
    EXPECT_EQ(rows.empty(), reference.empty());
    if (!reference.empty()) {
        EXPECT_EQ(rows.front(), reference.front());
    }
    // Stops at the first row that differs; after a shift by one row, nearly all the rows behind it
    // would be reported too.
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_EQ(rows[i], reference[i]) << "row " << i;
    // The form with four iterators compares the lengths too, so it also tests where end() lies.
    // The loop above read by index, this reads by iterator.
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), reference.begin(), reference.end()));
}

} // namespace

TEST(RowNumbers, ReadsAsADequeOfTheSameNumbers)
{
    struct Case {
        const char *label;
        std::vector<Step> steps;
        bool endsAsARun;
    };
    // Distances count from a chunk's first number: after 1, 2, 3 the number 0x1'0000'0000 lies
    // 2^32 - 1 from the 1, and the next lies 2^32 from it, though only one past its neighbour.
    // Scripts that go on after emptying must drop exactly what they pushed: of 5 * kChunk + 10
    // rows, the long script takes kChunk - 1, 1, 1, kChunk, 2 * kChunk + 3, kChunk - 5 and 11,
    // which leaves none.
    const std::vector<Case> cases{
        {"a run, its front dropped", {push(runOf(7, 1000)), erase(10), pop(5), erase(0), push(runOf(7 + 1000, 3))}, true},
        {"a run emptied starts again anywhere", {push(runOf(100, 300)), erase(300), push(runOf(3, 40)), pop(40), push({9})}, true},
        {"a run that becomes a list across chunks",
         {push(joined({runOf(5, 600), {700}, runOf(701, 10), {900}}))}, false},
        {"a run that becomes a list at once", {push({4, 6})}, false},
        {"dense: every other line", {push(runOf(1, 5 * kChunk + 17, 2))}, false},
        {"dense numbers far from zero", {push(runOf(1'000'000'000'000, 3 * kChunk, 3))}, false},
        {"a bitmap to its last line, then a line past it widens to 16 bits",
         {push(joined({runOf(0, 200, 3), {2047, 2048}, runOf(2050, kChunk, 7)}))}, false},
        {"a full bitmap cut to its span, the next chunk a bitmap again",
         {push(joined({runOf(0, kChunk, 8), runOf(5000, kChunk + 1), runOf(9000, kChunk, 2)})), erase(kChunk + 3)},
         false},
        {"a gap beyond 16 bits widens a chunk it has filled half",
         {push(joined({runOf(10, kChunk + 100, 2), runOf(10 + 2 * (kChunk + 100) + 70'000, kChunk, 2)}))}, false},
        {"the chunk after a widened one starts narrow again",
         {push(joined({runOf(0, 3, 2), {65'535, 65'536, 65'537}, runOf(70'000, 2 * kChunk)}))}, false},
        {"a gap of 65535 fits 16 bits, 65536 does not",
         {push(joined({{0, 65'535}, runOf(65'536, kChunk - 2), {1'000'000}, runOf(1'065'535, kChunk)}))}, false},
        {"sparse: a match every 100000 lines", {push(runOf(0, 4 * kChunk + 3, 100'000))}, false},
        {"a distance of 2^32 - 1 fits 32 bits, 2^32 does not",
         {push(joined({{1, 2, 3, 0x1'0000'0000, 0x1'0000'0001}, runOf(0x1'0000'0002, kChunk)}))}, false},
        {"a gap beyond 32 bits straight from 16", {push(joined({{5, 6}, runOf(5 + (1ull << 40), kChunk)}))}, false},
        {"huge gaps widen to 64 bits from 16 and from 32",
         {push(joined({{1, 2, 3}, {(1ull << 33) + 3}, runOf((1ull << 33) + 4, 300, 70'000),
                       {(1ull << 40), (1ull << 40) + 1, 0xffffffffull + (1ull << 40) + 2}, runOf(kMax - 600, 600)}))},
         false},
        {"the largest numbers", {push({0, kMax - 1, kMax})}, false},
        {"pop and erase across chunk boundaries down to empty, then refilled",
         {push(runOf(0, 5 * kChunk + 10, 3)), pop(kChunk - 1), pop(1), pop(1), erase(kChunk),
          erase(2 * kChunk + 3), pop(kChunk - 5), pop(11), push(runOf(50, 20)), push(joined({{80}, runOf(81, 2 * kChunk, 5)})),
          erase(kChunk + 1), erase(kChunk + 20), push({7}), push(runOf(9, kChunk + 1, 2))},
         false},
        {"a list emptied becomes a run", {push({1, 5, 9}), erase(3), push(runOf(20, 2 * kChunk))}, true},
        {"erase a whole chunk from a chunk's start", {push(runOf(0, 3 * kChunk, 2)), erase(kChunk), erase(kChunk), pop(1)},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RowNumbers rows;
        std::deque<std::uint64_t> reference;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("after step " + std::to_string(s));
            // A fatal check inside apply() only returns from apply(). The macro ends the test as
            // well, so that a half-played step is not compared.
            ASSERT_NO_FATAL_FAILURE(apply(c.steps[s], rows, reference));
            expectSame(rows, reference);
        }
        // A run holds no numbers of its own: an unfiltered view costs nothing.
        if (c.endsAsARun) {
            // This holds for the list that was emptied and then became a run, too: it has to have
            // given back its chunks.
            EXPECT_EQ(rows.memoryBytes(), 0u);
        } else {
            EXPECT_GT(rows.memoryBytes(), 0u);
        }
    }
}

TEST(RowNumbers, IteratorsActAsRandomAccess)
{
    // A view looks rows up by number (lower_bound) and counts rows as
    // iterator distances; the list spans chunks of all three widths.
    RowNumbers rows;
    std::deque<std::uint64_t> reference;
    const auto numbers = joined({runOf(3, 10), runOf(20, kChunk, 2), runOf(100'000, kChunk, 90'000), {1ull << 45},
                                 runOf((1ull << 45) + 7, kChunk + 9, 5)});
    for (const std::uint64_t n : numbers) {
        rows.push_back(n);
        reference.push_back(n);
    }
    for (std::size_t i = 0; i < kChunk + 3; ++i) { // a first chunk with its front gone
        rows.pop_front();
        reference.pop_front();
    }
    ASSERT_EQ(rows.size(), reference.size());

    const auto size = static_cast<std::ptrdiff_t>(rows.size());
    EXPECT_EQ(rows.end() - rows.begin(), size);
    EXPECT_EQ(std::distance(rows.begin(), rows.end()), size);
    // kChunk + 3 rows are gone from the front, so row 0 is the fourth of its chunk. Row kChunk - 4
    // is then the last one of that chunk and row kChunk - 3 the first of the next, which puts a
    // step over the border among those tried below.
    for (const std::ptrdiff_t at : {std::ptrdiff_t{0}, std::ptrdiff_t{1}, std::ptrdiff_t{kChunk - 4},
                                    std::ptrdiff_t{kChunk - 3}, size / 2, size - 1}) {
        SCOPED_TRACE("at " + std::to_string(at));
        const auto it = rows.begin() + at;
        EXPECT_EQ(*it, reference[static_cast<std::size_t>(at)]);
        EXPECT_EQ(*(at + rows.begin()), *it);
        EXPECT_EQ(rows.begin()[at], *it);
        EXPECT_EQ(*(rows.end() - (size - at)), *it);
        EXPECT_EQ(it - rows.begin(), at);
        EXPECT_EQ(rows.begin() - it, -at);
        auto walked = it;
        // The last row has no next one: a step forward gives end(), which must not be read.
        if (at + 1 < size) {
            EXPECT_EQ(*++walked, reference[static_cast<std::size_t>(at + 1)]);
            // The postfix form returns the place before the step, so this reads row at + 1 once
            // more, and only then is walked back at it.
            EXPECT_EQ(*walked--, reference[static_cast<std::size_t>(at + 1)]);
            EXPECT_EQ(walked, it);
            EXPECT_LT(it, it + 1);
            EXPECT_EQ(it[1], reference[static_cast<std::size_t>(at + 1)]);
        }
        if (at > 0) {
            walked = it;
            walked -= 1;
            EXPECT_EQ(*walked, reference[static_cast<std::size_t>(at - 1)]);
            // Goes forward to row at and back again, so both += and the prefix form have to return
            // the iterator itself, already moved.
            EXPECT_EQ(*--(walked += 1), reference[static_cast<std::size_t>(at - 1)]);
            EXPECT_GT(it, rows.begin());
        }

        // Every held number is found at its row; one between two rows
        // lands on the next row, one past the last at end().
        const std::uint64_t held = reference[static_cast<std::size_t>(at)];
        EXPECT_EQ(std::lower_bound(rows.begin(), rows.end(), held) - rows.begin(), at);
        // The rows left are at least 2 apart, so held + 1 is not a number held, and the search has
        // to give row at + 1, or end() for the last row.
        const std::uint64_t between = held + 1;
        EXPECT_EQ(std::lower_bound(rows.begin(), rows.end(), between) - rows.begin(),
                  std::lower_bound(reference.begin(), reference.end(), between) - reference.begin());
    }
    EXPECT_EQ(std::lower_bound(rows.begin(), rows.end(), reference.back() + 1), rows.end());
    EXPECT_EQ(std::lower_bound(rows.begin(), rows.end(), 0), rows.begin());
}

TEST(RowNumbers, CopiesAndMovesKeepTheirOwnNumbers)
{
    RowNumbers rows;
    for (const std::uint64_t n : joined({runOf(0, kChunk + 5, 2), {200'000}}))
        rows.push_back(n);
    // A snapshot in a container of its own, which no later change to the rows can reach.
    const std::deque<std::uint64_t> before(rows.begin(), rows.end());

    RowNumbers copy = rows;
    // Takes off the whole first chunk and one row of the second, then appends at the end. If the
    // copy shared its chunks with the original, either change could show in it.
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kChunk + 1));
    rows.push_back(300'000);
    expectSame(copy, before);

    RowNumbers moved = std::move(copy);
    expectSame(moved, before);
    // The object moved from is given a new value before it is read again. Emptying the other one
    // next shows that this assignment copied the numbers.
    copy = moved;
    moved = {};
    EXPECT_TRUE(moved.empty());
    expectSame(copy, before);
}

TEST(RowNumbers, MatchesADequeOverARandomMixOfSteps)
{
    // Gaps of every width, rows dropped from the front by one and by many,
    // and emptied now and then: the mix the view sees over a long capture.
    std::mt19937_64 random(20240611);
    // The gap of 1 stands three times, so that runs come up often. The rest lie on both sides of
    // the widths: 65535 still fits 16 bits and 65536 does not, 2^31 fits 32 bits and 2^33 does
    // not.
    const std::uint64_t gaps[] = {1, 1, 1, 2, 7, 300, 65'535, 65'536, 70'000, 1ull << 31, 1ull << 33};
    RowNumbers rows;
    std::deque<std::uint64_t> reference;
    std::uint64_t next = 0;
    for (int round = 0; round < 4000; ++round) {
        // Out of 100, 70 rolls push up to 199 numbers, 15 pop up to 299 rows, 13 erase a random
        // part of the front and 2 erase everything. On empty rows, a roll of 70 or more does
        // nothing.
        const auto roll = random() % 100;
        if (roll < 70) {
            const std::uint64_t gap = gaps[random() % std::size(gaps)];
            // The bound keeps next from wrapping round: the largest gap is 2^33, and added to a
            // number below kMax - 2^34 it stays below kMax. As next is not set back when the rows
            // are emptied, the numbers only rise.
            for (auto i = random() % 200; i > 0 && next < kMax - (1ull << 34); --i) {
                rows.push_back(next);
                reference.push_back(next);
                next += gap;
            }
        } else if (roll < 85 && !reference.empty()) {
            for (auto i = random() % 300; i > 0 && !reference.empty(); --i) {
                rows.pop_front();
                reference.pop_front();
            }
        } else if (!reference.empty()) {
            // The + 1 lets the random part be anything from no row to all of them.
            const auto n = roll < 98 ? random() % (reference.size() + 1) : reference.size();
            rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(n));
            reference.erase(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Each round checks only the size, the front and one random row. Comparing all the rows
        // takes time in proportion to their number, so that is left to every 500th round and the
        // end.
        ASSERT_EQ(rows.size(), reference.size()) << "round " << round;
        if (!reference.empty()) {
            const auto i = random() % reference.size();
            ASSERT_EQ(rows[i], reference[i]) << "round " << round << ", row " << i;
            ASSERT_EQ(rows.front(), reference.front()) << "round " << round;
        }
        if (round % 500 == 0)
            expectSame(rows, reference);
    }
    expectSame(rows, reference);
}

TEST(RowNumbers, RangesAppendAsTheirNumbersOneByOne)
{
    // A run that goes on, a range after a gap (a list from then on), a range
    // after the list, and empty ranges anywhere.
    RowNumbers rows;
    std::deque<std::uint64_t> reference;
    // The ranges leave out their end: {5, 300} adds 5 to 299 and {300, 700} goes straight on,
    // while {900, 1200} leaves a gap after 699. An empty range comes once before there are any
    // rows and once after a run, and must add nothing in either place.
    for (const auto &[first, end] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {5, 5}, {5, 300}, {300, 700}, {700, 700}, {900, 1200}, {1200, 1201}, {70000, 70600}}) {
        rows.appendRange(first, end);
        for (std::uint64_t n = first; n < end; ++n)
            reference.push_back(n);
        expectSame(rows, reference);
    }
}
