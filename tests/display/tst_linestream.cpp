#include "display/DebugWindow.h"
#include "display/LineStream.h"

#include "WindowText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

// The firmware's complete lines as a listener gets them from the stream:
// cut at line ends and at the bound on a line's length, each once and in
// order. The decoder hands the same pieces to the debug window, which shows
// the same lines as long as no message of the program's comes between.

namespace {

using namespace windowtext;

// A stream fed as the decoder feeds it, with the window it feeds beside.
struct Feed {
    void WriteDebugWindow(std::string_view text, std::uint8_t mode, std::uint8_t lineEnd)
    {
        window.WriteDebugWindow(text, mode, lineEnd);
        stream.take(text, lineEnd != 0);
    }
    LineStream &lines() { return stream; }
    const std::string &text() const { return window.text(); }

    DebugWindow window;
    LineStream stream;
};

void writeAll(Feed &feed, const Writes &writes)
{
    for (const auto &[text, lineEnd] : writes)
        feed.WriteDebugWindow(text, kAppend, lineEnd);
}

struct Collector : LineListener {
    void debugLine(std::string_view line) override
    {
        lines.emplace_back(line);
        if (onLine)
            onLine(line);
    }
    Lines lines;
    std::function<void(std::string_view)> onLine;
};

Lines newest(const Lines &lines, std::size_t count)
{
    return Lines(lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end());
}

TEST(LineStream, LinesCutAsTheWindowCutsThem)
{
    struct Case {
        const char *label;
        Writes writes;
        Lines lines;
        std::string unfinished;
    };
    const std::string k = run(K);
    const std::string k1 = run(K + 1);
    const std::string k2 = run(2 * K + 5, 3);
    const std::string longRun = run(25 * K + 7, 5);
    Lines bounded;
    for (std::size_t i = 0; i < 25; ++i)
        bounded.push_back(longRun.substr(i * K, K));
    const Case cases[] = {
        {"one write, one line", {{"L1", 1}}, {"L1"}, ""},
        {"partial writes make one line", {{"AB", 0}, {"CD", 0}, {"EF", 1}}, {"ABCDEF"}, ""},
        {"the unfinished line waits", {{"A", 1}, {"B", 0}}, {"A"}, "B"},
        {"empty lines come too", {{"A", 1}, {"", 1}, {"B", 1}}, {"A", "", "B"}, ""},
        {"empty text without line end adds nothing", {{"A", 0}, {"", 0}}, {}, "A"},
        {"a line's own CR stays in it", {{"A\r", 1}}, {"A\r"}, ""},
        {"every line past the window's 23, in order", numberedLines(1, 30), numberedList(1, 30), ""},
        {"K characters stay unfinished", {{k, 0}}, {}, k},
        {"K, then a line end: one line", {{k, 0}, {"", 1}}, {k}, ""},
        {"K+1: the bound ends the line", {{k1, 0}}, {k1.substr(0, K)}, k1.substr(K)},
        {"K, then one character in the next write", {{k, 0}, {"b", 0}}, {k}, "b"},
        {"2K+5 with line end: three lines", {{k2, 1}}, {k2.substr(0, K), k2.substr(K, K), k2.substr(2 * K)}, ""},
        {"the bound counts the line's unfinished start", {{"xyz", 0}, {k, 1}},
         {"xyz" + k.substr(0, K - 3), k.substr(K - 3)}, ""},
        {"25K+7 without line end: 25 bounded lines", {{longRun, 0}}, bounded, longRun.substr(25 * K)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Feed window;
        Collector listener;
        window.lines().subscribe(&listener);
        writeAll(window, c.writes);
        EXPECT_EQ(listener.lines, c.lines);
        EXPECT_EQ(window.lines().unfinished(), c.unfinished);
        // The window holds exactly the newest of those lines and the same
        // unfinished one, and has counted each line the stream gave.
        EXPECT_EQ(window.text(), joinLines(newest(listener.lines, DebugWindow::kMaxCompleteLines), c.unfinished));
        EXPECT_EQ(window.window.bDbgLines, std::min<std::size_t>(listener.lines.size(), DebugWindow::kMaxCompleteLines));
    }
}

TEST(LineStream, EveryListenerGetsEveryLine)
{
    Feed window;
    Collector first;
    Collector second;
    window.lines().subscribe(&first);
    window.lines().subscribe(&second);
    window.lines().subscribe(&first); // once is enough
    writeAll(window, Writes{{"A", 0}, {"B", 1}, {"C", 1}});
    EXPECT_EQ(first.lines, (Lines{"AB", "C"}));
    EXPECT_EQ(second.lines, (Lines{"AB", "C"}));
}

TEST(LineStream, EndingTheRunHandsOnTheUnfinishedLine)
{
    Feed window;
    Collector listener;
    window.lines().subscribe(&listener);
    writeAll(window, Writes{{"A", 1}, {"par", 0}, {"t", 0}});
    window.lines().endUnfinished();
    EXPECT_EQ(listener.lines, (Lines{"A", "part"}));
    EXPECT_TRUE(window.lines().unfinished().empty());
    // With nothing unfinished the end adds no line, not even an empty one.
    window.lines().endUnfinished();
    EXPECT_EQ(listener.lines, (Lines{"A", "part"}));
}

TEST(LineStream, ListenerComingMidLineGetsTheLineWhole)
{
    Feed window;
    EXPECT_FALSE(window.lines().hasListeners());
    writeAll(window, Writes{{"A", 1}, {"AB", 0}});
    // The stream follows the unfinished line, listened to or not.
    EXPECT_EQ(window.lines().unfinished(), "AB");

    // A listener gets the lines completed from then on, each whole.
    Collector listener;
    window.lines().subscribe(&listener);
    EXPECT_TRUE(window.lines().hasListeners());
    writeAll(window, Writes{{"CD", 1}, {"held", 0}});
    EXPECT_EQ(listener.lines, Lines{"ABCD"});
    EXPECT_EQ(window.lines().unfinished(), "held");

    // One that left and came back mid-line gets that line whole too.
    window.lines().unsubscribe(&listener);
    EXPECT_FALSE(window.lines().hasListeners());
    writeAll(window, Writes{{"-more", 0}});
    window.lines().subscribe(&listener);
    writeAll(window, Writes{{"!", 1}});
    EXPECT_EQ(listener.lines, (Lines{"ABCD", "held-more!"}));
}

TEST(LineStream, ListenerUnsubscribingInItsCallback)
{
    // One write that the bound cuts into three lines: the quitter leaves at
    // the first, the other listener still gets all three.
    const std::string k2 = run(2 * K + 5, 3);
    const Lines all{k2.substr(0, K), k2.substr(K, K), k2.substr(2 * K)};

    Feed window;
    Collector quitter;
    Collector stayer;
    quitter.onLine = [&](std::string_view) { window.lines().unsubscribe(&quitter); };
    window.lines().subscribe(&quitter);
    window.lines().subscribe(&stayer);
    window.WriteDebugWindow(k2, kAppend, kLineEnd);
    EXPECT_EQ(quitter.lines, Lines{all[0]});
    EXPECT_EQ(stayer.lines, all);

    // A listener that takes another off before its turn: that one hears
    // nothing more, not even the line at hand.
    Collector remover;
    remover.onLine = [&](std::string_view) { window.lines().unsubscribe(&stayer); };
    window.lines().unsubscribe(&stayer);
    window.lines().subscribe(&remover);
    window.lines().subscribe(&stayer);
    window.WriteDebugWindow("X", kAppend, kLineEnd);
    EXPECT_EQ(remover.lines, Lines{"X"});
    EXPECT_EQ(stayer.lines, all);
    window.lines().unsubscribe(&remover);

    // The last listener leaving in its callback: the rest of the write is not
    // delivered; the stream still follows the unfinished line.
    Collector last;
    last.onLine = [&](std::string_view) { window.lines().unsubscribe(&last); };
    window.lines().subscribe(&last);
    window.WriteDebugWindow(k2, kAppend, kNoLineEnd);
    EXPECT_EQ(last.lines, Lines{all[0]});
    EXPECT_FALSE(window.lines().hasListeners());
    EXPECT_EQ(window.lines().unfinished(), all[2]);
}

TEST(LineStream, ListenerThatThrowsLeavesTheStreamUsable)
{
    // The exception reaches the feeder; the line it came with was delivered
    // to those before it, and from the next line on every listener left is
    // told again, one that leaves now at once.
    Feed window;
    Collector first;
    Collector thrower;
    Collector last;
    bool thrown = false;
    thrower.onLine = [&](std::string_view) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("listener failed");
        }
    };
    window.lines().subscribe(&first);
    window.lines().subscribe(&thrower);
    window.lines().subscribe(&last);
    EXPECT_THROW(window.WriteDebugWindow("one", kAppend, kLineEnd), std::runtime_error);
    EXPECT_EQ(first.lines, Lines{"one"});
    EXPECT_TRUE(last.lines.empty());

    window.lines().unsubscribe(&first);
    writeAll(window, Writes{{"tw", 0}, {"o", 1}});
    EXPECT_EQ(first.lines, Lines{"one"});
    EXPECT_EQ(thrower.lines, (Lines{"one", "two"}));
    EXPECT_EQ(last.lines, Lines{"two"});
    window.lines().unsubscribe(&thrower);
    window.lines().unsubscribe(&last);
    EXPECT_FALSE(window.lines().hasListeners());
}

} // namespace
