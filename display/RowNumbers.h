#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>

// The line numbers of a view's rows, rising: kept as a run (first, count)
// while every number follows the one before, as the rows of an unfiltered
// store do, so that millions of rows cost nothing; as a list from the first
// number that leaves a gap. The part of a deque's interface a view uses.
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

    std::size_t size() const { return m_run ? static_cast<std::size_t>(m_count) : m_list.size(); }
    bool empty() const { return size() == 0; }
    std::uint64_t operator[](std::size_t i) const { return m_run ? m_first + i : m_list[i]; }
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
        m_list.push_back(number);
    }
    void pop_front()
    {
        if (m_run) {
            ++m_first;
            --m_count;
        } else {
            m_list.pop_front();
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
            m_list.erase(m_list.begin(), m_list.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }

private:
    void listed()
    {
        m_run = false;
        for (std::uint64_t i = 0; i < m_count; ++i)
            m_list.push_back(m_first + i);
    }

    bool m_run = true;
    std::uint64_t m_first = 0;
    std::uint64_t m_count = 0;
    std::deque<std::uint64_t> m_list;
};
