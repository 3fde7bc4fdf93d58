// HandleSystemEvent over a session's state machine and debug window, with no
// window: one message per notification, suspend and resume through the
// machine.
#include "SessionFixture.h"
#include "core/ModPnP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

const std::string kAdded = "Plug and Play Event Detected - a device was added to system";
const std::string kRemoved = "Plug and Play Event Detected - a device was removed from system";
const std::string kSuspending = "Plug and Play Event Detected - system suspending";
const std::string kResuming = "Plug and Play Event Detected - system resuming";
const std::string kCrLf = "\r\n";

// Supplies the last part of the AddedAndRemoved test names. gtest wants these names unique and
// made of letters, digits and underscores, so a state added to statesAndCodes() needs a word of
// its own here.
const char *stateName(int state)
{
    switch (state) {
    case AS_IDLE: return "idle";
    case AS_ACTIVE_CONN: return "connected";
    case AS_ACTIVE_DISCON: return "disconnected";
    case AS_SUSPEND: return "suspend";
    default: return "other";
    }
}

// A session in a state reached through the events that lead there, with
// instance 0 selected (except in idle) and an empty call log.
struct PnPFixture : SessionFixture {
    explicit PnPFixture(int state)
    {
        // Idle is where a new session starts, so there is no event to raise. The return also skips
        // the state check at the end.
        if (state == AS_IDLE)
            return;
        connect();
        if (state == AS_ACTIVE_DISCON) {
            // The device is away only while AE_DISCON is handled and is back before the test body
            // starts.
            fake.present = false;
            session.machine.HandleAppEvent(AE_DISCON);
            fake.present = true;
        } else if (state == AS_SUSPEND) {
            session.machine.HandleAppEvent(AE_SUSPEND);
        }
        // Drops the calls made while getting here, so that an expected log such as "close 100"
        // holds only what the test itself caused.
        fake.clearLog();
        // ASSERT macros cannot be used in a constructor. A failure here is recorded, but the test
        // body still runs.
        EXPECT_EQ(int(session.machine.GetAppState()), state);
    }
    ModPnP &pnp() { return session.pnp; }
    const std::string &window() const { return session.debugWindow.text(); }
};

struct Notification {
    std::int32_t code;
    // Points at one of the constants above, which outlive every test.
    const std::string *message;
    int linesBefore;
};

// Pairs each of the four codes with an empty window and with one already holding 23 lines, which
// gives eight rows.
std::vector<Notification> notifications()
{
    std::vector<Notification> rows;
    const std::pair<std::int32_t, const std::string *> codes[] = {
        {SE_DEVICE_ADDED, &kAdded}, {SE_DEVICE_REMOVED, &kRemoved}, {SE_SUSPENDING, &kSuspending}, {SE_RESUMING, &kResuming}};
    for (const auto &[code, message] : codes) {
        rows.push_back({code, message, 0});
        rows.push_back({code, message, 23});
    }
    return rows;
}

class OneLinePerNotification : public testing::TestWithParam<Notification> {};

TEST_P(OneLinePerNotification, WritesItsLine)
{
    const Notification &n = GetParam();
    PnPFixture f(AS_IDLE);
    std::string before;
    for (int i = 1; i <= n.linesBefore; ++i) {
        const std::string line = "line " + std::to_string(i);
        f.session.debugWindow.WriteDebugWindow(line, 1, 1);
        before += line + kCrLf;
    }

    const std::int32_t argument = n.code;
    f.pnp().HandleSystemEvent(argument);

    EXPECT_EQ(argument, n.code);
    std::string expected = before + *n.message + kCrLf;
    if (n.linesBefore == 23)
        expected.erase(0, expected.find(kCrLf) + kCrLf.size());
    EXPECT_EQ(f.window(), expected);
    // The count stops at 23: 0 lines before give 1, and 23 before give min(24, 23) = 23.
    EXPECT_EQ(int(f.session.debugWindow.bDbgLines), std::min(n.linesBefore + 1, 23));
}

INSTANTIATE_TEST_SUITE_P(PnP, OneLinePerNotification, testing::ValuesIn(notifications()),
                         [](const testing::TestParamInfo<Notification> &info) {
                             // This works for codes that are not negative, as gtest does not
                             // accept a minus sign in a test name.
                             return "code" + std::to_string(info.param.code) +
                                    (info.param.linesBefore == 0 ? "_emptyWindow" : "_fullWindow");
                         });

