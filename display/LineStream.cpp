#include "display/LineStream.h"

#include <algorithm>

void LineStream::subscribe(LineListener *listener)
{
    if (listener != nullptr && std::find(m_listeners.cbegin(), m_listeners.cend(), listener) == m_listeners.cend())
        m_listeners.push_back(listener);
}

void LineStream::unsubscribe(LineListener *listener)
{
    std::erase(m_listeners, listener);
}

void LineStream::take(std::string_view part, bool endLine)
{
    if (!endLine) {
        m_unfinished += part;
        return;
    }
    if (m_unfinished.empty()) {
        deliver(part);
        return;
    }
    m_unfinished += part;
    // Moved out first: a listener may write to the window again.
    const std::string line = std::move(m_unfinished);
    m_unfinished.clear();
    deliver(line);
}

void LineStream::endUnfinished()
{
    if (m_unfinished.empty())
        return;
    const std::string line = std::move(m_unfinished);
    m_unfinished.clear();
    deliver(line);
}

void LineStream::deliver(std::string_view line)
{
    // A copy: a listener may unsubscribe itself or another on the way.
    const std::vector<LineListener *> listeners = m_listeners;
    for (LineListener *listener : listeners) {
        if (std::find(m_listeners.cbegin(), m_listeners.cend(), listener) != m_listeners.cend())
            listener->debugLine(line);
    }
}
