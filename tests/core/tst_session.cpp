// The session's listeners and its operations, over the recording fake with
// no window.
#include "FakeVantorix.h"
#include "core/Session.h"
#include "device/AppState.h"
#include "core/ModPnP.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;

const ListedDevice kBoard0{0, "VT012345"};
const ListedDevice kBoard1{1, "VT000001"};

// Writes down every event as one line of text; a hook, when set, runs after
// each event is written down and is told how many came so far.
struct Recorder final : SessionListener {
    void firmwareLine(std::string_view line) override { note("line " + std::string(line)); }
    void programMessage(MessageKind kind, std::string_view text) override
    {
        note("msg " + std::string(messageKindName(kind)) + ' ' + std::string(text));
    }
    void stateChanged(const StateChange &c) override
    {
        note("state " + std::to_string(c.event) + ' ' + std::to_string(c.from) + '>' + std::to_string(c.to) + ' ' +
             std::string(c.device) + ' ' + std::string(c.serial));
    }
    void captureChanged(bool on, std::uint8_t maxData) override
    {
        note(std::string("capture ") + (on ? "on " : "off ") + std::to_string(maxData));
    }
    void countersChanged(std::int32_t polls, std::int32_t events) override
    {
        note("counters " + std::to_string(polls) + ' ' + std::to_string(events));
    }
    void debugRead(const std::uint8_t *bytes, std::int32_t count) override
    {
        note("read " + std::string(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(count)));
    }

    void note(std::string event)
    {
        events.push_back(std::move(event));
        if (hook)
            hook(events.size());
    }

    Events events;
    std::function<void(std::size_t)> hook;
};

// A run that gives every kind of event: a library message, a selection,
// capture, reads that bring a line in two pieces around a system message,
// an unplug whose close fails, a close and the end of the run, which hands
// on the unfinished line.
void story(Session &session, FakeVantorix &fake)
{
    session.takeCommandLine("");
    session.libraryError("libVantorix.so lacks SetProperty");
    session.selectDevice("Vantorix", kBoard0);
    session.toggleCapture();
    fake.reads.emplace_back("AB\nC");
    session.tick();
    session.tick();
    session.chooseMaxData(4);
    session.systemEvent(SE_DEVICE_ADDED);
    fake.reads.emplace_back("D\nE");
    session.tick();
    fake.present = false;
    fake.closeResult = 0;
    session.tick();
    session.closeDevice();
    session.shutdown();
}

const Events kStory = {
    "msg library libVantorix.so lacks SetProperty",
    "state 1 0>1 Vantorix0 VT012345",
    "capture on 8",
    "read AB\nC",
    "line AB",
    "counters 1 1",
    "counters 2 1",
    "capture on 127",
    "msg system Plug and Play Event Detected - a device was added to system",
    "read D\nE",
    "line CD",
    "counters 3 2",
    "msg close-error Error closing handle to device instance",
    "state 2 1>2 Vantorix0 VT012345",
    // Going idle switches capture off before the listeners hear of the state.
    "capture off 127",
    "state 0 2>0 Vantorix0 VT012345",
    "line E",
};

Events slice(std::size_t from, std::size_t to) { return Events(kStory.begin() + from, kStory.begin() + to); }

TEST(SessionListeners, EachGetsEveryEventOnceInOrder)
{
    FakeVantorix fake;
    Session session{fake};
    Recorder a, b, c;
    session.addListener(&a);
    session.addListener(&b);
    session.addListener(&b); // a second add changes nothing
    session.addListener(&c);

    story(session, fake);

    EXPECT_EQ(a.events, kStory);
    EXPECT_EQ(b.events, kStory);
    EXPECT_EQ(c.events, kStory);
    EXPECT_EQ(fake.calls(), "open Vantorix 0; detect 100; prop 100 10 136; detect 100; read 100 128; detect 100; "
                            "read 100 128; detect 100; prop 100 10 255; detect 100; read 100 128; detect 100; close 100");
}

