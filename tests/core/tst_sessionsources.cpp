// The session's board sources: a recording hands its reads and events to a
// session that tells its listeners what the live session told, through the
// same road; the session keeps its own state; a replay's pace stays sane.
#include "SessionFixture.h"
#include "core/RecordedBoard.h"
#include "core/SessionRecording.h"
#include "device/NoBoardApi.h"
#include "record/RecordSource.h"
#include "record/RecordingWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a face takes from the session, each with the time it was told at.
struct Told : SessionListener {
    explicit Told(std::function<LineTime()> clock) : now(std::move(clock)) {}
    void firmwareLine(std::string_view line) override { note("line " + std::string(line)); }
    void programMessage(MessageKind kind, std::string_view text) override
    {
        note("msg " + std::string(messageKindName(kind)) + " " + std::string(text));
    }
    void stateChanged(const StateChange &c) override
    {
        note("state " + std::to_string(c.from) + ">" + std::to_string(c.to) + " " + std::string(c.device) + " "
             + std::string(c.serial));
    }
    void captureChanged(bool on, std::uint8_t max) override
    {
        note(std::string("capture ") + (on ? "on " : "off ") + std::to_string(max));
    }
    void ending() override { note("ending"); }
    void note(const std::string &what)
    {
        items.push_back(formatTimestamp(TimestampForm::Elapsed, now()) + " " + what);
    }
    std::function<LineTime()> now;
    std::vector<std::string> items;
};

} // namespace

// A live run recorded, then the recording as the board of a fresh session:
// its listeners are told the same things at the same times, the token
// table's checks run afresh (the recorded warning is not told again), and
// the counters count the reads that brought data.
TEST(RecordedBoard, TellsWhatTheLiveSessionTold)
{
    SessionFixture f;
    const LineTime start{std::chrono::system_clock::time_point(1797391504498500us), 0us};
    LineTime now = start;
    const auto clock = [&now] { return now; };
    const auto step = [&now] {
        now.sinceStart += 7300us;
        now.wall += 7300us;
    };
    RecordingWriter writer;
    SessionRecording recording(f.session, writer, clock);
    Told live(clock);
    f.session.addListener(&live);

    f.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"});
    recording.begin(start, "1.0.0.39");
    f.session.chooseMaxData(2);
    f.session.toggleCapture();
    f.fake.closeResult = 0;
    for (const char *bytes : {"\xEF" "1.4.2\nhalf ", "", "a line"}) {
        step();
        f.fake.reads.push_back(bytes);
        f.session.tick();
    }
    step();
    f.session.tell(MessageKind::TokenTable, "a warning about another table");
    f.fake.present = false;
    f.session.tick();
    step();
    f.fake.present = true;
    f.session.tick();
    step();
    f.fake.reads.push_back(" whole\nunfinished");
    f.session.tick();
    step();
    f.session.systemEvent(SE_DEVICE_ADDED);
    step();
    f.session.shutdown();
    f.session.removeListener(&live);

    NoBoardApi noBoard;
    Session replayed(noBoard, Session::DebugArea::None);
    const std::string &file = writer.bytes();
    ByteRecords records(std::span(reinterpret_cast<const std::uint8_t *>(file.data()), file.size()));
    RecordedBoard board(replayed, records);
    Told told([&board] { return board.lineTime(); });
    replayed.addListener(&told);
    for (;;) {
        const RecordedBoard::Item item = board.fetch();
        ASSERT_NE(item, RecordedBoard::Item::Problem) << board.problem().what;
        board.deliver();
        if (item == RecordedBoard::Item::End)
            break;
    }
    replayed.removeListener(&told);

    std::vector<std::string> expected;
    for (const std::string &item : live.items) {
        if (item.find("a warning about another table") == std::string::npos)
            expected.push_back(item);
    }
    ASSERT_GE(expected.size(), 12u);
    EXPECT_EQ(told.items, expected);
    EXPECT_EQ(replayed.state(), AS_IDLE);
    EXPECT_FALSE(replayed.captureOn());
    EXPECT_EQ(int(replayed.maxData()), 32);
    // Three reads brought data; the empty one is no part of a recording.
    EXPECT_EQ(replayed.eventCount(), 3);
    EXPECT_EQ(replayed.pollCount(), 3);
    EXPECT_EQ(replayed.deviceLabel(), "Vantorix0");
    EXPECT_EQ(replayed.serial(), "VT012345");
    // Nothing reached a library.
    EXPECT_EQ(f.fake.calls().find("read", f.fake.calls().rfind("close")), std::string::npos);
}

