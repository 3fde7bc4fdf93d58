// A recording's lines kept compactly, and a recording file loaded into them a
// slice at a time: the lines and events as the run showed them, the reader's
// problems, and decoding again with another table.
#include "RecordingBytes.h"
#include "core/HistoryRecorder.h"
#include "core/SessionRecording.h"
#include "device/AppState.h"
#include "core/RecordingLoad.h"
#include "record/RecordingLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps each announced range as a half-open pair, first included and end excluded, in the order of
// the calls, so a test can check how often it was told as well as what.
struct Appended final : LineStoreListener {
    void linesAppended(std::uint64_t first, std::uint64_t end) override { ranges.emplace_back(first, end); }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

std::vector<std::string> texts(const RecordingLines &lines)
{
    std::vector<std::string> all;
    for (std::uint64_t n = lines.firstNumber(); n < lines.endNumber(); ++n)
        all.emplace_back(lines.text(n));
    return all;
}

// A run: opened, capture on, a banner token, a line cut across reads, an
// unplug, and a line left unfinished at the end.
std::string runFile(const std::string &tableIdentity)
{
    // The identity goes only into the session header; the events and reads are the same for every
    // table, which lets one run be decoded with a matching or a different table.
    RecordingWriter writer;
    writer.beginSession(testSession(tableIdentity));
    writer.writeEvent(RecordingEvent{0, RecordEvent::Opened, recordedStateChange(AS_IDLE, AS_ACTIVE_CONN)->argument, "Vantorix0"});
    // This event adds no line: the lines expected from this run hold the opening and the unplug,
    // but nothing for it.
    writer.writeEvent(RecordingEvent{10, RecordEvent::CaptureOn, 8, {}});
    // The literal is split because a hex escape takes every hex digit after it, so the 1 of the
    // version would become part of the escape. "half " has no newline and stays open until the
    // next read.
    writeRead(writer, 1000, "\xEF" "1.4.2\nhalf ");
    writeRead(writer, 13500, "a line\nunfinished");
    writer.writeEvent(RecordingEvent{20000, RecordEvent::Unplugged, recordedStateChange(AS_ACTIVE_CONN, AS_ACTIVE_DISCON)->argument, "Vantorix0"});
    return writer.bytes();
}

// The static pointer keeps the latest load alive after the return, so what keep receives is valid
// only until the next call, which destroys that load.
std::vector<std::string> load(const std::string &file, const TokenTable &table, RecordingLines &lines,
                              RecordingLoad **keep = nullptr)
{
    static std::unique_ptr<RecordingLoad> last;
    last = std::make_unique<RecordingLoad>(lines, table);
    last->openBytes(bytesOf(file));
    // step() returns true once the load is done. The tiny budget of one microsecond makes it stop
    // and resume between slices.
    while (!last->step(std::chrono::microseconds(1))) {
    }
    if (keep != nullptr)
        *keep = last.get();
    return texts(lines);
}

} // namespace

TEST(RecordingLines, KeepsTextsTimesAndKindsAcrossBlocksAndSessions)
{
    RecordingLines lines;
    Appended listener;
    lines.subscribe(&listener);
    RecordingSession first = testSession("t");
    lines.beginSession(first);
    // More lines than a block of offsets holds, of every length, empty ones too.
    std::vector<std::string> expected;
    for (int i = 0; i < 9000; ++i) {
        // Zero to six x's before the number, so 8 gives "x8"; each thousandth line is then
        // emptied, nine in all.
        expected.push_back(std::string(static_cast<std::size_t>(i % 7), 'x') + std::to_string(i));
        if (i % 1000 == 0)
            expected.back().clear();
        lines.append(static_cast<RecordTimeUs>(i) * 10, i % 3 == 0 ? HistoryKind::Event : HistoryKind::Line,
                     expected.back());
    }
    lines.announce();
    RecordingSession second = first;
    // 3.6e12 nanoseconds put the second start one hour after the first. Line numbers run on across
    // sessions, so its only line is number 9000.
    second.startUtcNs += 3'600'000'000'000;
    lines.beginSession(second);
    lines.append(5, HistoryKind::Line, "next session");
    lines.announce();
    // Nothing was appended since the last call, so this one must not reach the listener.
    lines.announce();
    expected.push_back("next session");

    EXPECT_EQ(texts(lines), expected);
    EXPECT_EQ(lines.kind(3), HistoryKind::Event);
    EXPECT_EQ(lines.kind(4), HistoryKind::Line);
    EXPECT_EQ(lines.time(8999).wall, recordedLineTime(first, 89990).wall);
    // The line of the second session counts from its own start, in its zone.
    EXPECT_EQ(lines.time(9000).wall, recordedLineTime(second, 5).wall);
    EXPECT_EQ(lines.time(9000).utcOffsetSeconds, 3600);
    ASSERT_EQ(lines.sessions().size(), 2u);
    // Told once per range, never twice.
    EXPECT_EQ(listener.ranges, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 9000}, {9000, 9001}}));
    // The listener is declared after the lines and so destroyed before them; unsubscribing keeps
    // them from holding a dangling pointer.
    lines.unsubscribe(&listener);
}