struct StateAndCode {
    int state;
    std::int32_t code;
};

class AddedAndRemoved : public testing::TestWithParam<StateAndCode> {};

TEST_P(AddedAndRemoved, RaiseNoEvent)
{
    const StateAndCode &p = GetParam();
    PnPFixture f(p.state);
    // A non-zero start value, so that a reset to 0, or a save made from the connected state (1),
    // would show at the end.
    f.pnp().lSavedState = 2;
    // Makes shown() below speak only of what the handler did, not of the setup.
    f.markUnshown();

    f.pnp().HandleSystemEvent(p.code);

    EXPECT_EQ(f.session.debugWindow.bDbgLines, 1);
    EXPECT_EQ(int(f.session.machine.GetAppState()), p.state);
    EXPECT_EQ(f.calls(), "");
    EXPECT_FALSE(f.shown());
    EXPECT_EQ(f.pnp().lSavedState, 2);
}

std::vector<StateAndCode> statesAndCodes()
{
    std::vector<StateAndCode> rows;
    for (const int state : {AS_IDLE, AS_ACTIVE_CONN, AS_ACTIVE_DISCON, AS_SUSPEND}) {
        rows.push_back({state, SE_DEVICE_ADDED});
        rows.push_back({state, SE_DEVICE_REMOVED});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(PnP, AddedAndRemoved, testing::ValuesIn(statesAndCodes()),
                         [](const testing::TestParamInfo<StateAndCode> &info) {
                             return std::string(info.param.code == SE_DEVICE_ADDED ? "added_" : "removed_") +
                                    stateName(info.param.state);
                         });

class CodesOutsideRange : public testing::TestWithParam<std::int32_t> {};

TEST_P(CodesOutsideRange, DoNothing)
{
    // Connected is used because a stray close or suspend would change this state, whereas idle
    // ignores a close.
    PnPFixture f(AS_ACTIVE_CONN);
    f.pnp().lSavedState = 2;
    f.markUnshown();

    f.pnp().HandleSystemEvent(GetParam());

    EXPECT_EQ(f.window(), "");
    EXPECT_EQ(f.session.debugWindow.bDbgLines, 0);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_ACTIVE_CONN));
    EXPECT_EQ(f.calls(), "");
    EXPECT_FALSE(f.shown());
    EXPECT_EQ(f.pnp().lSavedState, 2);
}

// The values lie just outside the range and at the limits of the type. 258 is 256 + 2, so cutting
// the code to its low byte would turn it into the small number 2.
INSTANTIATE_TEST_SUITE_P(PnP, CodesOutsideRange,
                         testing::Values(-1, 4, 258, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));

struct SuspendResume {
    const char *name;
    int state;
    bool presentAtResume;
    // Expected lSavedState after the suspend and still after the resume: 1 from connected, 2 from
    // disconnected, 0 from idle.
    int saved;
    const char *suspendCalls;
    const char *resumeCalls;
    int finalState;
    // True for an end in disconnected as well as in connected; of these rows only the idle one
    // leaves the timer off.
    bool timerAfterResume;
};

// From connected, the suspend closes handle 100 and the resume opens the device again. If the
// device is gone by then, the open is still tried and the session ends disconnected. A session
// that was disconnected has nothing to close, yet its resume also tries the open, and ends
// connected because the device is present.
const SuspendResume kSuspendResume[] = {
    {"connected", AS_ACTIVE_CONN, true, 1, "close 100", "open Vantorix 0", AS_ACTIVE_CONN, true},
    {"connected, device gone at resume", AS_ACTIVE_CONN, false, 1, "close 100", "open Vantorix 0", AS_ACTIVE_DISCON, true},
    {"disconnected", AS_ACTIVE_DISCON, true, 2, "", "open Vantorix 0", AS_ACTIVE_CONN, true},
    {"idle, nothing selected", AS_IDLE, true, 0, "", "", AS_IDLE, false},
};

class SuspendThenResume : public testing::TestWithParam<SuspendResume> {};

