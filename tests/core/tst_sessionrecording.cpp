// A session recorded as it happens and played back: the same lines with the
// same times, and the same events, as the live run told them.
#include "SessionFixture.h"
#include "core/HistoryRecorder.h"
#include "core/SessionRecording.h"
#include "record/RecordingPlayer.h"
#include "record/RecordingWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What a face shows: lines and event texts, each with its time stamp.
struct Shown {
    std::vector<std::string> items;
    // Holds both the wall time and the elapsed time, so two lists match only when both clocks
    // agree for each item.
    void add(const char *kind, const LineTime &time, std::string_view text)
    {
        items.push_back(formatTimestamp(TimestampForm::Iso, time) + " " + formatTimestamp(TimestampForm::Elapsed, time)
                        + " " + kind + " " + std::string(text));
    }
};

// Stamps each callback with the clock's reading at that moment, while Replay has to work its times
// out from the recording.
struct Live final : SessionListener {
    explicit Live(const std::function<LineTime()> &clock) : now(clock) {}
    void firmwareLine(std::string_view line) override { shown.add("line", now(), line); }
    void programMessage(MessageKind, std::string_view text) override { shown.add("event", now(), text); }
    void stateChanged(const StateChange &c) override
    {
        // An empty text means the change is not shown; Replay skips empty texts too, so the lists
        // stay comparable.
        const std::string text = deviceEventText(c.from, c.to, c.device);
        if (!text.empty())
            shown.add("event", now(), text);
    }
    std::function<LineTime()> now;
    Shown shown;
};

struct Replay final : RecordingPlayer::Listener {
    // Kept because the times of later lines and events are worked out from this session's data.
    void sessionStarted(const RecordingSession &s) override { session = s; }
    void line(RecordTimeUs time, std::string_view text) override { shown.add("line", recordedLineTime(session, time), text); }
    void event(const RecordingEvent &e) override
    {
        const std::string text = recordedEventText(e);
        if (!text.empty())
            shown.add("event", recordedLineTime(session, e.time), text);
    }
    void problem(const RecordingProblem &p) override { problems.push_back(p.what); }
    RecordingSession session;
    Shown shown;
    std::vector<std::string> problems;
};

} // namespace

TEST(SessionRecording, AReplayShowsWhatTheRunShowed)
{
    SessionFixture f;
    // A run's clock that the test moves: 1797391504.4985 s since 1970, then
    // steps of 7.3 ms.
    const LineTime start{std::chrono::system_clock::time_point(1797391504498500us), 0us};
    LineTime now = start;
    const auto clock = [&now] { return now; };
    const auto step = [&now] {
        // Both clocks move together and off whole milliseconds: after one step 7.3 ms have elapsed
        // and the wall clock's fraction is .5058 s, so a replay that loses the part below a
        // millisecond can show up.
        now.sinceStart += 7300us;
        now.wall += 7300us;
    };

    RecordingWriter writer;
    SessionRecording recording(f.session, writer, clock);
    Live live(clock);
    f.session.addListener(&live);

    f.session.selectDevice("Vantorix", ListedDevice{0, "VT012345"});
    recording.begin(start, "1.0.0.39");
    f.session.toggleCapture();
    // Makes the close at the unplug below fail, which adds an error message to the run.
    f.fake.closeResult = 0;
    // The literal is split after \xEF because the hex escape would otherwise swallow the digit 1.
    // "half " and "a line" stay unfinished until " whole\n" arrives after the replug.
    for (const char *bytes : {"\xEF" "1.4.2\nhalf ", "a line"}) {
        step();
        f.fake.reads.push_back(bytes);
        f.session.tick();
    }
    step();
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
    // Seven steps in, at 51.1 ms, this hands on "unfinished", so the live listener must still be
    // attached.
    f.session.shutdown();
    f.session.removeListener(&live);

    const std::string &file = writer.bytes();
    const TokenTable table = TokenTable::builtin();
    Replay replay;
    // The span only views the writer's bytes, so the writer must outlive the player.
    RecordingPlayer player(std::span(reinterpret_cast<const std::uint8_t *>(file.data()), file.size()), table, replay);
    while (player.step()) {
    }
    EXPECT_TRUE(replay.problems.empty());
    EXPECT_EQ(replay.session.serial, "VT012345");
    EXPECT_EQ(replay.session.tokenTable, table.identity());
    // Guards the comparison below, since two empty lists would also be equal.
    ASSERT_GE(live.shown.items.size(), 8u);
    EXPECT_EQ(replay.shown.items, live.shown.items);
}
