// The history store, what its window shows of it, and the line format.
#include "display/History.h"
#include "display/HistoryView.h"
#include "display/LogLine.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// 2026-12-16 02:03:04.567 UTC.
const RecordTime kTime = RecordTime(std::chrono::seconds(1797386584)) + 567ms;

// The local time zone for one test, in the TZ form that both the C library
// here and the Windows runtime read: a three-letter name and the hours (and
// minutes) west of UTC.
class TimeZone {
public:
    explicit TimeZone(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        set(zone);
    }
    ~TimeZone() { set(m_old.c_str()); }

private:
    static void set(const char *zone)
    {
#if defined(_WIN32)
        _putenv_s("TZ", zone);
        _tzset();
#else
        if (*zone == '\0')
            unsetenv("TZ");
        else
            setenv("TZ", zone, 1);
        tzset();
#endif
    }

    std::string m_old;
};

std::vector<std::string> texts(const HistoryView &view)
{
    std::vector<std::string> out;
    for (std::size_t row = 0; row < view.rowCount(); ++row) {
        const HistoryEntry *e = view.entry(row);
        out.push_back(e != nullptr ? e->text : "<gone>");
    }
    return out;
}

// Applies the waiting changes as the window's batch does.
void publish(HistoryView &view)
{
    view.removeDroppedRows();
    view.publishNewRows();
}

void add(History &history, std::initializer_list<const char *> lines, HistoryKind kind = HistoryKind::Line)
{
    for (const char *line : lines)
        history.append(kTime, kind, line);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(LogLine, IsoTimeInTheLocalZoneWithItsOffset)
{
    struct Case {
        const char *zone;
        RecordTime time;
        const char *expected;
    };
    const Case cases[] = {
        {"UTC0", kTime, "2026-12-16T02:03:04.567+00:00"},
        {"CET-1", kTime, "2026-12-16T03:03:04.567+01:00"},
        {"IST-5:30", kTime, "2026-12-16T07:33:04.567+05:30"},
        {"BRT3", kTime, "2026-12-15T23:03:04.567-03:00"},
        {"UTC0", RecordTime(std::chrono::seconds(1797386584)) + 7ms, "2026-12-16T02:03:04.007+00:00"},
        // Whole milliseconds: the microseconds below are cut, not rounded up.
        {"UTC0", kTime + 999us, "2026-12-16T02:03:04.567+00:00"},
    };
    for (const Case &c : cases) {
        TimeZone zone(c.zone);
        EXPECT_EQ(formatIsoTime(c.time), c.expected) << c.zone;
    }
    TimeZone zone("CET-1");
    EXPECT_EQ(formatClockTime(kTime), "03:03:04.567");
}

TEST(LogLine, ControlCharactersShowAsTheirPictures)
{
    TimeZone zone("UTC0");
    EXPECT_EQ(formatLogLine(kTime, "VR_SetTest: ok"), "2026-12-16T02:03:04.567+00:00 VR_SetTest: ok");
    EXPECT_EQ(formatLogLine(kTime, ""), "2026-12-16T02:03:04.567+00:00 ");
    EXPECT_EQ(shownLine(std::string("a\0b", 3)), "a\u2400b");
    EXPECT_EQ(shownLine("\t\r\x1b\x1f"), "\u2409\u240d\u241b\u241f");
    EXPECT_EQ(shownLine("x\x7fy"), "x\u2421y");
    // Text that is not a control character passes as it is, UTF-8 included.
    EXPECT_EQ(shownLine("~ \u00e9"), "~ \u00e9");
}

TEST(History, HoldsTheNewestLinesOldestDroppedFirst)
{
    History history(3);
    EXPECT_EQ(history.size(), 0u);
    add(history, {"one", "two", "three", "four", "five"});
    EXPECT_EQ(history.size(), 3u);
    EXPECT_EQ(history.firstNumber(), 2u);
    EXPECT_EQ(history.endNumber(), 5u);
    EXPECT_FALSE(history.holds(1));
    EXPECT_EQ(history.at(2).text, "three");
    EXPECT_EQ(history.at(4).text, "five");
    // A recycled entry takes the new time and kind along with the text.
    history.append(kTime + 1s, HistoryKind::Event, "*** six");
    EXPECT_EQ(history.at(5).text, "*** six");
    EXPECT_EQ(history.at(5).kind, HistoryKind::Event);
    EXPECT_EQ(history.at(5).time, kTime + 1s);
    EXPECT_EQ(History().capacity(), 100000u);
}

TEST(History, ListenerThatLeavesOnTheWayMissesNothingOfOthers)
{
    struct Listener : HistoryListener {
        History *history = nullptr;
        bool leave = false;
        std::vector<std::uint64_t> numbers;
        void historyAppended(std::uint64_t number, const HistoryEntry &) override
        {
            numbers.push_back(number);
            if (leave)
                history->unsubscribe(this);
        }
    };
    History history;
    Listener first, second;
    first.history = second.history = &history;
    first.leave = true;
    history.subscribe(&first);
    history.subscribe(&second);
    add(history, {"a", "b"});
    EXPECT_EQ(first.numbers, (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(second.numbers, (std::vector<std::uint64_t>{0, 1}));
}

TEST(HistoryView, ShowsWhatWasHeldBeforeItOpenedAndTakesNewLinesInBatches)
{
    History history;
    add(history, {"before one", "before two"});
    HistoryView view(history);
    EXPECT_EQ(view.rowCount(), 0u);
    view.setActive(true);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"before one", "before two"}));

    add(history, {"new"});
    // Until the batch, the rows stay as they were.
    EXPECT_EQ(view.rowCount(), 2u);
    EXPECT_EQ(view.newRows(), 1u);
    publish(view);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"before one", "before two", "new"}));

    // Hidden, it holds nothing and takes nothing; shown again, all is there.
    view.setActive(false);
    EXPECT_EQ(view.rowCount(), 0u);
    add(history, {"while hidden"});
    EXPECT_EQ(view.newRows(), 0u);
    view.setActive(true);
    EXPECT_EQ(view.rowCount(), 4u);
}