// At every event of the story in turn, one listener removes itself, one that
// came before it and one that comes after it, takes a fourth out and puts it
// back, and adds a fifth. Who had the event before the change keeps it; who
// is out gets nothing after; who comes in gets the next event on.
TEST(SessionListeners, ChangesDuringADeliveryTakeEffectAtOnce)
{
    for (std::size_t k = 0; k < kStory.size(); ++k) {
        SCOPED_TRACE("change at event " + std::to_string(k) + ": " + kStory[k]);
        FakeVantorix fake;
        Session session{fake};
        Recorder whole, before, changer, after, readded, added;
        for (Recorder *r : {&whole, &before, &changer, &after, &readded})
            session.addListener(r);
        changer.hook = [&](std::size_t count) {
            if (count != k + 1)
                return;
            session.removeListener(&changer);
            session.removeListener(&before);
            session.removeListener(&after);
            session.removeListener(&readded);
            session.addListener(&readded);
            session.addListener(&added);
        };

        story(session, fake);

        Events notK = slice(0, k);
        const Events rest = slice(k + 1, kStory.size());
        notK.insert(notK.end(), rest.begin(), rest.end());
        EXPECT_EQ(whole.events, kStory);
        EXPECT_EQ(before.events, slice(0, k + 1));
        EXPECT_EQ(changer.events, slice(0, k + 1));
        EXPECT_EQ(after.events, slice(0, k));
        EXPECT_EQ(readded.events, notK);
        EXPECT_EQ(added.events, rest);
    }
}

// --- The operations, each from a start of its own.

enum class Start { Fresh, Connected, Capturing };

struct Operation {
    const char *name;
    Start start;
    // Runs after the start, before the calls and events are forgotten.
    std::function<void(Session &, FakeVantorix &)> prepare;
    std::function<void(Session &, FakeVantorix &)> act;
    const char *calls;
    int state;
    int instance;
    int openHandles;
    const char *window;
    Events events;
};

