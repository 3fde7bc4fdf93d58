// The state machine's table and how each state presents itself, on a session
// with no window.
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One row sends the machine a single event. The fields up to timerIn set the session up; calls,
// nextState, shown and timerOut are what must hold afterwards. Rows are filled by position, so a
// new field has to go into each row at the same place.
struct Transition {
    const char *name;
    int state;
    // 255 stands for no instance: the rows that use it expect no open call.
    int instance;
    bool handleOpen;
    bool present;
    // Held as an int so that a row can send a code without an AE_ name, such as 7 in idle, which
    // must change nothing.
    int event;
    bool timerIn;
    // Calls in order, joined by "; ". An empty string demands that the event reaches the library
    // not at all.
    const char *calls;
    int nextState;
    bool shown;
    bool timerOut;
};


// A failed open in idle is retried once more by the capture-off send of the idle presentation.
const Transition kTransitions[] = {
    {"idle open, no instance", AS_IDLE, 255, false, true, AE_OPEN, false, "", AS_IDLE, true, false},
    {"idle open", AS_IDLE, 0, false, true, AE_OPEN, false, "open Vantorix 0", AS_ACTIVE_CONN, true, true},
    {"idle open fails", AS_IDLE, 0, false, false, AE_OPEN, false, "open Vantorix 0; open Vantorix 0", AS_IDLE, true, false},
    {"idle suspend", AS_IDLE, 255, false, true, AE_SUSPEND, true, "", AS_SUSPEND, true, true},
    {"idle close ignored", AS_IDLE, 255, false, true, AE_CLOSE, true, "", AS_IDLE, false, true},
    {"idle discon ignored", AS_IDLE, 0, false, true, AE_DISCON, true, "", AS_IDLE, false, true},
    {"idle unknown ignored", AS_IDLE, 0, false, true, 7, true, "", AS_IDLE, false, true},
    {"conn close", AS_ACTIVE_CONN, 0, true, true, AE_CLOSE, true, "close 100", AS_IDLE, true, false},
    {"conn discon", AS_ACTIVE_CONN, 0, true, false, AE_DISCON, true, "close 100", AS_ACTIVE_DISCON, true, true},
    {"conn discon, no instance", AS_ACTIVE_CONN, 255, true, false, AE_DISCON, false, "close 100", AS_IDLE, true, true},
    {"conn suspend", AS_ACTIVE_CONN, 0, true, true, AE_SUSPEND, true, "close 100", AS_SUSPEND, true, false},
    {"conn open ignored", AS_ACTIVE_CONN, 0, true, true, AE_OPEN, true, "", AS_ACTIVE_CONN, false, true},
    {"discon close", AS_ACTIVE_DISCON, 0, false, false, AE_CLOSE, true, "", AS_IDLE, true, false},
    {"discon open, no instance", AS_ACTIVE_DISCON, 255, false, true, AE_OPEN, true, "", AS_IDLE, true, false},
    {"discon open", AS_ACTIVE_DISCON, 0, false, true, AE_OPEN, true, "open Vantorix 0", AS_ACTIVE_CONN, true, true},
    {"discon open fails", AS_ACTIVE_DISCON, 0, false, false, AE_OPEN, true, "open Vantorix 0", AS_ACTIVE_DISCON, true, true},
    {"discon suspend", AS_ACTIVE_DISCON, 0, false, false, AE_SUSPEND, true, "", AS_SUSPEND, true, false},
    {"discon discon ignored", AS_ACTIVE_DISCON, 0, false, false, AE_DISCON, true, "", AS_ACTIVE_DISCON, false, true},
    {"suspend, no instance", AS_SUSPEND, 255, false, true, AE_CLOSE, false, "", AS_IDLE, true, false},
    {"suspend close reopens", AS_SUSPEND, 0, false, true, AE_CLOSE, false, "open Vantorix 0", AS_ACTIVE_CONN, true, true},
    {"suspend code 3 reopen fails", AS_SUSPEND, 0, false, false, 3, false, "open Vantorix 0", AS_ACTIVE_DISCON, true, true},
    {"state out of range", 9, 0, false, true, AE_OPEN, true, "", 9, false, true},
};

class Transitions : public testing::TestWithParam<Transition> {};