// The session's capture state after each capture operation, and after the
// window whose controls showed it has gone.
TEST(SessionState, CaptureAndPollingOutliveTheirControls)
{
    SessionFixture f;
    PlainCaptureControls window;
    PlainPollTimer timer;
    f.session.capture.attach(&window);
    f.session.machine.attach(&timer);
    f.connect();
    EXPECT_TRUE(f.session.pollTimerEnabled());

    struct Step {
        const char *what;
        std::function<void()> run;
        bool on;
        int maxData;
    };
    const std::vector<Step> steps = {
        {"capture on", [&] { f.session.toggleCapture(); }, true, 8},
        {"maximum 64", [&] { f.session.chooseMaxData(3); }, true, 64},
        {"capture off", [&] { f.session.toggleCapture(); }, false, 64},
        {"maximum while off", [&] { f.session.chooseMaxData(4); }, false, 127},
        {"capture on again", [&] { f.session.toggleCapture(); }, true, 127},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.run();
        EXPECT_EQ(f.session.captureOn(), s.on);
        EXPECT_EQ(int(f.session.maxData()), s.maxData);
        EXPECT_EQ(window.captureChecked, s.on);
    }

    // The window closes: the session keeps its state, and the next command
    // works from it.
    f.session.capture.attach(nullptr);
    f.session.machine.attach(nullptr);
    EXPECT_TRUE(f.session.captureOn());
    EXPECT_EQ(int(f.session.maxData()), 127);
    EXPECT_TRUE(f.session.pollTimerEnabled());
    EXPECT_EQ(f.session.state(), AS_ACTIVE_CONN);
    f.fake.clearLog();
    f.session.toggleCapture();
    EXPECT_FALSE(f.session.captureOn());
    EXPECT_EQ(f.fake.calls(), "detect 100; prop 100 10 0");
    f.session.toggleCapture();
    EXPECT_EQ(f.fake.calls(), "detect 100; prop 100 10 0; detect 100; prop 100 10 255");
}

// What the controls show is never read back: a window whose marks were
// changed behind the session's back (or one made afresh with its design's
// marks) decides nothing, and a window attached shows the session's state.
TEST(SessionState, ControlsShowTheStateAndDecideNothing)
{
    SessionFixture f;
    f.connect();
    f.session.chooseMaxData(2);
    f.session.toggleCapture();
    ASSERT_TRUE(f.session.captureOn());

    // A new main window over the same session: its design has capture
    // unchecked and 8 bytes; attached, it shows capture on and 32.
    PlainCaptureControls window;
    f.session.capture.attach(&window);
    EXPECT_TRUE(window.captureChecked);
    EXPECT_EQ(window.maxData, (std::array<bool, 5>{false, false, true, false, false}));

    // Marks set by hand do not change what the commands do.
    window.captureChecked = false;
    window.maxData = {false, false, false, false, true};
    EXPECT_EQ(int(f.session.maxData()), 32);
    f.fake.clearLog();
    f.session.toggleCapture();
    EXPECT_FALSE(f.session.captureOn());
    EXPECT_FALSE(window.captureChecked);
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 0");
    f.session.toggleCapture();
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 0; detect 100; prop 100 10 160");

    // No item chosen: the setting has no maximum bits, and no item shows.
    f.fake.clearLog();
    f.session.chooseMaxData(CaptureControl::kNoMaxItem);
    EXPECT_EQ(int(f.session.maxData()), 0);
    EXPECT_EQ(window.maxData, (std::array<bool, 5>{}));
    EXPECT_EQ(f.calls(), "detect 100; prop 100 10 128");
    f.session.capture.attach(nullptr);
}

