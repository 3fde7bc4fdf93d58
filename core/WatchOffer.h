#pragma once

#include "display/LineFormat.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Session;

// The owner of a board offers its session to other viewers of the same
// user on the same machine (glintwatch-cli --watch), one channel per board,
// named by its serial: on Linux a local socket in a folder only that user
// can enter ($XDG_RUNTIME_DIR/glintwatch/, 0700); on Windows a named pipe
// whose name holds the user's SID (\\.\pipe\glintwatch-watch-SID-SERIAL)
// and whose access list admits that user alone. Each watcher that connects
// (the peer's user checked) gets the recording stream (docs/recording-format.md) from
// now: a session header, the board's state, then everything the session
// tells, through a queue of its own. A watcher that does not keep up never
// holds up the owner: past its queue's limit its records are dropped and its
// stream says how many where they were.
//
// Everything here runs on the owner's loop and never waits: poll() takes
// new watchers and hands over what each has waiting.
class WatchOffer {
public:
    using Clock = std::function<LineTime()>;
    // How often what waits for the watchers is handed to their streams.
    static constexpr std::chrono::milliseconds kHandOverInterval{40};

    WatchOffer(Session &session, Clock clock, LineTime start);
    ~WatchOffer(); // close()
    WatchOffer(const WatchOffer &) = delete;
    WatchOffer &operator=(const WatchOffer &) = delete;

    // Offers the board of this serial; false and a sentence in *why when it
    // cannot (no runtime folder, a folder not the user's own): the run goes
    // on unwatched.
    bool open(const std::string &serial, std::string *why);
    bool isOpen() const;
    // Takes new watchers and hands over what waits. Lines for stderr (a
    // watcher refused) go to said.
    void poll(const std::function<void(const std::string &)> &said);
    // No new watchers; those there get what waits (briefly) and are closed.
    void close();
    std::size_t watchers() const;

    // The socket (on Windows the pipe) that offers the board of this serial;
    // nullopt and *why when the runtime folder (the user) is not known.
    static std::optional<std::string> socketPath(const std::string &serial, std::string *why);
    // The serials of the boards offered now, by the sockets there (the
    // pipes of this user's; a system that cannot list its pipes, as Wine,
    // lists none).
    static std::vector<std::string> offeredSerials();
    // A watcher's end of the socket that offers the board of this serial (on
    // Windows a C runtime descriptor of the pipe, read only, its owner
    // checked to be this user); -1 and a sentence in *why when nobody
    // offers it. On Windows it waits up to a second for an owner whose
    // listening instance was just taken by another watcher.
    static int connectTo(const std::string &serial, std::string *why);

private:
    struct Watcher;
    // A watcher whose writer is open: its stream starts.
    void welcome(std::unique_ptr<Watcher> watcher);
    // What waits goes out, a few times a second; a watcher that went away is let go.
    void handOver();
    // Those there get what waits (briefly) and are closed.
    void closeWatchers();

    Session &m_session;
    Clock m_clock;
    LineTime m_start;
#if defined(_WIN32)
    struct Listener;
    std::unique_ptr<Listener> m_listener; // the pipe's instance waiting for the next watcher
#else
    int m_listen = -1;
#endif
    std::string m_path;
    std::vector<std::unique_ptr<Watcher>> m_watchers;
    std::chrono::steady_clock::time_point m_nextHandOver;
};
