// What the history records of a run: firmware lines and device events.
#include "FakeVantorix.h"
#include "FirmwareText.h"
#include "core/Workbench.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const RecordTime kStart = RecordTime(std::chrono::seconds(1797386584));

struct Recording {
    Recording()
    {
        mod.device.sDevSymName = "Vantorix";
        work.recorder.setClock([this] { return now; });
    }
    void open()
    {
        mod.device.SetDeviceInstance(0);
        mod.machine.HandleAppEvent(AE_OPEN);
    }
    // Firmware text as one read brings it.
    void says(std::string_view text) { firmwareSays(mod.decoder, text); }
    // Entries from number `from` on, events marked "E:".
    std::vector<std::string> entries(std::uint64_t from = 0) const
    {
        std::vector<std::string> out;
        for (std::uint64_t n = from; n < work.history.endNumber(); ++n) {
            const HistoryEntry &e = work.history.at(n);
            out.push_back((e.kind == HistoryKind::Event ? "E:" : "") + e.text);
        }
        return out;
    }

    FakeVantorix fake;
    Workbench work{fake};
    Session &mod = work.session;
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
    run.says("first part ");
    run.now = kStart + 40ms;
    run.says("and the rest\n");
    run.now = kStart + 50ms;
    run.says("unfinished");
    EXPECT_EQ(run.entries(), (Lines{"first part and the rest"}));
    EXPECT_EQ(run.work.history.at(0).time, kStart + 40ms);
    // Clear empties the debug area only: the line on its way stays whole.
    run.mod.clear();
    run.now = kStart + 60ms;
    run.says(" line\n");
    EXPECT_EQ(run.entries(), (Lines{"first part and the rest", "unfinished line"}));
    EXPECT_EQ(run.work.history.at(1).time, kStart + 60ms);
    // Far more lines than the debug area keeps.
    for (int i = 0; i < 100; ++i)
        run.says("line " + std::to_string(i) + "\n");
    EXPECT_EQ(run.work.history.size(), 102u);
    EXPECT_EQ(run.work.history.at(101).text, "line 99");
    // The end of the run hands on the unfinished line.
    run.says("last words");
    run.mod.shutdown();
    EXPECT_EQ(run.entries(102), (Lines{"last words"}));
}

TEST(HistoryRecorder, DeviceEventsAsMarkedLinesInTheOrderTheyHappen)
{
    Recording run;
    run.open();
    run.says("hello\n");
    run.fake.present = false;
    run.mod.machine.HandleAppEvent(AE_DISCON);
    // A failed reopen changes nothing and records nothing.
    run.mod.machine.HandleAppEvent(AE_OPEN);
    run.fake.present = true;
    run.mod.machine.HandleAppEvent(AE_OPEN);
    run.mod.systemEvent(SE_SUSPENDING);
    run.mod.systemEvent(SE_RESUMING);
    run.fake.closeResult = 0;
    run.mod.closeDevice();
    // An event that the state ignores is none.
    run.mod.closeDevice();
    EXPECT_EQ(run.entries(), (Lines{
                                 "E:*** Vantorix0 opened",
                                 "hello",
                                 "E:*** Vantorix0 unplugged",
                                 "E:*** Vantorix0 back",
                                 "E:*** Plug and Play Event Detected - system suspending",
                                 "E:*** Suspend: Vantorix0 closed",
                                 "E:*** Plug and Play Event Detected - system resuming",
                                 "E:*** Resume: Vantorix0 opened",
                                 "E:*** Error closing handle to device instance",
                                 "E:*** Vantorix0 closed",
                             }));
    // The debug area shows the notification lines as ever.
    EXPECT_NE(run.mod.debugWindow.text().find("Plug and Play Event Detected - system suspending\r\n"),
              std::string::npos);
}

// A failing close while a firmware line is half written, an unplug and a
// replug: the debug area glues the messages to the line as it always did; the
// history keeps the firmware's line whole and each message once, as an event.
TEST(HistoryRecorder, MessagesInTheMiddleOfAFirmwareLineStayApart)
{
    Recording run;
    run.open();
    run.fake.closeResult = 0;
    run.says("ABC");
    run.fake.present = false;
    run.mod.tick();
    run.fake.present = true;
    run.mod.tick();
    run.says("DEF\n");
    run.mod.systemEvent(SE_DEVICE_ADDED);
    EXPECT_EQ(run.entries(), (Lines{
                                 "E:*** Vantorix0 opened",
                                 "E:*** Error closing handle to device instance",
                                 "E:*** Vantorix0 unplugged",
                                 "E:*** Error closing handle to device instance",
                                 "E:*** Vantorix0 back",
                                 "ABCDEF",
                                 "E:*** Plug and Play Event Detected - a device was added to system",
                             }));
    EXPECT_EQ(run.mod.debugWindow.text(), "ABCError closing handle to device instance\r\n"
                                          "Error closing handle to device instance\r\n"
                                          "DEF\r\n"
                                          "Plug and Play Event Detected - a device was added to system\r\n");
}

TEST(BoardStateText, WhatTheBoardIsDoingSinceWhen)
{
    const std::string at = formatClockTime(kStart).substr(0, 8);
    struct Case {
        std::uint8_t state;
        bool capturing;
        std::string text;
    };
    const Case cases[] = {
        {AS_ACTIVE_CONN, true, "Vantorix0 open since " + at + ", capturing"},
        {AS_ACTIVE_CONN, false, "Vantorix0 open since " + at + ", not capturing"},
        {AS_ACTIVE_DISCON, false, "Vantorix0 unplugged since " + at + ", waiting for it"},
        {AS_SUSPEND, false, "Suspended since " + at},
        {AS_IDLE, false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(boardStateText(c.state, "Vantorix0", kStart, c.capturing), c.text) << int(c.state);
    ASSERT_EQ(at.size(), 8u);
    EXPECT_EQ(at[2], ':');
}

TEST(HistoryRecorder, LogBegunWhileABoardIsOpenStartsWithItsState)
{
    // A file of the test's own, next to the test's working folder.
    const std::string path = ::testing::TempDir() + "glintwatch-state-line.log";
    const auto read = [&path] {
        std::string text;
        if (std::FILE *file = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
                text.append(buffer, n);
            std::fclose(file);
        }
        return text;
    };

    // No board open: the log begins with nothing of its own.
    Recording r;
    std::remove(path.c_str());
    ASSERT_TRUE(r.work.log.start(path, nullptr));
    r.work.recorder.beginLog(r.work.log);
    r.work.log.stop();
    EXPECT_EQ(read(), "");

    // Opened at the start, capture on 5 s later (no change of state), the
    // log begun 81 s in: the state since the opening, stamped at the log's
    // start, and no new event in the history.
    r.open();
    r.now = kStart + 5s;
    r.mod.toggleCapture();
    r.now = kStart + 81s;
    const std::uint64_t entries = r.work.history.endNumber();
    std::remove(path.c_str());
    ASSERT_TRUE(r.work.log.start(path, nullptr));
    r.work.recorder.beginLog(r.work.log);
    r.says("VR_SetTest: 1\n");
    r.work.log.stop();
    EXPECT_EQ(read(), formatLogLine(kStart + 81s, "*** Vantorix0 open since " + formatClockTime(kStart).substr(0, 8)
                                                      + ", capturing")
                          + "\n" + formatLogLine(kStart + 81s, "VR_SetTest: 1") + "\n");
    EXPECT_EQ(r.work.history.endNumber(), entries + 1);
    std::remove(path.c_str());
}
