#pragma once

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
// number and the others' distances from it: 16 bits each while the chunk
// spans less than 65536 lines (about 2 bytes a row for a filter that matches
// often), 32 bits once it spans more (about 4 bytes a row however sparse the
// matches), 64 bits only for a chunk spanning more than 2^32 lines. Every
// chunk but the first (whose front is dropped) and the last is full, so a
// row's chunk is (row + dropped front of the first) / kChunk.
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
            bytes += kChunk * chunk.width;
        return bytes;
    }

private:
    struct Free {
        void operator()(void *p) const { ::operator delete(p); }
    };
    using Storage = std::unique_ptr<void, Free>;

    // kChunk numbers as their distances from the first (base), each of
    // `width` bytes; room for all of them from the start.
    struct Chunk {
        explicit Chunk(std::uint64_t first) : base(first), data(::operator new(kChunk * sizeof(std::uint16_t)))
        {
            static_cast<std::uint16_t *>(data.get())[0] = 0;
        }
        Chunk(const Chunk &other) : base(other.base), data(::operator new(kChunk * other.width)), width(other.width)
        {
            std::memcpy(data.get(), other.data.get(), kChunk * width);
        }
        Chunk &operator=(const Chunk &other)
        {
            if (this != &other)
                *this = Chunk(other);
            return *this;
        }
        Chunk(Chunk &&) noexcept = default;
        Chunk &operator=(Chunk &&) noexcept = default;

        std::uint64_t at(std::size_t k) const
        {
            switch (width) {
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
            const unsigned needed = distance <= 0xffffu ? 2 : distance <= 0xffffffffu ? 4 : 8;
            if (needed > width)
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
        void widen(std::size_t filled, unsigned to)
        {
            Storage wider(::operator new(kChunk * to));
            for (std::size_t k = 0; k < filled; ++k) {
                const std::uint64_t distance = at(k) - base;
                if (to == 4)
                    static_cast<std::uint32_t *>(wider.get())[k] = static_cast<std::uint32_t>(distance);
                else
                    static_cast<std::uint64_t *>(wider.get())[k] = distance;
            }
            data = std::move(wider);
            width = to;
        }

        std::uint64_t base;
        Storage data;
        unsigned width = 2;
    };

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
