#include "FakeVantorix.h"
#include "WindowMessages.h"
#include "device/DeviceHandle.h"
#include "display/DebugWindow.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

// The device handle operations over the recording fake: which library calls
// each one makes, in what order, and what they leave in the variables.

namespace {

using Log = std::vector<std::string>;

// What the library does to the name buffer of an open.
enum class NameRewrite { Keep, Upper, CutAt4, OverwriteTerminator };

class DeviceHandleTest : public ::testing::Test {
protected:
    DeviceHandleTest() { device.sDevSymName = "Vantorix"; }

    // An open handle to instance 0, with the calls that took forgotten.
    void open()
    {
        device.SetDeviceInstance(0);
        ASSERT_TRUE(device.CheckDevice());
        fake.clearLog();
    }

    FakeVantorix fake;
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device{fake, messages};
};

TEST(DeviceHandle, StartValues)
{
    FakeVantorix fake;
    DebugWindow window;
    WindowMessages messages{window};
    DeviceHandle device(fake, messages);
    EXPECT_EQ(device.lDevHandle, -1);
    EXPECT_EQ(device.bDevInstance, std::uint8_t(255));
    EXPECT_TRUE(fake.log.empty());
}

TEST_F(DeviceHandleTest, CheckDeviceWithoutInstanceCallsNothing)
{
    EXPECT_FALSE(device.CheckDevice());
    EXPECT_EQ(device.OpenDevice(), std::uint8_t(0));
    EXPECT_TRUE(fake.log.empty()) << fake.calls();
    EXPECT_EQ(device.lDevHandle, -1);
}

TEST_F(DeviceHandleTest, CheckDeviceOpensSelectedInstance)
{
    device.SetDeviceInstance(3);
    EXPECT_TRUE(device.CheckDevice());
    EXPECT_EQ(fake.log, Log{"open Vantorix 3"});
    EXPECT_EQ(device.lDevHandle, 100);

    // With the handle open the check is a presence test on it, and it stays open.
    fake.clearLog();
    EXPECT_TRUE(device.CheckDevice());
    EXPECT_EQ(fake.log, Log{"detect 100"});
    EXPECT_EQ(device.lDevHandle, 100);
    EXPECT_EQ(fake.openHandles, 1);
}

TEST_F(DeviceHandleTest, CheckDeviceOpenRefused)
{
    fake.present = false;
    device.SetDeviceInstance(0);
    EXPECT_FALSE(device.CheckDevice());
    EXPECT_EQ(fake.log, Log{"open Vantorix 0"});
    EXPECT_EQ(device.lDevHandle, -1);
    EXPECT_TRUE(window.text().empty());
}

TEST_F(DeviceHandleTest, CheckDeviceAbsentKeepsHandle)
{
    ASSERT_NO_FATAL_FAILURE(open());
    fake.present = false;
    EXPECT_FALSE(device.CheckDevice());
    EXPECT_EQ(fake.log, Log{"detect 100"});
    EXPECT_EQ(device.lDevHandle, 100);
}

TEST_F(DeviceHandleTest, OpenWhileOpenClosesFirst)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(device.OpenDevice(), std::uint8_t(1));
    EXPECT_EQ(fake.log, (Log{"close 100", "open Vantorix 0"}));
    EXPECT_EQ(device.lDevHandle, 101);
    EXPECT_EQ(fake.maxOpenHandles, 1);
    EXPECT_EQ(fake.openHandles, 1);
}

TEST_F(DeviceHandleTest, OpenWithoutInstanceOnlyCloses)
{
    ASSERT_NO_FATAL_FAILURE(open());
    device.SetDeviceInstance(255);
    EXPECT_EQ(device.OpenDevice(), std::uint8_t(0));
    EXPECT_EQ(fake.log, Log{"close 100"});
    EXPECT_EQ(device.lDevHandle, -1);
    EXPECT_EQ(fake.openHandles, 0);
}

TEST_F(DeviceHandleTest, FailedCloseStillForgetsHandle)
{
    ASSERT_NO_FATAL_FAILURE(open());
    fake.closeResult = 0;
    device.CloseDevice();
    EXPECT_EQ(fake.log, Log{"close 100"});
    EXPECT_EQ(device.lDevHandle, -1);
    EXPECT_EQ(window.text(), "Error closing handle to device instance\r\n");
    EXPECT_EQ(window.bDbgLines, std::uint8_t(1));

    // Nothing left to close: no second call, no second line.
    device.CloseDevice();
    EXPECT_EQ(fake.count("close"), 1);
    EXPECT_EQ(window.bDbgLines, std::uint8_t(1));
}

TEST_F(DeviceHandleTest, CloseWithoutHandleCallsNothing)
{
    device.SetDeviceInstance(0);
    device.CloseDevice();
    EXPECT_TRUE(fake.log.empty()) << fake.calls();
    EXPECT_EQ(device.lDevHandle, -1);
    EXPECT_EQ(device.bDevInstance, std::uint8_t(0));
}

TEST_F(DeviceHandleTest, SetDeviceInstanceChangesNothingElse)
{
    ASSERT_NO_FATAL_FAILURE(open());
    device.SetDeviceInstance(7);
    EXPECT_EQ(device.bDevInstance, std::uint8_t(7));
    EXPECT_EQ(device.lDevHandle, 100);
    EXPECT_EQ(device.sDevSymName, "Vantorix");
    EXPECT_TRUE(fake.log.empty()) << fake.calls();
    EXPECT_TRUE(window.text().empty());

    // The handle of the old instance is kept until the next open.
    EXPECT_TRUE(device.CheckDevice());
    EXPECT_EQ(fake.log, Log{"detect 100"});
}

TEST_F(DeviceHandleTest, NameReadBack)
{
    struct Case {
        const char *label;
        std::string name;
        NameRewrite rewrite;
        std::string stored;
    };
    const Case cases[] = {
        {"left alone", "Vantorix", NameRewrite::Keep, "Vantorix"},
        {"rewritten in place", "vantorix", NameRewrite::Upper, "VANTORIX"},
        {"shortened", "Vantorix", NameRewrite::CutAt4, "Vant"},
        // A library that writes over the terminator: the text is read up to
        // the end of the buffer and no further.
        {"terminator overwritten", "Vantorix", NameRewrite::OverwriteTerminator, "VantorixX"},
        {"empty name, terminator overwritten", "", NameRewrite::OverwriteTerminator, "X"},
        // The name is the system's 8-bit text, passed and read back byte for byte.
        {"non-ASCII", "Ger\xC3\xA4t-\xCE\xA9", NameRewrite::Keep, "Ger\xC3\xA4t-\xCE\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeVantorix fake;
        DebugWindow window;
        WindowMessages messages{window};
        DeviceHandle device(fake, messages);
        device.sDevSymName = c.name;
        std::string seen;
        fake.onOpenName = [&](char *buffer) {
            const std::size_t length = std::strlen(buffer);
            seen.assign(buffer, length);
            switch (c.rewrite) {
            case NameRewrite::Upper:
                for (std::size_t i = 0; i < length; ++i)
                    buffer[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(buffer[i])));
                break;
            case NameRewrite::CutAt4:
                buffer[4] = '\0';
                break;
            case NameRewrite::OverwriteTerminator:
                buffer[length] = 'X';
                break;
            case NameRewrite::Keep:
                break;
            }
        };
        device.SetDeviceInstance(0);
        EXPECT_EQ(device.OpenDevice(), std::uint8_t(1));
        EXPECT_EQ(seen, c.name);
        EXPECT_EQ(device.sDevSymName, c.stored);
    }
}

} // namespace
