#pragma once

#include "display/ListenerList.h"
#include "display/LogLine.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

enum class HistoryKind : std::uint8_t {
    Line,  // a complete debug line
    Event, // something that happened to the device or the system
};

struct HistoryEntry {
    RecordTime time;
    std::string text;
    HistoryKind kind = HistoryKind::Line;
};

// Told of every entry as it is added, after the store holds it.
class HistoryListener {
public:
    virtual ~HistoryListener() = default;
    virtual void historyAppended(std::uint64_t number, const HistoryEntry &entry) = 0;
};

// The lines of the run, each with the host time it completed, bounded: the
// newest kCapacity entries are held, the oldest goes first. Every entry
// gets a number, counting from 0 at the first entry of the run, that it
// keeps while it is held; the held ones are [firstNumber(), endNumber()).
class History {
public:
    static constexpr std::size_t kCapacity = 100000;

    explicit History(std::size_t capacity = kCapacity) : m_capacity(capacity > 0 ? capacity : 1) {}
    History(const History &) = delete;
    History &operator=(const History &) = delete;

    void append(RecordTime time, HistoryKind kind, std::string_view text);

    std::size_t size() const { return m_entries.size(); }
    std::size_t capacity() const { return m_capacity; }
    std::uint64_t firstNumber() const { return m_end - m_entries.size(); }
    std::uint64_t endNumber() const { return m_end; }
    bool holds(std::uint64_t number) const { return number >= firstNumber() && number < m_end; }
    // The entry of a held number.
    const HistoryEntry &at(std::uint64_t number) const { return m_entries[number - firstNumber()]; }

    void subscribe(HistoryListener *listener);
    void unsubscribe(HistoryListener *listener);

private:
    std::size_t m_capacity;
    std::deque<HistoryEntry> m_entries;
    std::uint64_t m_end = 0;
    ListenerList<HistoryListener> m_listeners;
};
