#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Listeners that may come and go at any time, also while they are being told
// something: one that leaves is told nothing more from then on, one that
// comes is told from the next delivery on, and each is told each thing once.
// A listener that throws ends that delivery (the exception goes on to the
// caller) and leaves the list as usable as before.
template <typename Listener>
class ListenerList {
public:
    void add(Listener *listener)
    {
        if (listener != nullptr && std::find(m_list.cbegin(), m_list.cend(), listener) == m_list.cend())
            m_list.push_back(listener);
    }

    void remove(Listener *listener)
    {
        // While a delivery walks the list the slot is only emptied, so that
        // the walk stays valid; empty slots go when the outermost one ends.
        if (m_depth > 0)
            std::replace(m_list.begin(), m_list.end(), listener, static_cast<Listener *>(nullptr));
        else
            std::erase(m_list, listener);
    }

    bool empty() const
    {
        return std::none_of(m_list.cbegin(), m_list.cend(), [](const Listener *l) { return l != nullptr; });
    }

    // Whether a delivery is under way (a listener is being told something).
    bool delivering() const { return m_depth > 0; }

    template <typename Tell>
    void forEach(Tell &&tell)
    {
        const Delivery delivery(*this);
        // Only the listeners there when the delivery began; the list may
        // grow meanwhile, so each is taken by its place.
        const std::size_t count = m_list.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (Listener *listener = m_list[i])
                tell(*listener);
        }
    }

private:
    // The depth of deliveries under way, restored however one ends.
    class Delivery {
    public:
        explicit Delivery(ListenerList &list) : m_owner(list) { ++m_owner.m_depth; }
        ~Delivery()
        {
            if (--m_owner.m_depth == 0)
                std::erase(m_owner.m_list, nullptr);
        }
        Delivery(const Delivery &) = delete;
        Delivery &operator=(const Delivery &) = delete;

    private:
        ListenerList &m_owner;
    };

    std::vector<Listener *> m_list;
    int m_depth = 0;
};
