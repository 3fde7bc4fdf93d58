#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <new>

// The line numbers of a view's rows, rising: kept as a run (first, count)
// while every number follows the one before, as the rows of an unfiltered
// store do, so that millions of rows cost nothing; as a list from the first
// number that leaves a gap. The part of a deque's interface a view uses.
//
// The list is a deque of chunks of kChunk numbers, each chunk its first
// number and the others as a bitmap of the lines from it while the chunk
// spans fewer than 2048 lines (a filter that matches often: an eighth of a
// byte for every line spanned, cut to the span once the chunk is full, so a
// quarter of a byte a row when every other line matches), else as their
// distances from it: 16 bits each while the chunk spans less than 65536
// lines (2 bytes a row), 32 bits once it spans more (about 4 bytes a row
// however sparse the matches), 64 bits only for a chunk spanning more than
// 2^32 lines. Every chunk but the first (whose front is dropped) and the
// last is full, so a row's chunk is (row + dropped front of the first) /
// kChunk.
class RowNumbers {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::uint64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::uint64_t *;
        using reference = std::uint64_t;

        const_iterator() = default;
        const_iterator(const RowNumbers *rows, std::size_t at) : m_rows(rows), m_at(at) {}
        std::uint64_t operator*() const { return (*m_rows)[m_at]; }
        std::uint64_t operator[](difference_type n) const { return (*m_rows)[m_at + static_cast<std::size_t>(n)]; }
        const_iterator &operator++() { ++m_at; return *this; }
        const_iterator operator++(int) { const_iterator was = *this; ++m_at; return was; }
        const_iterator &operator--() { --m_at; return *this; }
        const_iterator operator--(int) { const_iterator was = *this; --m_at; return was; }
        const_iterator &operator+=(difference_type n) { m_at = static_cast<std::size_t>(static_cast<difference_type>(m_at) + n); return *this; }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return static_cast<difference_type>(a.m_at) - static_cast<difference_type>(b.m_at);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_at == b.m_at; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a.m_at <=> b.m_at; }

    private:
        const RowNumbers *m_rows = nullptr;
        std::size_t m_at = 0;
    };
    using iterator = const_iterator;

    static constexpr std::size_t kChunk = 256;

    std::size_t size() const { return static_cast<std::size_t>(m_count); }
    bool empty() const { return m_count == 0; }
    std::uint64_t operator[](std::size_t i) const
    {
        if (m_run)
            return m_first + i;
        const std::size_t at = i + m_skip;
        return m_chunks[at / kChunk].at(at % kChunk);
    }
    std::uint64_t front() const { return (*this)[0]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    void push_back(std::uint64_t number)
    {
        if (m_run) {
            if (m_count == 0)
                m_first = number;
            if (number == m_first + m_count) {
                ++m_count;
                return;
            }
            listed();
        }
        append(number);
    }
    // The numbers [first, end), rising after those held.
    void appendRange(std::uint64_t first, std::uint64_t end)
    {
        if (m_run && first < end && (m_count == 0 || first == m_first + m_count)) {
            if (m_count == 0)
                m_first = first;
            m_count += end - first;
            return;
        }
        for (std::uint64_t n = first; n < end; ++n)
            push_back(n);
    }
    void pop_front()
    {
        if (m_run) {
            ++m_first;
            --m_count;
        } else {
            dropFront(1);
        }
    }
    // Only a run at the front goes: the rows are dropped oldest first.
    void erase(const_iterator from, const_iterator to)
    {
        const auto n = static_cast<std::size_t>(to - from);
        if (m_run) {
            m_first += n;
            m_count -= n;
        } else {
            dropFront(n);
        }
    }

    // The bytes the numbers take besides the object itself: the chunks and
    // their distances (not the allocator's own bookkeeping).
    std::size_t memoryBytes() const
    {
        std::size_t bytes = m_chunks.size() * sizeof(Chunk);
        for (const Chunk &chunk : m_chunks)
            bytes += chunk.bytes();
        return bytes;
    }

private:
    struct Free {
        void operator()(void *p) const { ::operator delete(p); }
    };
    using Storage = std::unique_ptr<void, Free>;

    // kChunk numbers from the first (base): as a bitmap of the lines from
    // the base while the chunk spans fewer than kBitmapLines (a filter that
    // matches often: its bitmap is cut to the span once the chunk is full),
    // else as distances from the base, each of `width` bytes.
    static constexpr std::size_t kBitmapLines = 2048;
    static constexpr std::size_t kBitmapWords = kBitmapLines / 64;
    struct Chunk {
        explicit Chunk(std::uint64_t first) : base(first), data(::operator new(kBitmapWords * 8)), width(0), words(kBitmapWords)
        {
            std::memset(data.get(), 0, kBitmapWords * 8);
            bitmap()[0] = 1;
        }
        Chunk(const Chunk &other)
            : base(other.base), data(::operator new(other.bytes())), width(other.width), words(other.words),
              ranked(other.ranked)
        {
            std::memcpy(data.get(), other.data.get(), bytes());
        }
        Chunk &operator=(const Chunk &other)
        {
            if (this != &other)
                *this = Chunk(other);
            return *this;
        }
        Chunk(Chunk &&) noexcept = default;
        Chunk &operator=(Chunk &&) noexcept = default;

        // A full chunk's bitmap is followed by a byte for each of its words:
        // how many bits the words before it have set.
        std::size_t bytes() const
        {
            return width == 0 ? std::size_t{words} * 8 + (ranked ? words : 0) : kChunk * width;
        }

        std::uint64_t at(std::size_t k) const
        {
            switch (width) {
            case 0:
                return base + bitAt(k);
            case 2:
                return base + static_cast<const std::uint16_t *>(data.get())[k];
            case 4:
                return base + static_cast<const std::uint32_t *>(data.get())[k];
            default:
                return base + static_cast<const std::uint64_t *>(data.get())[k];
            }
        }
        // Number k of the chunk, the ones before it set. A number below the
        // base, which rising rows never bring, wraps to a 64-bit distance
        // and still reads back as itself.
        void put(std::size_t k, std::uint64_t number)
        {
            const std::uint64_t distance = number - base;
            if (width == 0 && distance < std::uint64_t{words} * 64) {
                bitmap()[distance / 64] |= std::uint64_t{1} << (distance % 64);
                if (k + 1 == kChunk)
                    fit(static_cast<std::size_t>(distance / 64) + 1);
                return;
            }
            const unsigned needed = distance <= 0xffffu ? 2 : distance <= 0xffffffffu ? 4 : 8;
            if (width == 0 || needed > width)
                widen(k, needed);
            switch (width) {
            case 2:
                static_cast<std::uint16_t *>(data.get())[k] = static_cast<std::uint16_t>(distance);
                break;
            case 4:
                static_cast<std::uint32_t *>(data.get())[k] = static_cast<std::uint32_t>(distance);
                break;
            default:
                static_cast<std::uint64_t *>(data.get())[k] = distance;
                break;
            }
        }

    private:
        std::uint64_t *bitmap() { return static_cast<std::uint64_t *>(data.get()); }
        const std::uint64_t *bitmap() const { return static_cast<const std::uint64_t *>(data.get()); }
        // The distance of the chunk's number k: where its k-th set bit is.
        std::uint64_t bitAt(std::size_t k) const
        {
            const std::uint64_t *w = bitmap();
            std::size_t i = 0;
            if (ranked) {
                // The last word with fewer bits before it than k + 1.
                const auto *before = reinterpret_cast<const std::uint8_t *>(w + words);
                while (i + 1 < words && before[i + 1] <= k)
                    ++i;
                k -= before[i];
            } else {
                for (;; ++i) {
                    const auto set = static_cast<std::size_t>(std::popcount(w[i]));
                    if (k < set)
                        break;
                    k -= set;
                }
            }
            return i * 64 + selectInWord(w[i], static_cast<unsigned>(k));
        }
        // Where the word's set bit r (from 0) is, a byte at a time.
        static unsigned selectInWord(std::uint64_t word, unsigned r)
        {
            for (unsigned shift = 0;; shift += 8) {
                const auto byte = static_cast<unsigned>((word >> shift) & 0xff);
                const unsigned set = kByteBits.count[byte];
                if (r < set)
                    return shift + kByteBits.select[byte][r];
                r -= set;
            }
        }
        // A full chunk's bitmap keeps only the words its span takes, and the
        // count of the bits before each word.
        void fit(std::size_t used)
        {
            used = std::min<std::size_t>(used, words);
            Storage fitted(::operator new(used * 9));
            std::memcpy(fitted.get(), data.get(), used * 8);
            const auto *w = static_cast<const std::uint64_t *>(fitted.get());
            auto *before = static_cast<std::uint8_t *>(fitted.get()) + used * 8;
            unsigned count = 0;
            for (std::size_t i = 0; i < used; ++i) {
                // At most 255: the last word holds the chunk's last number.
                before[i] = static_cast<std::uint8_t>(count);
                count += static_cast<unsigned>(std::popcount(w[i]));
            }
            data = std::move(fitted);
            words = static_cast<std::uint16_t>(used);
            ranked = true;
        }
        void widen(std::size_t filled, unsigned to)
        {
            Storage wider(::operator new(kChunk * to));
            const auto store = [&](std::size_t k, std::uint64_t distance) {
                if (to == 2)
                    static_cast<std::uint16_t *>(wider.get())[k] = static_cast<std::uint16_t>(distance);
                else if (to == 4)
                    static_cast<std::uint32_t *>(wider.get())[k] = static_cast<std::uint32_t>(distance);
                else
                    static_cast<std::uint64_t *>(wider.get())[k] = distance;
            };
            if (width == 0) {
                // The set bits in order are the distances of the first numbers.
                std::size_t k = 0;
                for (std::size_t i = 0; i < words && k < filled; ++i) {
                    for (std::uint64_t word = bitmap()[i]; word != 0 && k < filled; word &= word - 1)
                        store(k++, i * 64 + static_cast<std::uint64_t>(std::countr_zero(word)));
                }
            } else {
                for (std::size_t k = 0; k < filled; ++k)
                    store(k, at(k) - base);
            }
            data = std::move(wider);
            width = to;
        }

    public:
        std::uint64_t base;
        Storage data;
        unsigned width = 0;   // 0: a bitmap of `words` words; else bytes a distance
        std::uint16_t words = 0;
        bool ranked = false;  // a full bitmap, with its counts
    };

    // The bits set in each byte value, and where the byte's set bit r is.
    struct ByteBits {
        std::uint8_t count[256];
        std::uint8_t select[256][8];
    };
    static constexpr ByteBits kByteBits = [] {
        ByteBits table{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            unsigned set = 0;
            for (unsigned bit = 0; bit < 8; ++bit) {
                if (byte & (1u << bit))
                    table.select[byte][set++] = static_cast<std::uint8_t>(bit);
            }
            table.count[byte] = static_cast<std::uint8_t>(set);
        }
        return table;
    }();

    void append(std::uint64_t number)
    {
        const std::size_t k = (m_skip + static_cast<std::size_t>(m_count)) % kChunk;
        if (k == 0)
            m_chunks.emplace_back(number);
        else
            m_chunks.back().put(k, number);
        ++m_count;
    }
    void dropFront(std::size_t n)
    {
        m_count -= n;
        if (m_count == 0) {
            // Nothing left: a run again, as a new view's rows start.
            m_chunks.clear();
            m_skip = 0;
            m_run = true;
            return;
        }
        m_skip += n;
        m_chunks.erase(m_chunks.begin(), m_chunks.begin() + static_cast<std::ptrdiff_t>(m_skip / kChunk));
        m_skip %= kChunk;
    }
    void listed()
    {
        m_run = false;
        const std::uint64_t count = m_count;
        m_count = 0;
        m_skip = 0;
        for (std::uint64_t i = 0; i < count; ++i)
            append(m_first + i);
    }

    bool m_run = true;
    std::uint64_t m_first = 0; // of a run
    std::uint64_t m_count = 0;
    // Of a list: the chunks, and how many numbers of the first one are gone.
    std::deque<Chunk> m_chunks;
    std::size_t m_skip = 0;
};
