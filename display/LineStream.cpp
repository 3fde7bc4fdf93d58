#include "display/LineStream.h"

#include <algorithm>

void LineStream::subscribe(LineListener *listener)
{
    if (listener != nullptr && std::find(m_listeners.cbegin(), m_listeners.cend(), listener) == m_listeners.cend())
        m_listeners.push_back(listener);
}

void LineStream::unsubscribe(LineListener *listener)
{
    // While a line is being delivered the slot is only emptied, so that the
    // delivery's walk over the list stays valid; it is removed afterwards.
    if (m_delivering)
        std::replace(m_listeners.begin(), m_listeners.end(), listener, static_cast<LineListener *>(nullptr));
    else
        std::erase(m_listeners, listener);
}

bool LineStream::hasListeners() const
{
    return std::any_of(m_listeners.cbegin(), m_listeners.cend(), [](const LineListener *l) { return l != nullptr; });
}

void LineStream::take(std::string_view part, bool endLine)
{
    // A character that would make the line longer than the bound first ends it.
    while (m_unfinished.size() + part.size() > kMaxLineLength) {
        const std::size_t room = kMaxLineLength - m_unfinished.size();
        m_unfinished.append(part.substr(0, room));
        part.remove_prefix(room);
        deliverUnfinished();
    }
    if (!endLine) {
        m_unfinished += part;
        return;
    }
    if (m_unfinished.empty()) {
        deliver(part);
        return;
    }
    m_unfinished += part;
    deliverUnfinished();
}

void LineStream::endUnfinished()
{
    if (!m_unfinished.empty())
        deliverUnfinished();
}

void LineStream::deliverUnfinished()
{
    // Moved out first: a listener may feed the stream again. The two buffers
    // take turns, so that a steady stream of lines allocates nothing.
    std::string line = std::move(m_unfinished);
    m_unfinished = std::move(m_spare);
    m_unfinished.clear();
    deliver(line);
    m_spare = std::move(line);
}

void LineStream::deliver(std::string_view line)
{
    // Only the listeners there when the line came get it; one that leaves on
    // the way (itself or another) is skipped from then on.
    const bool outermost = !m_delivering;
    m_delivering = true;
    const std::size_t count = m_listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (LineListener *listener = m_listeners[i])
            listener->debugLine(line);
    }
    if (outermost) {
        m_delivering = false;
        std::erase(m_listeners, nullptr);
    }
}
