// Capture on and off and the maximum-data setting, on a session with no
// window: what the board is sent and when.
#include "SessionFixture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(Capture, ToggleSendsOnThenOff)
{
    SessionFixture f;
    f.connect();

    f.session.toggleCapture();
    EXPECT_EQ(f.session.capture.bCaptureEnabled, 1);
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 136");

    f.fake.clearLog();
    f.session.toggleCapture();
    EXPECT_EQ(f.session.capture.bCaptureEnabled, 0);
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 0");
}

struct MaxData {
    const char *name;
    int item;
    int setting;
    int value;
};

const MaxData kMaxData[] = {
    {"8 Bytes", 0, 8, 0x88},   {"16 Bytes", 1, 16, 0x90}, {"32 Bytes", 2, 32, 0xA0},
    {"64 Bytes", 3, 64, 0xC0}, {"Maximum", 4, 127, 0xFF},
};

class MaxDataWhileCapturing : public testing::TestWithParam<MaxData> {};

TEST_P(MaxDataWhileCapturing, SendsTheNewSetting)
{
    const MaxData &m = GetParam();
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.fake.clearLog();

    f.session.chooseMaxData(m.item);

    EXPECT_EQ(int(f.session.maxData()), m.setting);
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 " + std::to_string(m.value));
}

INSTANTIATE_TEST_SUITE_P(Capture, MaxDataWhileCapturing, testing::ValuesIn(kMaxData), CaseName{});

TEST(Capture, MaxDataWhileNotCapturingWaitsForCaptureOn)
{
    SessionFixture f;
    f.connect();
    f.session.chooseMaxData(4);
    EXPECT_EQ(f.calls(), "");
    // The new setting goes out with the next capture-on.
    f.session.toggleCapture();
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 255");
}

TEST(Capture, NoMaxItemCheckedSends0x80)
{
    SessionFixture f;
    f.connect();
    f.session.chooseMaxData(CaptureControl::kNoMaxItem);
    EXPECT_EQ(int(f.session.maxData()), 0);
    f.session.toggleCapture();
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 128");
}

TEST(Capture, HeldCaptureResentOnMaxChoice)
{
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.fake.present = false;
    f.session.machine.HandleAppEvent(AE_DISCON);
    f.fake.clearLog();

    // The presence test of the send tries to open the selected instance; it is still away.
    f.session.chooseMaxData(1);
    EXPECT_EQ(f.calls(), "open Vantorix 0");
}

TEST(Capture, CloseDeviceWhileCapturingSendsNothing)
{
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.fake.clearLog();
    f.session.closeDevice();
    EXPECT_EQ(f.calls(), "close 100");
    EXPECT_EQ(f.session.capture.bCaptureEnabled, 0);
}

TEST(Capture, ToggleAfterReconnectSwitchesOn)
{
    SessionFixture f;
    f.connect();
    f.session.toggleCapture();
    f.session.closeDevice();

    // Connected again, the box is still checked while capture is off; the
    // capture command's mark decides, and the next toggle switches it on.
    f.connect();
    f.session.toggleCapture();
    EXPECT_EQ(f.session.capture.bCaptureEnabled, 1);
}

} // namespace