TEST(HistoryView, RowsOfDroppedLinesGoInTheNextBatch)
{
    History history(4);
    add(history, {"a", "b", "c", "d"});
    HistoryView view(history);
    view.setActive(true);
    add(history, {"e", "f"});
    // a and b are gone from the store; their rows read as gone until the batch.
    EXPECT_EQ(view.droppedRows(), 2u);
    EXPECT_EQ(view.entry(0), nullptr);
    EXPECT_EQ(view.entry(2)->text, "c");
    view.removeDroppedRows();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"c", "d"}));
    view.publishNewRows();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"c", "d", "e", "f"}));

    // More lines than the store holds between two batches: every published
    // row goes, and new rows that were dropped before anyone saw them too.
    add(history, {"g", "h", "i", "j", "k", "l"});
    EXPECT_EQ(view.droppedRows(), 4u);
    publish(view);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"i", "j", "k", "l"}));
}

TEST(HistoryView, PauseCountsTheLinesThatCameUntilItFollowsAgain)
{
    History history;
    HistoryView view(history);
    view.setActive(true);
    EXPECT_TRUE(view.isFollowing());
    add(history, {"a", "b"});
    EXPECT_EQ(view.linesSincePause(), 0u);

    view.pause();
    EXPECT_FALSE(view.isFollowing());
    add(history, {"c", "d", "e"});
    EXPECT_EQ(view.linesSincePause(), 3u);
    // A second pause does not restart the count.
    view.pause();
    add(history, {"f"});
    EXPECT_EQ(view.linesSincePause(), 4u);
    // Paused, the rows still come in (below what is on screen).
    publish(view);
    EXPECT_EQ(view.rowCount(), 6u);

    view.follow();
    EXPECT_TRUE(view.isFollowing());
    EXPECT_EQ(view.linesSincePause(), 0u);
    add(history, {"g"});
    EXPECT_EQ(view.linesSincePause(), 0u);

    // With a filter, only the lines that would show count.
    ASSERT_TRUE(view.setFilter("error", false, false, nullptr));
    view.pause();
    add(history, {"ok", "I2C error 5", "ok", "ERROR"});
    EXPECT_EQ(view.linesSincePause(), 2u);
}

