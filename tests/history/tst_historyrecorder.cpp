// What the history records of a run: debug lines and device events.
#include "FakeVantorix.h"
#include "core/ModMain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const RecordTime kStart = RecordTime(std::chrono::seconds(1797386584));

struct Recording {
    Recording()
    {
        mod.device.sDevSymName = "Vantorix";
        mod.recorder.setClock([this] { return now; });
    }
    void open()
    {
        mod.device.SetDeviceInstance(0);
        mod.machine.HandleAppEvent(AE_OPEN);
    }
    void write(std::string_view text, std::uint8_t lineEnd)
    {
        mod.debugWindow.WriteDebugWindow(text, kAppend, lineEnd);
    }
    // Entries from number `from` on, events marked "E:".
    std::vector<std::string> entries(std::uint64_t from = 0) const
    {
        std::vector<std::string> out;
        for (std::uint64_t n = from; n < mod.history.endNumber(); ++n) {
            const HistoryEntry &e = mod.history.at(n);
            out.push_back((e.kind == HistoryKind::Event ? "E:" : "") + e.text);
        }
        return out;
    }

    FakeVantorix fake;
    ModMain mod{fake};
    RecordTime now = kStart;
};

using Lines = std::vector<std::string>;

} // namespace

TEST(DeviceEventText, OneTextPerChangeOfState)
{
    struct Case {
        std::uint8_t from;
        std::uint8_t to;
        const char *text;
    };
    const Case cases[] = {
        {AS_IDLE, AS_ACTIVE_CONN, "Vantorix0 opened"},
        {AS_ACTIVE_CONN, AS_IDLE, "Vantorix0 closed"},
        {AS_ACTIVE_DISCON, AS_IDLE, "Vantorix0 closed"},
        {AS_ACTIVE_CONN, AS_ACTIVE_DISCON, "Vantorix0 unplugged"},
        {AS_ACTIVE_DISCON, AS_ACTIVE_CONN, "Vantorix0 back"},
        {AS_ACTIVE_CONN, AS_SUSPEND, "Suspend: Vantorix0 closed"},
        {AS_ACTIVE_DISCON, AS_SUSPEND, "Suspend"},
        {AS_IDLE, AS_SUSPEND, "Suspend"},
        {AS_SUSPEND, AS_ACTIVE_CONN, "Resume: Vantorix0 opened"},
        {AS_SUSPEND, AS_ACTIVE_DISCON, "Resume: Vantorix0 not there"},
        {AS_SUSPEND, AS_IDLE, "Resume"},
        {AS_IDLE, AS_IDLE, ""},
        {AS_ACTIVE_DISCON, AS_ACTIVE_DISCON, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(deviceEventText(c.from, c.to, "Vantorix0"), c.text) << int(c.from) << "->" << int(c.to);
}

TEST(HistoryRecorder, EveryCompleteLineWithTheTimeItCompleted)
{
    Recording run;
    run.write("first part ", kNoLineEnd);
    run.now = kStart + 40ms;
    run.write("and the rest", kLineEnd);
    run.now = kStart + 50ms;
    run.write("unfinished", kNoLineEnd);
    EXPECT_EQ(run.entries(), (Lines{"first part and the rest"}));
    EXPECT_EQ(run.mod.history.at(0).time, kStart + 40ms);
    // Clear empties the debug area, not the history: the unfinished line ends there.
    run.now = kStart + 60ms;
    run.mod.debugWindow.ClearDebugWindow();
    EXPECT_EQ(run.entries(), (Lines{"first part and the rest", "unfinished"}));
    EXPECT_EQ(run.mod.history.at(1).time, kStart + 60ms);
    // Far more lines than the debug area keeps.
    for (int i = 0; i < 100; ++i)
        run.write("line " + std::to_string(i), kLineEnd);
    EXPECT_EQ(run.mod.history.size(), 102u);
    EXPECT_EQ(run.mod.history.at(101).text, "line 99");
}

TEST(HistoryRecorder, DeviceEventsAsMarkedLinesInTheOrderTheyHappen)
{
    Recording run;
    run.open();
    run.write("hello", kLineEnd);
    run.fake.present = false;
    run.mod.machine.HandleAppEvent(AE_DISCON);
    // A failed reopen changes nothing and records nothing.
    run.mod.machine.HandleAppEvent(AE_OPEN);
    run.fake.present = true;
    run.mod.machine.HandleAppEvent(AE_OPEN);
    run.mod.pnp.HandleSystemEvent(SE_SUSPENDING);
    run.mod.pnp.HandleSystemEvent(SE_RESUMING);
    run.fake.closeResult = 0;
    run.mod.machine.HandleAppEvent(AE_CLOSE);
    // An event that the state ignores is none.
    run.mod.machine.HandleAppEvent(AE_CLOSE);
    EXPECT_EQ(run.entries(), (Lines{
                                 "E:*** Vantorix0 opened",
                                 "hello",
                                 "E:*** Vantorix0 unplugged",
                                 "E:*** Vantorix0 back",
                                 "E:*** Plug and Play Event Detected - system suspending",
                                 "E:*** Suspend: Vantorix0 closed",
                                 "E:*** Plug and Play Event Detected - system resuming",
                                 "E:*** Resume: Vantorix0 opened",
                                 "Error closing handle to device instance",
                                 "E:*** Vantorix0 closed",
                             }));
    // The debug area shows the notification lines as ever.
    EXPECT_NE(run.mod.debugWindow.text().find("Plug and Play Event Detected - system suspending\r\n"),
              std::string::npos);
}

TEST(HistoryRecorder, NotificationBehindAnUnfinishedLineKeepsTheFirmwareText)
{
    Recording run;
    run.write("I2C rea", kNoLineEnd);
    run.mod.pnp.HandleSystemEvent(SE_DEVICE_ADDED);
    run.mod.pnp.HandleSystemEvent(SE_DEVICE_REMOVED);
    EXPECT_EQ(run.entries(), (Lines{
                                 "E:*** Plug and Play Event Detected - a device was added to system",
                                 "I2C reaPlug and Play Event Detected - a device was added to system",
                                 "E:*** Plug and Play Event Detected - a device was removed from system",
                             }));
}