const Operation kOperations[] = {
    {"selectDevice", Start::Fresh, nullptr,
     [](Session &s, FakeVantorix &) { s.selectDevice("Vantorix", kBoard0); },
     "open Vantorix 0", AS_ACTIVE_CONN, 0, 1, "", {"state 1 0>1 Vantorix0 VT012345"}},
    {"selectDevice_none_forgets_the_instance_only", Start::Connected, nullptr,
     [](Session &s, FakeVantorix &) { s.selectDevice("Other", std::nullopt); },
     "", AS_ACTIVE_CONN, 255, 1, "", {}},
    {"selectDevice_another_while_capturing", Start::Capturing, nullptr,
     [](Session &s, FakeVantorix &) { s.selectDevice("Vantorix", kBoard1); },
     "close 100; open Vantorix 1", AS_ACTIVE_CONN, 1, 1, "",
     {"capture off 8", "state 0 1>0 Vantorix0 VT012345", "state 1 0>1 Vantorix1 VT000001"}},
    {"closeDevice_while_capturing", Start::Capturing, nullptr, [](Session &s, FakeVantorix &) { s.closeDevice(); },
     "close 100", AS_IDLE, 255, 0, "", {"capture off 8", "state 0 1>0 Vantorix0 VT012345"}},
    {"closeDevice_when_idle", Start::Fresh, nullptr, [](Session &s, FakeVantorix &) { s.closeDevice(); },
     "", AS_IDLE, 255, 0, "", {}},
    {"toggleCapture_on", Start::Connected, nullptr, [](Session &s, FakeVantorix &) { s.toggleCapture(); },
     "detect 100; prop 100 10 136", AS_ACTIVE_CONN, 0, 1, "", {"capture on 8"}},
    {"toggleCapture_off", Start::Capturing, nullptr, [](Session &s, FakeVantorix &) { s.toggleCapture(); },
     "detect 100; prop 100 10 0", AS_ACTIVE_CONN, 0, 1, "", {"capture off 8"}},
    {"chooseMaxData_while_capturing", Start::Capturing, nullptr,
     [](Session &s, FakeVantorix &) { s.chooseMaxData(2); },
     "detect 100; prop 100 10 160", AS_ACTIVE_CONN, 0, 1, "", {"capture on 32"}},
    {"chooseMaxData_while_not_capturing", Start::Connected, nullptr,
     [](Session &s, FakeVantorix &) { s.chooseMaxData(3); }, "", AS_ACTIVE_CONN, 0, 1, "", {"capture off 64"}},
    // Sent again, but nothing changed that a listener would hear of.
    {"chooseMaxData_same_again", Start::Capturing, nullptr, [](Session &s, FakeVantorix &) { s.chooseMaxData(0); },
     "detect 100; prop 100 10 136", AS_ACTIVE_CONN, 0, 1, "", {}},
    {"tick_reads_a_line", Start::Capturing, nullptr,
     [](Session &s, FakeVantorix &f) {
         f.reads.emplace_back("hi\n");
         s.tick();
     },
     "detect 100; read 100 128", AS_ACTIVE_CONN, 0, 1, "hi\r\n", {"read hi\n", "line hi", "counters 1 1"}},
    {"tick_finds_the_board_gone", Start::Capturing, nullptr,
     [](Session &s, FakeVantorix &f) {
         f.present = false;
         s.tick();
     },
     "detect 100; close 100", AS_ACTIVE_DISCON, 0, 0, "", {"state 2 1>2 Vantorix0 VT012345"}},
    // The window is cleared; the line on its way stays whole for the listeners.
    {"clear_between_two_pieces_of_a_line", Start::Capturing,
     [](Session &s, FakeVantorix &f) {
         f.reads.emplace_back("AB\nC");
         s.tick();
     },
     [](Session &s, FakeVantorix &f) {
         s.clear();
         f.reads.emplace_back("D\n");
         s.tick();
     },
     "detect 100; read 100 128", AS_ACTIVE_CONN, 0, 1, "D\r\n", {"read D\n", "line CD", "counters 2 2"}},
    {"systemEvent_suspending", Start::Connected, nullptr,
     [](Session &s, FakeVantorix &) { s.systemEvent(SE_SUSPENDING); },
     "close 100", AS_SUSPEND, 0, 0, "Plug and Play Event Detected - system suspending\r\n",
     {"msg system Plug and Play Event Detected - system suspending", "state 3 1>3 Vantorix0 VT012345"}},
    {"systemEvent_unknown", Start::Connected, nullptr, [](Session &s, FakeVantorix &) { s.systemEvent(9); }, "",
     AS_ACTIVE_CONN, 0, 1, "", {}},
    {"libraryError", Start::Fresh, nullptr,
     [](Session &s, FakeVantorix &) { s.libraryError("libVantorix.so not found"); }, "", AS_IDLE, 255, 0,
     "libVantorix.so not found\r\n", {"msg library libVantorix.so not found"}},
    // Asked twice: the second end finds nothing left to do.
    {"shutdown_hands_on_the_unfinished_line", Start::Capturing,
     [](Session &s, FakeVantorix &f) {
         f.reads.emplace_back("AB\nC");
         s.tick();
     },
     [](Session &s, FakeVantorix &) {
         s.shutdown();
         s.shutdown();
     },
     "detect 100; prop 100 10 0; close 100", AS_IDLE, 255, 0, "AB\r\nC",
     {"line C", "capture off 8", "state 0 1>0 Vantorix0 VT012345"}},
    // The board came back unnoticed: capture-off's presence test opens it, and
    // only closeLeftoverHandle closes that handle.
    {"shutdown_disconnected_leaves_a_handle_closeLeftoverHandle_closes_it", Start::Capturing,
     [](Session &s, FakeVantorix &f) {
         f.present = false;
         s.tick();
         f.present = true;
     },
     [](Session &s, FakeVantorix &) {
         s.shutdown();
         s.closeLeftoverHandle();
         s.closeLeftoverHandle();
     },
     "open Vantorix 0; prop 101 10 0; detect 101; prop 101 10 0; close 101", AS_IDLE, 255, 0, "",
     {"capture off 8", "state 0 2>0 Vantorix0 VT012345"}},
};

class Operations : public testing::TestWithParam<Operation> {};

TEST_P(Operations, CallsStateAndEvents)
{
    const Operation &op = GetParam();
    FakeVantorix fake;
    Session session{fake};
    Recorder heard;
    session.addListener(&heard);
    session.takeCommandLine("");
    if (op.start != Start::Fresh)
        session.selectDevice("Vantorix", kBoard0);
    if (op.start == Start::Capturing)
        session.toggleCapture();
    if (op.prepare)
        op.prepare(session, fake);
    fake.clearLog();
    heard.events.clear();

    op.act(session, fake);

    EXPECT_EQ(fake.calls(), op.calls);
    EXPECT_EQ(int(session.state()), op.state);
    EXPECT_EQ(int(session.device.bDevInstance), op.instance);
    EXPECT_EQ(fake.openHandles, op.openHandles);
    EXPECT_EQ(session.debugWindow.text(), op.window);
    EXPECT_EQ(heard.events, op.events);
}

INSTANTIATE_TEST_SUITE_P(Session, Operations, testing::ValuesIn(kOperations),
                         [](const testing::TestParamInfo<Operation> &info) { return std::string(info.param.name); });

} // namespace