TEST(HistoryView, FilterByTextOrRegularExpression)
{
    History history;
    add(history, {"I2C write 0x50 ok", "I2C read 0x50 NAK", "VR_SetTest: 12", "i2c reset", "Nak 3"});
    add(history, {"*** Vantorix0 unplugged"}, HistoryKind::Event);
    HistoryView view(history);
    view.setActive(true);

    struct Case {
        const char *pattern;
        bool regex;
        bool matchCase;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"i2c", false, false, {"I2C write 0x50 ok", "I2C read 0x50 NAK", "i2c reset"}},
        {"i2c", false, true, {"i2c reset"}},
        {"NAK", false, false, {"I2C read 0x50 NAK", "Nak 3"}},
        {"0x50 (ok|nak)", true, false, {"I2C write 0x50 ok", "I2C read 0x50 NAK"}},
        {"0x50 (ok|nak)", true, true, {"I2C write 0x50 ok"}},
        {"^v", true, false, {"VR_SetTest: 12"}},
        // Characters that mean something in a regular expression are plain text here.
        {"***", false, false, {"*** Vantorix0 unplugged"}},
        {"[", false, false, {}},
        {"", false, false,
         {"I2C write 0x50 ok", "I2C read 0x50 NAK", "VR_SetTest: 12", "i2c reset", "Nak 3", "*** Vantorix0 unplugged"}},
    };
    for (const Case &c : cases) {
        std::string error;
        ASSERT_TRUE(view.setFilter(c.pattern, c.regex, c.matchCase, &error)) << c.pattern << ": " << error;
        EXPECT_EQ(texts(view), c.shown) << c.pattern;
        EXPECT_EQ(view.isFiltered(), *c.pattern != '\0');
    }

    // Lines that come later pass the same filter.
    ASSERT_TRUE(view.setFilter("nak", false, false, nullptr));
    add(history, {"I2C read 0x51 NAK", "I2C read 0x51 ok"});
    publish(view);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"I2C read 0x50 NAK", "Nak 3", "I2C read 0x51 NAK"}));

    // A pattern that does not compile says why and changes nothing.
    std::string error;
    EXPECT_FALSE(view.setFilter("(unclosed", true, false, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(view.rowCount(), 3u);
}

TEST(HistoryView, FilterJobWorksInSlicesAndTakesInWhatChangesMeanwhile)
{
    History history(100);
    const auto line = [](int i) { return "line " + std::to_string(i) + (i % 3 == 0 ? " NAK" : " ok"); };
    for (int i = 0; i < 60; ++i)
        history.append(kTime, HistoryKind::Line, line(i));
    HistoryView view(history);
    view.setActive(true);

    ASSERT_TRUE(view.startFilter("nak", false, false, nullptr));
    EXPECT_TRUE(view.isFiltering());
    // Nothing changes until the job is finished.
    EXPECT_FALSE(view.isFiltered());
    EXPECT_EQ(view.rowCount(), 60u);
    // A budget of nothing still gets through a few lines.
    EXPECT_FALSE(view.stepFilter(std::chrono::nanoseconds(0)));
    EXPECT_LT(view.filterLinesLeft(), 60u);
    EXPECT_GT(view.filterLinesLeft(), 0u);

    // Meanwhile lines come, the oldest go, and batches follow the old filter.
    for (int i = 60; i < 110; ++i)
        history.append(kTime, HistoryKind::Line, line(i));
    EXPECT_EQ(view.newRows(), 50u);
    EXPECT_EQ(view.droppedRows(), 10u);
    int steps = 1;
    while (!view.stepFilter(std::chrono::nanoseconds(0)))
        ++steps;
    EXPECT_GT(steps, 2);
    EXPECT_EQ(view.filterLinesLeft(), 0u);
    // Tested all, finished only when told: the rows are still the old ones.
    EXPECT_EQ(view.rowCount(), 60u);
    view.finishFilter();
    EXPECT_FALSE(view.isFiltering());
    EXPECT_TRUE(view.isFiltered());
    EXPECT_EQ(view.newRows(), 0u);
    EXPECT_EQ(view.droppedRows(), 0u);

    // The same rows as the filter made at once.
    HistoryView reference(history);
    reference.setActive(true);
    ASSERT_TRUE(reference.setFilter("nak", false, false, nullptr));
    EXPECT_EQ(texts(view), texts(reference));
    EXPECT_EQ(texts(view).size(), 33u);
    EXPECT_EQ(texts(view).front(), "line 12 NAK");

    // Lines that come after it pass the new filter.
    history.append(kTime, HistoryKind::Line, "late NAK");
    history.append(kTime, HistoryKind::Line, "late ok");
    EXPECT_EQ(view.newRows(), 1u);
}

TEST(HistoryView, NewFilterReplacesOrCancelsTheOneOnItsWay)
{
    History history;
    add(history, {"alpha", "beta", "gamma", "alphabet"});
    for (int i = 0; i < 200; ++i)
        add(history, {"filler"});
    HistoryView view(history);
    view.setActive(true);
    ASSERT_TRUE(view.setFilter("bet", false, false, nullptr));
    const std::vector<std::string> beta = {"beta", "alphabet"};
    ASSERT_EQ(texts(view), beta);

    // A newer filter takes the place of one half done.
    ASSERT_TRUE(view.startFilter("alpha", false, false, nullptr));
    EXPECT_FALSE(view.stepFilter(std::chrono::nanoseconds(0)));
    ASSERT_TRUE(view.startFilter("gamma", false, false, nullptr));
    EXPECT_EQ(view.filterLinesLeft(), history.size());
    view.finishFilter();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"gamma"}));

    // Cancelled, the rows and the filter stay as they were.
    ASSERT_TRUE(view.setFilter("bet", false, false, nullptr));
    ASSERT_TRUE(view.startFilter("alpha", false, false, nullptr));
    view.stepFilter(std::chrono::nanoseconds(0));
    view.cancelFilter();
    EXPECT_FALSE(view.isFiltering());
    EXPECT_EQ(texts(view), beta);
    add(history, {"beta late", "alpha late"});
    publish(view);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"beta", "alphabet", "beta late"}));

    // A pattern that does not compile leaves the job on its way alone.
    ASSERT_TRUE(view.startFilter("gamma", false, false, nullptr));
    std::string error;
    EXPECT_FALSE(view.startFilter("(a", true, false, &error));
    EXPECT_EQ(error, "missing ): (a");
    ASSERT_TRUE(view.isFiltering());
    view.finishFilter();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"gamma"}));

    // Closed half way, the window opens again with the new filter, which
    // builds its rows as a job; the lines that come meanwhile show at once.
    ASSERT_TRUE(view.startFilter("alpha", false, false, nullptr));
    view.setActive(false);
    EXPECT_TRUE(view.isFiltered());
    view.setActive(true);
    EXPECT_TRUE(view.isFiltering());
    EXPECT_EQ(view.rowCount(), 0u);
    add(history, {"alpha new"});
    publish(view);
    EXPECT_EQ(texts(view), (std::vector<std::string>{"alpha new"}));
    view.finishFilter();
    EXPECT_EQ(texts(view), (std::vector<std::string>{"alpha", "alphabet", "alpha late", "alpha new"}));
}

