#include "display/LineStream.h"

void LineStream::subscribe(LineListener *listener)
{
    m_listeners.add(listener);
}

void LineStream::unsubscribe(LineListener *listener)
{
    m_listeners.remove(listener);
}

bool LineStream::hasListeners() const
{
    return !m_listeners.empty();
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
    m_listeners.forEach([line](LineListener &listener) { listener.debugLine(line); });
}