TEST(RecordingLoad, GivesTheLinesAndEventsAsTheRunShowedThem)
{
    const TokenTable builtin = TokenTable::builtin();
    RecordingLines lines;
    RecordingLoad *loaded = nullptr;
    const std::vector<std::string> shown = load(runFile(builtin.identity()), builtin, lines, &loaded);
    const std::string banner = builtin.text(0xEF) + "1.4.2";
    // "unfinished" arrived before the unplug but comes after it, since no newline ever completed
    // it and it is given only at the end of the file.
    EXPECT_EQ(shown, (std::vector<std::string>{"*** Vantorix0 opened", banner, "half a line",
                                               "*** Vantorix0 unplugged", "unfinished"}));
    EXPECT_EQ(lines.kind(0), HistoryKind::Event);
    EXPECT_EQ(lines.kind(1), HistoryKind::Line);
    // A line has the time of the read that completed it.
    EXPECT_EQ(lines.recordTime(2), 13500u);
    // The session starts at 04:25:04.4985; 13500 microseconds later is 04:25:04.512.
    EXPECT_EQ(formatTimestamp(TimestampForm::Iso, lines.time(2)), "2026-12-16T04:25:04.512+01:00");
    EXPECT_TRUE(loaded->problems().empty());
    EXPECT_EQ(loaded->problemNotice(), "");
    EXPECT_EQ(loaded->tableNotice(), "");
    EXPECT_EQ(lines.sessions().front().serial, "VT012345");
}

TEST(RecordingLoad, AnotherTableDecodesAgainAndSaysSo)
{
    const TokenTable builtin = TokenTable::builtin();
    const TokenTable acme = acmeTable();
    const std::string file = runFile(builtin.identity());
    RecordingLines lines;
    RecordingLoad *loaded = nullptr;
    const std::vector<std::string> shown = load(file, acme, lines, &loaded);
    EXPECT_EQ(shown.at(1), "Acme firmware 1.4.2");
    EXPECT_EQ(loaded->otherTables(), std::vector<std::string>{builtin.identity()});
    const std::string notice = loaded->tableNotice();
    EXPECT_NE(notice.find(builtin.identity()), std::string::npos) << notice;
    EXPECT_NE(notice.find(acme.identity()), std::string::npos) << notice;

    // Recorded with acme, decoded with acme: nothing to say.
    RecordingLines again;
    load(runFile(acme.identity()), acme, again, &loaded);
    EXPECT_EQ(loaded->tableNotice(), "");
}

TEST(RecordingLoad, ACutOrDamagedFileGivesWhatIsWholeAndOneNotice)
{
    const TokenTable builtin = TokenTable::builtin();
    const std::string file = runFile(builtin.identity());
    struct Case {
        const char *name;
        std::string bytes;
        // A lower bound: the cut costs the unplug record, but the opening, the banner and "half a
        // line" come before it.
        std::size_t minLines;
    };
    std::string damaged = file;
    // XOR with a nonzero value always changes the byte, whatever it held.
    damaged[damaged.size() * 3 / 4] ^= 0x5A;
    const Case cases[] = {
        {"cut in the last record", file.substr(0, file.size() - 3), 3},
        {"a damaged record", damaged, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingLines lines;
        RecordingLoad *loaded = nullptr;
        const std::vector<std::string> shown = load(c.bytes, builtin, lines, &loaded);
        EXPECT_GE(shown.size(), c.minLines);
        EXPECT_EQ(shown.front(), "*** Vantorix0 opened");
        // An assertion that ends the test, because front() below needs at least one problem.
        ASSERT_FALSE(loaded->problems().empty());
        const std::string notice = loaded->problemNotice();
        EXPECT_EQ(notice.find('\n'), std::string::npos);
        EXPECT_NE(notice.find(loaded->problems().front().what), std::string::npos);
    }
}

TEST(RecordingLoad, AFileThatCannotBeReadSaysWhy)
{
    RecordingLines lines;
    RecordingLoad load(lines, TokenTable::builtin());
    std::string error;
    // A failed open returns false and puts the reason in the string passed to it.
    EXPECT_FALSE(load.open("/nonexistent/run.gwrec", &error));
    EXPECT_FALSE(error.empty());
}