// For "conn discon, no instance" the session starts connected with handle 100 and the timer off;
// AE_DISCON must then log "close 100", fall back to AS_IDLE and leave the timer on.
TEST_P(Transitions, CallsNextStatePresentationAndTimer)
{
    const Transition &t = GetParam();
    SessionFixture f;
    // The state is written straight in, with no events leading up to it, which also lets the last
    // row start from 9.
    f.session.machine.bAppState = static_cast<std::uint8_t>(t.state);
    f.session.device.bDevInstance = static_cast<std::uint8_t>(t.instance);
    // An open device has handle 100, the number the "close 100" rows look for; -1 means closed.
    f.session.device.lDevHandle = t.handleOpen ? 100 : -1;
    // A new open gets a number other than 100, so closing the old device can't be mistaken for
    // closing a new one.
    f.fake.nextHandle = 200;
    // With present false an open fails, which sends suspend to AS_ACTIVE_DISCON instead of
    // AS_ACTIVE_CONN.
    f.fake.present = t.present;
    f.timer().enabled = t.timerIn;

    f.session.machine.HandleAppEvent(t.event);

    EXPECT_EQ(f.calls(), t.calls);
    EXPECT_EQ(int(f.session.machine.bAppState), t.nextState);
    EXPECT_EQ(f.shown(), t.shown);
    EXPECT_EQ(f.timer().enabled, t.timerOut);
}

// GoogleTest needs the names that CaseName makes to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(StateMachine, Transitions, testing::ValuesIn(kTransitions), CaseName{});

// The expected look of one state: colour, status, caption and closeEnabled concern the window, the
// last two fields the capture controls.
struct Presentation {
    const char *name;
    int state;
    IndicatorColour colour;
    const char *status;
    const char *caption;
    bool closeEnabled;
    IndicatorColour captureColour;
    bool captureControls;
};


// Capture was on before each state is shown.
const Presentation kPresentations[] = {
    {"idle", AS_IDLE, IndicatorColour::Red, "idle", "Glintwatch - no device", false, IndicatorColour::Red, false},
    {"connected", AS_ACTIVE_CONN, IndicatorColour::Green, "active, device connected", "Glintwatch - Vantorix0", true,
     IndicatorColour::Green, true},
    {"disconnected", AS_ACTIVE_DISCON, IndicatorColour::LightYellow, "active, device disconnected",
     "Glintwatch - Vantorix0 - disconnected", true, IndicatorColour::LightYellow, false},
    {"suspend", AS_SUSPEND, IndicatorColour::LightYellow, "suspend", "Glintwatch - Vantorix0", true,
     IndicatorColour::LightYellow, false},
};

class Presentations : public testing::TestWithParam<Presentation> {};

// ShowAppState is called directly, so the look is tested apart from the transitions above.
TEST_P(Presentations, LookAndHeldCapture)
{
    const Presentation &p = GetParam();
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    // Stops here if capture is off, since the last check would then prove nothing about held
    // capture.
    ASSERT_EQ(f.session.capture.bCaptureEnabled, 1);

    f.session.presentation.ShowAppState(static_cast<std::uint8_t>(p.state));

    EXPECT_EQ(f.look.deviceIndicator, p.colour);
    EXPECT_EQ(f.look.statusText, p.status);
    EXPECT_EQ(f.look.caption, p.caption);
    EXPECT_EQ(f.look.closeDeviceEnabled, p.closeEnabled);
    EXPECT_EQ(f.controls().captureIndicator, p.captureColour);
    EXPECT_EQ(f.controls().captureCommandEnabled, p.captureControls);
    EXPECT_EQ(f.controls().captureBoxEnabled, p.captureControls);
    // Held capture stays on; only idle switches it off.
    EXPECT_EQ(f.session.capture.bCaptureEnabled, p.state == AS_IDLE ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(StateMachine, Presentations, testing::ValuesIn(kPresentations), CaseName{});

// Starts from the fixture's own state instead of one written in by the test, as the table does.
TEST(StateMachine, SuspendFromIdleCallsNothing)
{
    SessionFixture f;
    f.session.machine.HandleAppEvent(AE_SUSPEND);
    EXPECT_EQ(f.calls(), "");
}

} // namespace
