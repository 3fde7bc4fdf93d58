/*
 * Plays sequences of writes into a debug window and compares its text and line count with what a
 * recording view has rebuilt from the changes alone. If the two texts agree, the view was told
 * everything, in the right order. The table tests build a new window and view for each case, while
 * the fixture tests share one pair and go through clearing, swapping views and destroying either
 * side first. Window and view may be destroyed in either order, and the tests rely on that.
 */
#include "display/DebugWindow.h"

#include "RecordingView.h"
#include "WindowText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The debug window's canonical text, its count of complete lines, the bound
// on a line's length and the view it tells of every change.

namespace {

using namespace windowtext;
using Log = std::vector<std::string>;

// Splits at every CR LF; the last piece is what follows the last one.
Lines splitAtCrLf(const std::string &text)
{
    Lines pieces;
    std::size_t from = 0;
    // The search goes on behind each CR LF found, so "A\r\nB" gives "A" and "B". A text that ends
    // in CR LF gives an empty last piece, and a text without one comes back whole.
    for (std::size_t at; (at = text.find(kCrLf, from)) != std::string::npos; from = at + kCrLf.size())
        pieces.push_back(text.substr(from, at - from));
    pieces.push_back(text.substr(from));
    return pieces;
}

class DebugWindowTest : public ::testing::Test {
protected:
    DebugWindowTest() { window->setView(recorder.get()); }

    void TearDown() override
    {
        EXPECT_TRUE(recorder->removedOnlyPrefixes);
        // ViewDetachesEitherWay destroys the window itself, so there may be none left to check
        // here.
        if (window) {
            EXPECT_LE(window->bDbgLines, DebugWindow::kMaxCompleteLines);
        }
    }