TEST_P(SuspendThenResume, SavesAndRestores)
{
    const SuspendResume &s = GetParam();
    PnPFixture f(s.state);

    f.pnp().HandleSystemEvent(SE_SUSPENDING);

    EXPECT_EQ(f.window(), kSuspending + kCrLf);
    EXPECT_EQ(f.pnp().lSavedState, s.saved);
    EXPECT_EQ(f.calls(), s.suspendCalls);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_SUSPEND));
    // Holds in every row, including those that had no open handle to close.
    EXPECT_EQ(f.session.device.lDevHandle, -1);
    EXPECT_FALSE(f.timer().enabled);
    EXPECT_EQ(f.look.statusText, "suspend");

    // Both lines must come before the resume: the log then holds its calls alone, and the open it
    // tries meets the presence the row asks for.
    f.fake.clearLog();
    f.fake.present = s.presentAtResume;
    f.pnp().HandleSystemEvent(SE_RESUMING);

    EXPECT_EQ(f.window(), kSuspending + kCrLf + kResuming + kCrLf);
    EXPECT_EQ(f.calls(), s.resumeCalls);
    EXPECT_EQ(int(f.session.machine.GetAppState()), s.finalState);
    EXPECT_EQ(f.timer().enabled, s.timerAfterResume);
    // The resume leaves the saved value in place; it does not go back to 0.
    EXPECT_EQ(f.pnp().lSavedState, s.saved);
}

INSTANTIATE_TEST_SUITE_P(PnP, SuspendThenResume, testing::ValuesIn(kSuspendResume), CaseName{});

struct ResumeAlone {
    const char *name;
    int state;
    const char *calls;
    bool shown;
};

// Code 0 is AE_CLOSE: it ends a connection, and idle ignores it.
const ResumeAlone kResumeAlone[] = {
    {"idle", AS_IDLE, "", false},
    {"connected", AS_ACTIVE_CONN, "close 100", true},
    {"disconnected", AS_ACTIVE_DISCON, "", true},
};

class ResumeWithoutSuspend : public testing::TestWithParam<ResumeAlone> {};

// With no suspend before it, lSavedState is still 0, and the resume raises that number as an
// event. From connected this closes handle 100, and all three rows end in idle with bDevInstance
// at 255.
TEST_P(ResumeWithoutSuspend, RaisesClose)
{
    const ResumeAlone &r = GetParam();
    PnPFixture f(r.state);
    f.markUnshown();

    f.pnp().HandleSystemEvent(SE_RESUMING);

    EXPECT_EQ(f.window(), kResuming + kCrLf);
    EXPECT_EQ(f.calls(), r.calls);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_IDLE));
    EXPECT_EQ(f.session.device.bDevInstance, 255);
    // The disconnected row expects a display update although no device call is made, so the two
    // are checked separately.
    EXPECT_EQ(f.shown(), r.shown);
    EXPECT_EQ(f.pnp().lSavedState, 0);
}

INSTANTIATE_TEST_SUITE_P(PnP, ResumeWithoutSuspend, testing::ValuesIn(kResumeAlone), CaseName{});

// Follows the saved number through three notifications. The first suspend saves 1 and closes
// handle 100. The second saves 3, the number of the suspend state, and reopens the device as
// handle 101. The resume then raises 3 as an event and closes 101, so the session ends suspended.
TEST(PnP, SecondSuspendReopensAndResumeSuspendsAgain)
{
    PnPFixture f(AS_ACTIVE_CONN);

    f.pnp().HandleSystemEvent(SE_SUSPENDING);
    EXPECT_EQ(f.pnp().lSavedState, 1);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_SUSPEND));

    // AE_SUSPEND in AS_SUSPEND is taken as a resume.
    f.pnp().HandleSystemEvent(SE_SUSPENDING);
    EXPECT_EQ(f.pnp().lSavedState, 3);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_ACTIVE_CONN));
    EXPECT_EQ(f.session.device.lDevHandle, 101);

    // Code 3 acts as AE_SUSPEND in the connected state.
    f.pnp().HandleSystemEvent(SE_RESUMING);
    EXPECT_EQ(int(f.session.machine.GetAppState()), int(AS_SUSPEND));
    EXPECT_EQ(f.session.device.lDevHandle, -1);
    EXPECT_FALSE(f.timer().enabled);

    // The log is not cleared between the steps, so this one comparison also fixes the order of the
    // calls.
    EXPECT_EQ(f.calls(), "close 100; open Vantorix 0; close 101");
    EXPECT_EQ(f.window(), kSuspending + kCrLf + kSuspending + kCrLf + kResuming + kCrLf);
    // Two handles were in use, 100 and 101, and both must be closed by now.
    EXPECT_EQ(f.fake.openHandles, 0);
}

} // namespace
