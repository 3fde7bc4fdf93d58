// The poll timer's tick on a session with no window: the library calls it
// makes, the counters, and what a read brings to the debug window.
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(PollCycle, CaptureOffMakesOneCall)
{
    SessionFixture f;
    f.connect();
    for (int i = 0; i < 3; ++i)
        f.session.tick();
    // With capture off a tick tests for the board and stops there: three ticks give three detects,
    // no read, and a poll count of 0.
    EXPECT_EQ(f.calls(), "detect 100; detect 100; detect 100");
    EXPECT_EQ(f.session.poll.lPollCount, 0);
}

// One read and what a single tick makes of it. The result is both the input, when negative, and
// the lBytesRead expected afterwards; calls is the tick's whole call log, so an extra library call
// fails the row.
struct ReadResult {
    const char *name;
    int result;
    const char *data;
    const char *calls;
    int events;
    const char *window;
};

// The window gets "\r\n" for the lone "\n" of the five bytes, while lBytesRead stays 5. After the
// failed read a second detect finds the board still there, so the state remains AS_ACTIVE_CONN.
const ReadResult kReadResults[] = {
    {"nothing", 0, "", "detect 100; read 100 128", 0, ""},
    {"five bytes", 5, "AB\nCD", "detect 100; read 100 128", 1, "AB\r\nCD"},
    {"error", -1, "", "detect 100; read 100 128; detect 100", 0, ""},
};

class ReadResults : public testing::TestWithParam<ReadResult> {};

TEST_P(ReadResults, CountersAndWindow)
{
    const ReadResult &r = GetParam();
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    // Drops the calls made by connecting and by capture-on, leaving the tick's own.
    f.fake.clearLog();
    if (r.result < 0)
        f.fake.readResults.push_back(r.result);
    else
        f.fake.reads.emplace_back(r.data);

    f.session.tick();

    EXPECT_EQ(f.calls(), r.calls);
    EXPECT_EQ(f.session.poll.lPollCount, 1);
    EXPECT_EQ(f.session.poll.lBytesRead, r.result);
    EXPECT_EQ(f.session.poll.lEventCount, r.events);
    EXPECT_EQ(f.session.debugWindow.text(), r.window);
    EXPECT_EQ(f.session.machine.bAppState, AS_ACTIVE_CONN);
}

INSTANTIATE_TEST_SUITE_P(PollCycle, ReadResults, testing::ValuesIn(kReadResults), CaseName{});

TEST(PollCycle, IdleWithoutInstanceCallsNothing)
{
    SessionFixture f;
    for (int i = 0; i < 5; ++i)
        f.session.tick();
    EXPECT_EQ(f.calls(), "");
}

TEST(PollCycle, UnplugAndReplugResumesCapture)
{
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.fake.clearLog();

    f.fake.present = false;
    f.session.tick();
    // The failed detect leads to a close in the same tick and no read; later ticks have no handle
    // and try to open by name.
    EXPECT_EQ(f.calls(), "detect 100; close 100");
    EXPECT_EQ(f.session.machine.bAppState, AS_ACTIVE_DISCON);

    f.fake.clearLog();
    f.session.tick();
    EXPECT_EQ(f.calls(), "open Vantorix 0");

    f.fake.clearLog();
    f.fake.present = true;
    // In the calls below, 136 is 0x88, the value sent for capture on with the 8-byte setting.
    f.session.tick();
    // The first open finds the board, the event closes that handle and opens it
    // again, and capture-on goes to the new handle.
    EXPECT_EQ(f.calls(), "open Vantorix 0; close 101; open Vantorix 0; detect 102; prop 102 10 136");
    EXPECT_EQ(f.session.machine.bAppState, AS_ACTIVE_CONN);
    // Handles 100 and 101 are closed and 102 stays. The maximum of 1 shows that the old handle was
    // closed before each new open.
    EXPECT_EQ(f.fake.openHandles, 1);
    EXPECT_EQ(f.fake.maxOpenHandles, 1);
}

TEST(PollCycle, CountersWrapWithoutGoingNegative)
{
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.session.poll.lPollCount = std::numeric_limits<std::int32_t>::max();
    f.session.poll.lEventCount = std::numeric_limits<std::int32_t>::max();
    f.fake.reads.emplace_back("x");
    f.session.tick();
    // Both counters pass from the largest value to 1, not to 0 or a negative number.
    EXPECT_EQ(f.session.poll.lPollCount, 1);
    EXPECT_EQ(f.session.poll.lEventCount, 1);
}

} // namespace
