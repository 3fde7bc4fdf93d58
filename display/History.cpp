#include "display/History.h"

#include <algorithm>

void History::append(RecordTime time, HistoryKind kind, std::string_view text)
{
    if (m_entries.size() < m_capacity) {
        m_entries.push_back(HistoryEntry{time, std::string(text), kind});
    } else {
        // The oldest entry's text buffer takes the new text: at the bound an
        // append allocates nothing, and costs what it costs when empty.
        HistoryEntry recycled = std::move(m_entries.front());
        m_entries.pop_front();
        recycled.time = time;
        recycled.text.assign(text);
        recycled.kind = kind;
        m_entries.push_back(std::move(recycled));
    }
    const std::uint64_t number = m_end++;
    if (m_listeners.empty())
        return;
    const HistoryEntry &entry = m_entries.back();
    // A listener may unsubscribe itself (a log that fails) on the way: its
    // place is emptied then, and the list closed up afterwards.
    const bool outermost = !m_notifying;
    m_notifying = true;
    const std::size_t count = m_listeners.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (m_listeners[i] != nullptr)
            m_listeners[i]->historyAppended(number, entry);
    }
    if (outermost) {
        m_notifying = false;
        std::erase(m_listeners, nullptr);
    }
}

void History::subscribe(HistoryListener *listener)
{
    if (listener != nullptr && std::find(m_listeners.cbegin(), m_listeners.cend(), listener) == m_listeners.cend())
        m_listeners.push_back(listener);
}

void History::unsubscribe(HistoryListener *listener)
{
    if (m_notifying)
        std::replace(m_listeners.begin(), m_listeners.end(), listener, static_cast<HistoryListener *>(nullptr));
    else
        std::erase(m_listeners, listener);
}
