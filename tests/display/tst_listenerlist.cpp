#include "display/ListenerList.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The list every teller uses (the session, the line stream, the history):
// listeners come and go while they are told, and one that throws leaves the
// list as it was.

namespace {

struct Listener {
    std::string name;
    std::function<void()> onTold;
};

struct Teller {
    ListenerList<Listener> list;
    std::vector<std::string> told;

    void tell()
    {
        list.forEach([this](Listener &listener) {
            told.push_back(listener.name);
            if (listener.onTold)
                listener.onTold();
        });
    }
};

TEST(ListenerList, LeavingAndComingDuringACall)
{
    struct Case {
        const char *label;
        // What the listener at index 1 (of a, b, c) does when told.
        std::function<void(Teller &, std::vector<Listener> &)> act;
        std::vector<std::string> first;  // told in the delivery that acts
        std::vector<std::string> second; // told in the next one
    };
    const std::vector<Case> cases{
        {"leaves itself", [](Teller &t, std::vector<Listener> &l) { t.list.remove(&l[1]); }, {"a", "b", "c"},
         {"a", "c"}},
        {"takes off the next one", [](Teller &t, std::vector<Listener> &l) { t.list.remove(&l[2]); }, {"a", "b"},
         {"a", "b"}},
        {"takes off one already told", [](Teller &t, std::vector<Listener> &l) { t.list.remove(&l[0]); },
         {"a", "b", "c"}, {"b", "c"}},
        {"all leave", [](Teller &t, std::vector<Listener> &l) { for (Listener &x : l) t.list.remove(&x); },
         {"a", "b"}, {}},
        {"a new one comes", [](Teller &t, std::vector<Listener> &l) { t.list.add(&l[3]); }, {"a", "b", "c"},
         {"a", "b", "c", "d"}},
        {"one told already comes again", [](Teller &t, std::vector<Listener> &l) { t.list.add(&l[0]); },
         {"a", "b", "c"}, {"a", "b", "c"}},
        {"leaves and comes back", [](Teller &t, std::vector<Listener> &l) { t.list.remove(&l[1]); t.list.add(&l[1]); },
         {"a", "b", "c"}, {"a", "c", "b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Teller teller;
        // Room for the newcomer up front: the listeners do not move.
        std::vector<Listener> listeners{{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}};
        for (int i = 0; i < 3; ++i)
            teller.list.add(&listeners[static_cast<std::size_t>(i)]);
        bool acted = false;
        listeners[1].onTold = [&] {
            if (!acted) {
                acted = true;
                c.act(teller, listeners);
            }
        };
        teller.tell();
        EXPECT_EQ(teller.told, c.first);
        EXPECT_FALSE(teller.list.delivering());
        teller.told.clear();
        teller.tell();
        EXPECT_EQ(teller.told, c.second);
        EXPECT_EQ(teller.list.empty(), c.second.empty());
    }
}

TEST(ListenerList, NestedDeliveryKeepsTheOuterWalk)
{
    // b's call starts a delivery of its own, in which c leaves: the outer
    // walk skips c as well, and the list is closed up once both end.
    Teller teller;
    std::vector<Listener> l{{"a", {}}, {"b", {}}, {"c", {}}};
    for (Listener &x : l)
        teller.list.add(&x);
    int depth = 0;
    l[1].onTold = [&] {
        if (depth++ == 0) {
            teller.tell();
            EXPECT_TRUE(teller.list.delivering());
        }
    };
    l[2].onTold = [&] { teller.list.remove(&l[2]); };
    teller.tell();
    EXPECT_EQ(teller.told, (std::vector<std::string>{"a", "b", "a", "b", "c"}));
    EXPECT_FALSE(teller.list.delivering());
    teller.told.clear();
    teller.tell();
    EXPECT_EQ(teller.told, (std::vector<std::string>{"a", "b"}));
}

TEST(ListenerList, ListenerThatThrowsLeavesTheListUsable)
{
    for (const bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "thrown in a nested delivery" : "thrown in a delivery");
        Teller teller;
        std::vector<Listener> l{{"a", {}}, {"b", {}}, {"c", {}}};
        for (Listener &x : l)
            teller.list.add(&x);
        bool thrown = false;
        bool nestedStarted = false;
        l[1].onTold = [&] {
            if (nested && !nestedStarted) {
                nestedStarted = true;
                teller.tell();
                return;
            }
            if (!thrown) {
                thrown = true;
                // It leaves first: its empty slot must still be closed up.
                teller.list.remove(&l[1]);
                throw std::runtime_error("listener failed");
            }
        };
        EXPECT_THROW(teller.tell(), std::runtime_error);
        EXPECT_FALSE(teller.list.delivering());

        // The next delivery tells each listener left once, and one that
        // leaves now goes at once.
        teller.told.clear();
        teller.tell();
        EXPECT_EQ(teller.told, (std::vector<std::string>{"a", "c"}));
        teller.list.remove(&l[0]);
        teller.list.add(&l[1]);
        teller.told.clear();
        teller.tell();
        EXPECT_EQ(teller.told, (std::vector<std::string>{"c", "b"}));
    }
}

} // namespace
