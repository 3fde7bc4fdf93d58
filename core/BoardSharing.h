#pragma once

#include "core/WatchOffer.h"
#include "display/LineFormat.h"

#include <cstddef>
#include <string>

class Session;

// The desktop program's offer of its board to the other viewers of the same
// user (glintwatch-cli, another window): while the session holds a board's
// lock, the board is offered by its serial (WatchOffer); when it lets the
// board go, the offer ends. A refused watcher is told as the board lock's
// message. poll() runs after each tick and never waits.
class BoardSharing {
public:
    explicit BoardSharing(Session &session);

    void poll();
    bool offered() const { return m_offer.isOpen(); }
    std::size_t watchers() const { return m_offer.watchers(); }
    // The end of the run: the watchers get what waits, then their streams close.
    void close();

private:
    Session &m_session;
    LineClock m_clock;
    WatchOffer m_offer;
    std::string m_serial;
    // The offer could not be made for this serial: not tried again for it.
    std::string m_failedFor;
};
