#include "display/History.h"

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
    // A listener may unsubscribe itself (a log that fails) on the way.
    m_listeners.forEach([number, &entry](HistoryListener &listener) { listener.historyAppended(number, entry); });
}

void History::subscribe(HistoryListener *listener)
{
    m_listeners.add(listener);
}

void History::unsubscribe(HistoryListener *listener)
{
    m_listeners.remove(listener);
}