    // Both are held by pointer so that a test can end one before the other. Left alone, recorder
    // goes first, since it is declared last.
    std::unique_ptr<DebugWindow> window = std::make_unique<DebugWindow>();
    std::unique_ptr<RecordingView> recorder = std::make_unique<RecordingView>();
};

TEST(DebugWindow, Writes)
{
    struct Case {
        const char *label;
        Writes writes;
        std::string text;
        int lines;
    };
    const Case cases[] = {
        {"23 lines stay", numberedLines(1, 23), numberedText(1, 23), 23},
        {"24 lines leave lines 2 to 24", numberedLines(1, 24), numberedText(2, 24), 23},
        {"30 lines leave lines 8 to 30", numberedLines(1, 30), numberedText(8, 30), 23},
        {"unfinished line continued, counted once", {{"AB", 0}, {"CD", 0}, {"EF", 1}}, "ABCDEF\r\n", 1},
        {"message line arriving into an unfinished line",
         {{"I2C_TRANS_8ADR 0x", 0}, {"Error closing handle to device instance", 1}},
         "I2C_TRANS_8ADR 0xError closing handle to device instance\r\n", 1},
        {"empty text with line end: an empty line", {{"", 1}}, kCrLf, 1},
        {"empty line between two lines", {{"A", 1}, {"", 1}, {"B", 1}}, "A\r\n\r\nB\r\n", 3},
        {"empty text without line end changes nothing", {{"A", 0}, {"", 0}}, "A", 0},
        {"own CR before the CR LF: trimmed whole", Writes{{"A\r", 1}} + numberedLines(2, 24), numberedText(2, 24), 23},
        {"lone CR inside the first line: trimmed whole", Writes{{"A\rB", 1}} + numberedLines(2, 24),
         numberedText(2, 24), 23},
        {"trim keeps the unfinished line", numberedLines(1, 23) + Writes{{"U", 0}, {"V", 1}, {"W", 0}},
         numberedText(2, 23) + "UV\r\nW", 23},
        {"unfinished line after 23 lines trims nothing", numberedLines(1, 23) + Writes{{"rest", 0}},
         numberedText(1, 23) + "rest", 23},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DebugWindow window;
        RecordingView recorder;
        window.setView(&recorder);
        writeAll(window, c.writes);
        EXPECT_EQ(window.text(), c.text);
        EXPECT_EQ(int(window.bDbgLines), c.lines);
        EXPECT_EQ(recorder.mirror, c.text);
        EXPECT_TRUE(recorder.removedOnlyPrefixes);
    }
}

TEST_F(DebugWindowTest, ClearThenOneLine)
{
    // The unfinished text is there to show that clearing drops it too: otherwise "One" would
    // continue that line.
    writeAll(*window, numberedLines(1, 30) + Writes{{"unfinished", 0}});
    window->ClearDebugWindow();
    EXPECT_TRUE(window->text().empty());
    EXPECT_EQ(window->bDbgLines, std::uint8_t(0));
    // An assertion that stops the test, because back() on an empty log would be undefined.
    ASSERT_FALSE(recorder->log.empty());
    EXPECT_EQ(recorder->log.back(), "clear");

    window->WriteDebugWindow("One", kAppend, kLineEnd);
    EXPECT_EQ(window->text(), "One\r\n");
    EXPECT_EQ(window->bDbgLines, std::uint8_t(1));
    EXPECT_EQ(recorder->mirror, window->text());
}

// A line is split only when a character comes after its K-th. That is why K characters stay
// unfinished, and why a line end arriving then gives one line and no empty one. The start already
// in the window counts: after "xyz", K - 3 characters of the next write fill the line and the last
// 3 go to a new one.
TEST(DebugWindow, LineBound)
{
    struct Case {
        const char *label;
        Writes writes;
        Lines lines;
        std::string unfinished;
    };
    // The cases need a K well above their small remainders: 2 * K + 5 has to make exactly three
    // lines, and K - 3 must not wrap below zero.
    static_assert(K >= 1024);
    const std::string k = run(K);
    const std::string k1 = run(K + 1);
    const std::string k2 = run(2 * K + 5, 3);
    // The CR is the K-th character, so the split falls between it and "b". The first line then
    // ends in its own CR followed by the window's CR LF, and the CR must stay part of the line.
    const std::string cr = run(K - 1) + "\rb";
    const std::string longRun = run(25 * K + 7, 5);
    Lines newest;
    // 25 * K + 7 characters make 25 full lines and 7 characters left over. With 23 lines kept, the
    // first two are gone, so the list starts at index 2 and ends at 24.
    for (std::size_t i = 2; i < 25; ++i)
        newest.push_back(longRun.substr(i * K, K));
    const Case cases[] = {
        {"K characters stay unfinished", {{k, 0}}, {}, k},
        {"K unfinished, then a line end: one line, no empty one", {{k, 0}, {"", 1}}, {k}, ""},
        {"K with line end in one write", {{k, 1}}, {k}, ""},
        {"K+1 in one write: split before the last", {{k1, 0}}, {k1.substr(0, K)}, k1.substr(K)},
        {"K, then one more character in the next write", {{k, 0}, {"b", 0}}, {k}, "b"},
        {"2K+5 with line end: three lines", {{k2, 1}}, {k2.substr(0, K), k2.substr(K, K), k2.substr(2 * K)}, ""},
        {"split counts the unfinished start of the line", {{"xyz", 0}, {k, 1}},
         {"xyz" + k.substr(0, K - 3), k.substr(K - 3)}, ""},
        {"own CR at the split point", {{cr, 1}}, {cr.substr(0, K), "b"}, ""},
        {"25K+7 without line end: the newest 23 bounded lines", {{longRun, 0}}, newest, longRun.substr(25 * K)},
        {"bounded line pushes out the oldest", numberedLines(1, 23) + Writes{{k + "tail", 0}},
         numberedList(2, 23) + Lines{k}, "tail"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        DebugWindow window;
        RecordingView recorder;
        window.setView(&recorder);
        writeAll(window, c.writes);
        EXPECT_EQ(window.text(), joinLines(c.lines, c.unfinished));
        EXPECT_EQ(int(window.bDbgLines), int(c.lines.size()));
        EXPECT_EQ(recorder.mirror, window.text());
        EXPECT_TRUE(recorder.removedOnlyPrefixes);
        // The last piece is the unfinished line, so the bound is checked for that as well.
        for (const std::string &line : splitAtCrLf(window.text()))
            EXPECT_LE(line.size(), K);
    }
}

TEST_F(DebugWindowTest, SetViewShowsHeldText)
{
    writeAll(*window, numberedLines(1, 25) + Writes{{"\t0x\r", 0}});
    RecordingView view;
    window->setView(&view);
    // The whole held text at once, then each change.
    EXPECT_EQ(view.log, Log{"reset:" + numberedText(3, 25) + "\t0x\r"});
    // The held text ends in a CR of its own, so this LF puts a CR LF into the text across two
    // writes. The view must still be told of "\n" alone.
    window->WriteDebugWindow("\n", kAppend, kNoLineEnd);
    EXPECT_EQ(view.log, (Log{"reset:" + numberedText(3, 25) + "\t0x\r", "+\n"}));
    EXPECT_EQ(view.mirror, window->text());
    // The view it replaced hears nothing more.
    EXPECT_EQ(recorder->mirror, numberedText(3, 25) + "\t0x\r");

    // Attaching the same view again is no change.
    window->setView(&view);
    EXPECT_EQ(view.log.size(), 2u);
}

TEST_F(DebugWindowTest, ViewDetachesEitherWay)
{
    window->WriteDebugWindow("kept", kAppend, kLineEnd);
    {
        // This view is destroyed at the end of the block while the window still has it attached.
        RecordingView view;
        window->setView(&view);
        EXPECT_EQ(view.mirror, "kept\r\n");
    }
    // The view went first: writes go on without it.
    window->WriteDebugWindow("after", kAppend, kLineEnd);

    auto other = std::make_unique<DebugWindow>();
    auto view = std::make_unique<RecordingView>();
    other->setView(view.get());
    // Attaching to a second window leaves the first one.
    window->setView(view.get());
    other->WriteDebugWindow("elsewhere", kAppend, kLineEnd);
    // The first "reset:" is empty because the other window held no text when the view was
    // attached. "elsewhere" is missing from the log, which shows that the other window stopped
    // telling the view once it had moved.
    EXPECT_EQ(view->log, (Log{"reset:", "reset:kept\r\nafter\r\n"}));
    EXPECT_EQ(view->mirror, "kept\r\nafter\r\n");

    // The window went first: the view outlives it, and a view that went
    // from it is no longer told anything.
    window.reset();
    // Attaching again after the former window is gone must work, and replaces the view's text with
    // what this window holds.
    other->setView(view.get());
    EXPECT_EQ(view->mirror, "elsewhere\r\n");
    view.reset();
    other->WriteDebugWindow("last", kAppend, kLineEnd);
    EXPECT_EQ(other->text(), "elsewhere\r\nlast\r\n");
}

} // namespace
