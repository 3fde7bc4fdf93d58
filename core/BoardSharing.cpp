/*
 * Follows the session's hold on a board: each poll opens or closes the watch offer to match, then
 * lets the offer do its own work.
 */
#include "core/BoardSharing.h"

#include "core/Session.h"

BoardSharing::BoardSharing(Session &session)
    : m_session(session), m_offer(session, [this] { return m_clock.now(); }, m_clock.startTime())
{
}

void BoardSharing::poll()
{
    const bool owns = m_session.ownsBoard() && !m_session.serial().empty();
    // A new serial opens the offer again even while one is open. A failed serial stays barred
    // until another fails or an open offer closes.
    if (owns && (!m_offer.isOpen() || m_serial != m_session.serial()) && m_failedFor != m_session.serial()) {
        m_serial = m_session.serial();
        // With no runtime folder the board is simply not offered.
        if (!m_offer.open(m_serial, nullptr))
            m_failedFor = m_serial;
    } else if (!owns && m_offer.isOpen()) {
        m_offer.close();
        m_failedFor.clear();
    }
    m_offer.poll([this](const std::string &line) { m_session.tell(MessageKind::BoardLock, line); });
}

void BoardSharing::close()
{
    m_offer.close();
}
