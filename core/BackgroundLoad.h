#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <utility>

// A load of one of the program's own files (a token table, the highlight
// rules) on a thread of its own: the poll's thread only starts it and asks
// whether it is done, so that a large file or a slow disk never makes a tick
// late. One load at a time; a change while one runs starts another once the
// first ends, and only the newest result is taken. The loads themselves are
// bounded (regular files of at most 1 MiB, opened without waiting), so the
// end of the run, which waits for a load under way, waits briefly.
template <typename Result>
class BackgroundLoad {
public:
    using Job = std::function<Result()>;

    // Starts job, or keeps it for when the load under way has ended.
    void request(Job job)
    {
        if (m_running.valid()) {
            m_next = std::move(job);
            return;
        }
        m_running = std::async(std::launch::async, std::move(job));
    }

    // The result of the newest load once it is done; nothing while a load
    // runs or when none was asked for.
    std::optional<Result> take()
    {
        if (!m_running.valid() || m_running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return std::nullopt;
        std::optional<Result> result;
        try {
            result = m_running.get();
        } catch (...) {
            // A loader reports its failures in its result; anything else
            // (memory) leaves what is in use as it is.
        }
        if (m_discarded) {
            m_discarded = false;
            result.reset();
        }
        if (m_next) {
            // The file changed again meanwhile: this result is old already.
            m_running = std::async(std::launch::async, std::move(*m_next));
            m_next.reset();
            return std::nullopt;
        }
        return result;
    }

    // Forgets what was asked for: the load under way ends unseen (the file
    // it reads is no longer the one in use, or what it held was just saved).
    void discard()
    {
        m_next.reset();
        if (m_running.valid())
            m_discarded = true;
    }

    // Whether a load was asked for and not yet taken.
    bool busy() const { return m_running.valid(); }

    // Waits for the load under way and takes it (tests, and a face that must
    // show the result before it goes on).
    std::optional<Result> wait()
    {
        while (m_running.valid()) {
            m_running.wait();
            if (auto result = take())
                return result;
        }
        return std::nullopt;
    }

private:
    std::future<Result> m_running;
    std::optional<Job> m_next;
    bool m_discarded = false;
};