// Each capture operation and each change of polling is told once, with the
// state the accessors give; closing the window tells nothing and changes
// nothing; the recorded board's capture is shown without being sent.
TEST(SessionState, ListenersAreToldEveryChangeOfState)
{
    SessionFixture f;
    PlainCaptureControls window;
    PlainPollTimer timer;
    f.session.capture.attach(&window);
    f.session.machine.attach(&timer);
    // A replay does not poll: what it tells has no polling in it.
    struct ToldPolling final : Told {
        using Told::Told;
        void pollingChanged(bool on) override { note(std::string("polling ") + (on ? "on" : "off")); }
    };
    ToldPolling told([] { return LineTime{}; });
    f.session.addListener(&told);
    const auto taken = [&told] {
        std::vector<std::string> items;
        for (const std::string &item : told.items) {
            if (item.find(" capture ") != std::string::npos || item.find(" polling ") != std::string::npos)
                items.push_back(item.substr(item.find(' ') + 1));
        }
        told.items.clear();
        return items;
    };
    using Items = std::vector<std::string>;

    // The main window's timer runs from its start; a second start is no change.
    f.session.startPolling();
    f.session.startPolling();
    EXPECT_TRUE(f.session.pollTimerEnabled());
    EXPECT_EQ(taken(), Items{"polling on"});

    f.connect();
    EXPECT_EQ(taken(), Items{});
    f.session.toggleCapture();
    EXPECT_EQ(taken(), Items{"capture on 8"});
    f.session.chooseMaxData(4);
    EXPECT_EQ(taken(), Items{"capture on 127"});
    f.session.chooseMaxData(4);
    EXPECT_EQ(taken(), Items{});

    // The main window closes: nothing told, nothing reset.
    f.session.capture.attach(nullptr);
    f.session.machine.attach(nullptr);
    EXPECT_EQ(taken(), Items{});
    EXPECT_TRUE(f.session.captureOn());
    EXPECT_EQ(int(f.session.maxData()), 127);
    EXPECT_TRUE(f.session.pollTimerEnabled());

    // Closing the device goes idle: capture off first, polling stops.
    f.session.closeDevice();
    EXPECT_EQ(taken(), (Items{"capture off 127", "polling off"}));
    EXPECT_FALSE(f.session.pollTimerEnabled());
    f.connect();
    EXPECT_EQ(taken(), Items{"polling on"});
    f.session.removeListener(&told);

    // A recorded board: its capture and maximum are the session's state and
    // show on the controls, a setting no item has showing none.
    NoBoardApi noBoard;
    Session replayed(noBoard, Session::DebugArea::None);
    PlainCaptureControls replayWindow;
    replayed.capture.attach(&replayWindow);
    RecordingSession header;
    header.deviceName = "Vantorix";
    header.maxData = 64;
    replayed.beginRecordedSession(header);
    EXPECT_EQ(int(replayed.maxData()), 64);
    EXPECT_EQ(replayWindow.maxData, (std::array<bool, 5>{false, false, false, true, false}));
    RecordingEvent event;
    event.kind = RecordEvent::CaptureOn;
    event.argument = 20;
    replayed.takeRecordedEvent(event);
    EXPECT_TRUE(replayed.captureOn());
    EXPECT_TRUE(replayWindow.captureChecked);
    EXPECT_EQ(int(replayed.maxData()), 20);
    EXPECT_EQ(replayWindow.maxData, (std::array<bool, 5>{}));
    replayed.capture.attach(nullptr);
}

// Any speed and any time a file holds give a due time within reach: no
// overflow, a pause at most an hour.
TEST(ReplayPace, ClampsSpeedsAndPauses)
{
    using Clock = ReplayPace::Clock;
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(ReplayPace(0.0).paced());
    EXPECT_FALSE(ReplayPace(-1.0).paced());
    EXPECT_FALSE(ReplayPace(std::nan("")).paced());
    EXPECT_EQ(ReplayPace(std::numeric_limits<double>::infinity()).speed(), ReplayPace::kFastest);

    struct Case {
        double speed;
        RecordTimeUs time;
        Clock::duration after;
    };
    const RecordTimeUs days106 = RecordTimeUs(106) * 24 * 3600 * 1'000'000;
    const Case cases[] = {
        {1.0, 2'000'000, 2s},
        {2.0, 2'000'000, 1s},
        {1e-300, 1, 1ms},
        {1.0, days106, ReplayPace::kLongestPause},
        {1e-300, std::numeric_limits<RecordTimeUs>::max(), ReplayPace::kLongestPause},
        {1e300, std::numeric_limits<RecordTimeUs>::max(), ReplayPace::kLongestPause},
        {1e300, 1'000'000'000'000, 1s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.time));
        ReplayPace pace(c.speed);
        pace.startSession(start);
        const auto after = pace.due(c.time) - start;
        EXPECT_NEAR(std::chrono::duration<double>(after).count(), std::chrono::duration<double>(c.after).count(), 1e-3);
        // Time that goes back costs no pause.
        EXPECT_EQ(pace.due(0) - start, after);
    }
}
