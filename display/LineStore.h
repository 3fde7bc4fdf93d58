#pragma once

#include "display/History.h"
#include "display/LineFormat.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

// Told of lines a store took in: the numbers [first, end), all held when told.
class LineStoreListener {
public:
    virtual ~LineStoreListener() = default;
    virtual void linesAppended(std::uint64_t first, std::uint64_t end) = 0;
};

// A test of a store's lines run on other threads ahead of the one that asks
// (a filter over a recording that decodes its lines on demand). Made for one
// test; the lines it has tested are handed on in their order.
class LineSearch {
public:
    using Test = std::function<bool(std::string_view text)>;
    // Makes a test for one thread; called on the asking thread.
    using MakeTest = std::function<Test()>;
    using Found = std::function<void(std::uint64_t number, std::size_t length)>;
    struct Taken {
        std::uint64_t next = 0; // the first line not tested
        bool pending = false;   // lines from next on are being tested
    };
    virtual ~LineSearch() = default;
    // Hands on the lines from `from` on that passed, in order, until the
    // deadline or until the lines tested so far are handed on; `from` is
    // where the caller stands (it may have tested lines itself). With
    // nothing pending the lines from next on are the caller's to test.
    virtual Taken take(std::uint64_t from, std::chrono::steady_clock::time_point deadline, const Found &found) = 0;
};

// Lines that a history window shows: the run's history, or the lines of a
// recording. Every line has a number that it keeps while it is held; the
// held ones are [firstNumber(), endNumber()), and only the oldest ever go.
class LineStore {
public:
    virtual ~LineStore() = default;

    virtual std::uint64_t firstNumber() const = 0;
    virtual std::uint64_t endNumber() const = 0;
    bool holds(std::uint64_t number) const { return number >= firstNumber() && number < endNumber(); }
    std::uint64_t size() const { return endNumber() - firstNumber(); }

    // A held line's text (the firmware's bytes; an event with its mark),
    // kind and time. The text stays valid until the line is dropped.
    virtual std::string_view text(std::uint64_t number) const = 0;
    virtual HistoryKind kind(std::uint64_t number) const = 0;
    virtual LineTime time(std::uint64_t number) const = 0;
    // The history's own entry of a held line, for a store over a History.
    virtual const HistoryEntry *historyEntry(std::uint64_t) const { return nullptr; }
    // The length of the longest held line, for a store that decodes its
    // texts only when asked (a recording read from its file): a view then
    // reads no text to show every line, and takes this for the widest.
    // Nothing for a store whose texts are at hand.
    virtual std::optional<std::size_t> longestLine() const { return std::nullopt; }
    // A search of the held lines by other threads, for a store whose lines
    // cost more to read than to test; nullptr for one that reads them at
    // once. Each thread gets a test of its own.
    virtual std::unique_ptr<LineSearch> search(LineSearch::MakeTest) { return nullptr; }

    virtual void subscribe(LineStoreListener *listener) = 0;
    virtual void unsubscribe(LineStoreListener *listener) = 0;
};

// The run's history as a line store.
class HistoryLineStore final : public LineStore, private HistoryListener {
public:
    explicit HistoryLineStore(History &history) : m_history(history) {}
    ~HistoryLineStore() override { m_history.unsubscribe(this); }
    HistoryLineStore(const HistoryLineStore &) = delete;
    HistoryLineStore &operator=(const HistoryLineStore &) = delete;

    std::uint64_t firstNumber() const override { return m_history.firstNumber(); }
    std::uint64_t endNumber() const override { return m_history.endNumber(); }
    std::string_view text(std::uint64_t number) const override { return m_history.at(number).text; }
    HistoryKind kind(std::uint64_t number) const override { return m_history.at(number).kind; }
    LineTime time(std::uint64_t number) const override { return LineTime{m_history.at(number).time, {}}; }
    const HistoryEntry *historyEntry(std::uint64_t number) const override { return &m_history.at(number); }

    // One listener: the view over it.
    void subscribe(LineStoreListener *listener) override
    {
        m_listener = listener;
        m_history.subscribe(this);
    }
    void unsubscribe(LineStoreListener *listener) override
    {
        if (m_listener == listener) {
            m_listener = nullptr;
            m_history.unsubscribe(this);
        }
    }

private:
    void historyAppended(std::uint64_t number, const HistoryEntry &) override
    {
        if (m_listener != nullptr)
            m_listener->linesAppended(number, number + 1);
    }

    History &m_history;
    LineStoreListener *m_listener = nullptr;
};