TEST(HistoryView, PatternsThatBacktrackingWouldNeverFinishAreLinear)
{
    // Long lines that almost match: a backtracking engine takes exponential
    // time on them (this test would not end); RE2 takes a pass or two.
    std::string words;
    while (words.size() < 2000)
        words += "word ";
    const std::vector<std::string> lines = {words + "!", std::string(2000, 'a') + "c", words + "Q",
                                            std::string(2000, 'a') + "b"};
    History history;
    for (const std::string &line : lines)
        history.append(kTime, HistoryKind::Line, line);
    HistoryView view(history);
    view.setActive(true);
    struct Case {
        const char *pattern;
        bool matchCase;
        std::vector<std::size_t> shown;
    };
    const Case cases[] = {
        {R"((\w+\s?)+$)", true, {1, 2, 3}},
        {"(a*)*b", true, {3}},
        {".*q", false, {2}},
        {".*q", true, {}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(view.setFilter(c.pattern, true, c.matchCase, nullptr)) << c.pattern;
        std::vector<std::string> expected;
        for (const std::size_t i : c.shown)
            expected.push_back(lines[i]);
        EXPECT_EQ(texts(view), expected) << c.pattern;
    }
}

TEST(HistoryView, FindGoesBothWaysAroundTheEnd)
{
    History history;
    add(history, {"alpha", "Beta one", "gamma", "beta two", "delta"});
    HistoryView view(history);
    view.setActive(true);
    using R = std::optional<std::size_t>;
    const auto forward = FindDirection::Forward;
    const auto backward = FindDirection::Backward;

    EXPECT_EQ(view.find("beta", false, std::nullopt, forward), R(1));
    EXPECT_EQ(view.find("beta", false, R(1), forward), R(3));
    EXPECT_EQ(view.find("beta", false, R(3), forward), R(1));
    EXPECT_EQ(view.find("beta", false, std::nullopt, backward), R(3));
    EXPECT_EQ(view.find("beta", false, R(3), backward), R(1));
    EXPECT_EQ(view.find("beta", false, R(1), backward), R(3));
    EXPECT_EQ(view.find("beta", true, R(3), forward), R(3)); // the only match is where it stands
    EXPECT_EQ(view.find("Beta", true, std::nullopt, forward), R(1));
    EXPECT_EQ(view.find("epsilon", false, R(0), forward), std::nullopt);
    EXPECT_EQ(view.find("", false, R(0), forward), std::nullopt);

    // Only the rows the filter shows are searched.
    ASSERT_TRUE(view.setFilter("a$", true, false, nullptr));
    EXPECT_EQ(texts(view), (std::vector<std::string>{"alpha", "gamma", "delta"}));
    EXPECT_EQ(view.find("beta", false, std::nullopt, forward), std::nullopt);
    EXPECT_EQ(view.find("ta", false, R(0), forward), R(2));
}

TEST(HistoryView, FindInSlicesFollowsTheRowsThroughBatches)
{
    History history(300);
    const auto line = [](int i) { return (i == 10 || i == 200 || i == 300 ? "needle " : "line ") + std::to_string(i); };
    for (int i = 0; i < 250; ++i)
        history.append(kTime, HistoryKind::Line, line(i));
    HistoryView view(history);
    view.setActive(true);
    const std::optional<Pattern> needle = Pattern::compile("needle", nullptr);
    ASSERT_TRUE(needle);
    using R = std::optional<std::size_t>;

    // Forward from line 100; a step of no budget gets a few rows on.
    view.startFind(*needle, R(100), FindDirection::Forward);
    EXPECT_EQ(view.stepFind(std::chrono::nanoseconds(0)), std::nullopt);
    EXPECT_TRUE(view.isFinding());
    // A batch: the 50 oldest go (line 10 among them), 100 come; every row moves.
    for (int i = 250; i < 350; ++i)
        history.append(kTime, HistoryKind::Line, line(i));
    publish(view);
    R found;
    while (!found && view.isFinding())
        found = view.stepFind(std::chrono::nanoseconds(0));
    EXPECT_FALSE(view.isFinding());
    ASSERT_EQ(found, R(150));
    EXPECT_EQ(view.entry(150)->text, "needle 200");

    // Backward from there: below it nothing now, around the end to line 300.
    view.startFind(*needle, R(150), FindDirection::Backward);
    found.reset();
    while (!found && view.isFinding())
        found = view.stepFind(std::chrono::nanoseconds(0));
    EXPECT_EQ(found, R(250));
    EXPECT_EQ(found, view.find(*needle, R(150), FindDirection::Backward));

    // No match anywhere: it ends, without a row, after one round.
    view.startFind(*Pattern::compile("absent", nullptr), std::nullopt, FindDirection::Backward);
    while (view.isFinding())
        EXPECT_EQ(view.stepFind(std::chrono::nanoseconds(0)), std::nullopt);
}

TEST(HistoryView, CopyAndSaveWriteOneLineEachWithItsTime)
{
    TimeZone zone("UTC0");
    History history;
    history.append(kTime, HistoryKind::Line, "I2C read\t0x50");
    history.append(kTime + 1s, HistoryKind::Event, "*** Vantorix0 unplugged");
    history.append(kTime + 2s, HistoryKind::Line, "I2C write 0x50");
    HistoryView view(history);
    view.setActive(true);

    EXPECT_EQ(view.rowsText({0, 2}, false), "I2C read\u24090x50\nI2C write 0x50");
    EXPECT_EQ(view.rowsText({1}, true), "2026-12-16T02:03:05.567+00:00 *** Vantorix0 unplugged");

    ASSERT_TRUE(view.setFilter("i2c", false, false, nullptr));
    const std::string all = "2026-12-16T02:03:04.567+00:00 I2C read\u24090x50\n"
                            "2026-12-16T02:03:05.567+00:00 *** Vantorix0 unplugged\n"
                            "2026-12-16T02:03:06.567+00:00 I2C write 0x50\n";
    const std::string filtered = "2026-12-16T02:03:04.567+00:00 I2C read\u24090x50\n"
                                 "2026-12-16T02:03:06.567+00:00 I2C write 0x50\n";
    const std::string path = testing::TempDir() + "glintwatch-history-save.txt";
    std::string error;
    ASSERT_TRUE(view.save(path, false, &error)) << error;
    EXPECT_EQ(readFile(path), all);
    // Save As replaces what the file held.
    ASSERT_TRUE(view.save(path, true, &error)) << error;
    EXPECT_EQ(readFile(path), filtered);
    // Filtered lines still waiting for the window's batch are saved too.
    history.append(kTime + 3s, HistoryKind::Line, "i2c reset");
    ASSERT_TRUE(view.save(path, true, &error)) << error;
    EXPECT_EQ(readFile(path), filtered + "2026-12-16T02:03:07.567+00:00 i2c reset\n");
    std::remove(path.c_str());

    EXPECT_FALSE(view.save(testing::TempDir() + "no-such-folder/history.txt", false, &error));
    EXPECT_FALSE(error.empty());
}

TEST(HistoryView, CopyInSlicesGivesWhatACopyAtOnceGives)
{
    History history(300);
    for (int i = 0; i < 200; ++i)
        history.append(kTime + std::chrono::milliseconds(i), HistoryKind::Line, "line " + std::to_string(i) + (i % 3 ? "" : " nak"));
    HistoryView view(history);
    view.setActive(true);
    ASSERT_TRUE(view.setFilter("nak", false, false, nullptr));
    ASSERT_EQ(view.rowCount(), 67u);
    const auto rowsOf = [](const std::vector<std::pair<std::size_t, std::size_t>> &runs) {
        std::vector<std::size_t> rows;
        for (const auto &[first, last] : runs) {
            for (std::size_t row = first; row <= last; ++row)
                rows.push_back(row);
        }
        return rows;
    };
    const auto copyInSlices = [&view](const std::vector<std::pair<std::size_t, std::size_t>> &runs, bool withTime,
                                      std::size_t maxBytes) {
        view.startCopy(runs, withTime, maxBytes);
        int slices = 0;
        while (!view.stepCopy(std::chrono::nanoseconds(0)))
            ++slices;
        EXPECT_FALSE(view.isCopying());
        return std::pair{view.takeCopy(), slices};
    };

    // Runs of a filter's rows, with times and without, a slice every few lines.
    const std::vector<std::pair<std::size_t, std::size_t>> runs{{0, 0}, {3, 40}, {50, 66}};
    for (const bool withTime : {false, true}) {
        const auto [text, slices] = copyInSlices(runs, withTime, 1 << 20);
        EXPECT_EQ(text, view.rowsText(rowsOf(runs), withTime));
        EXPECT_GT(slices, 2);
        EXPECT_FALSE(view.copyTooLarge());
    }

    // The oldest lines dropped while it copies: their rows are left out, the
    // rest copied by their lines, whose rows moved up.
    view.startCopy({{0, 66}}, false, 1 << 20);
    EXPECT_FALSE(view.stepCopy(std::chrono::nanoseconds(0)));
    for (int i = 200; i < 350; ++i)
        history.append(kTime, HistoryKind::Line, "later " + std::to_string(i));
    view.removeDroppedRows();
    while (!view.stepCopy(std::chrono::nanoseconds(0))) {
    }
    // The first slice copied 16 rows (lines 0 to 45), then lines 0 to 49 went.
    const std::string copied = view.takeCopy();
    EXPECT_EQ(copied.substr(copied.size() - 12), "line 198 nak");
    EXPECT_NE(copied.find("line 45 nak\nline 51 nak"), std::string::npos);
    EXPECT_EQ(copied.find("line 48 nak"), std::string::npos);

    // Past the bound: nothing, and it says so; a cancelled copy gives nothing.
    const auto [tooMuch, ignored] = copyInSlices({{0, 40}}, false, 100);
    EXPECT_TRUE(tooMuch.empty());
    EXPECT_TRUE(view.copyTooLarge());
    view.startCopy({{0, 40}}, false, 1 << 20);
    view.cancelCopy();
    EXPECT_FALSE(view.isCopying());
    EXPECT_TRUE(view.takeCopy().empty());
}

TEST(Pattern, PlainTextSearchAgreesWithTheAutomaton)
{
    // The same text as a regular expression, every byte escaped: what the
    // automaton makes of text matched as written.
    const auto escaped = [](const std::string &text) {
        std::string out;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || u >= 0x80) {
                out += c;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", u);
                out += hex;
            }
        }
        return out;
    };
    std::mt19937 random(26);
    // Few letters, so that matches, near matches and overlaps are common;
    // bytes that fold in Latin-1 (\xc9, \xe9) and ones that fold to ASCII
    // in Unicode (the Kelvin sign's and long s's UTF-8 bytes).
    const std::string alphabet = "aAbBkKsS_ \t0\xc9\xe9\xe2\x84\xaa\xc5\xbf";
    const auto randomText = [&](std::size_t most) {
        std::string text(random() % (most + 1), ' ');
        for (char &c : text)
            c = alphabet[random() % alphabet.size()];
        return text;
    };
    std::vector<std::pair<std::string, std::string>> cases{
        {"nak", "I2C read 0x50 NAK"}, {"aab", "aaab"}, {"", "anything"}, {"longer", "long"},
        {"K", "\xe2\x84\xaa"},        {"s", "\xc5\xbf"}, {"\xc9", "\xe9"}, {"I2C_TRANS", "i2c_trans_16adr"}};
    for (int i = 0; i < 5000; ++i)
        cases.emplace_back(randomText(4), randomText(24));
    for (const auto &[needle, line] : cases) {
        for (const bool matchCase : {true, false}) {
            Pattern::Options literal;
            literal.literal = true;
            literal.caseSensitive = matchCase;
            Pattern::Options regex;
            regex.caseSensitive = matchCase;
            const std::optional<Pattern> plain = Pattern::compile(needle, literal, nullptr);
            const std::optional<Pattern> automaton = Pattern::compile(escaped(needle), regex, nullptr);
            ASSERT_TRUE(plain && automaton) << needle;
            ASSERT_EQ(plain->search(line), automaton->search(line))
                << "'" << needle << "' in '" << line << "', case " << matchCase;
            EXPECT_EQ(plain->text(), needle);
        }
    }

    // A leading ".*" is left to the search; wrapped in a group, the whole
    // expression goes to the automaton as it is.
    for (const char *expression : {".*Q", ".*a|b", ".*$", ".*^a", ".*.*s", ".*k\\b", ".*?a", ".*{0}a", ".*+"}) {
        const std::optional<Pattern> pattern = Pattern::compile(expression, nullptr);
        const std::optional<Pattern> whole = Pattern::compile("(?:" + std::string(expression) + ")", nullptr);
        ASSERT_EQ(pattern.has_value(), whole.has_value()) << expression;
        if (!pattern)
            continue;
        for (const std::string line : {"", "a", "xQ", "ba", "b", "Ka", "x\nQ", "kk", "ss"}) {
            EXPECT_EQ(pattern->search(line), whole->search(line)) << expression << " in '" << line << "'";
            EXPECT_EQ(pattern->find(line).has_value(), pattern->search(line)) << expression << " in '" << line << "'";
        }
    }
}
