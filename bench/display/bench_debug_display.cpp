// Cost of showing the debug stream: the bounded window with its text view,
// against whole-text replacement on every write, and a firmware that never
// sends a line feed for an hour. Prints its figures; asserts nothing.
//
//   build/bin/bench_debug_display
#include "capture/DebugDecoder.h"
#include "forms/DebugTextView.h"
#include "display/DebugWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sys/resource.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {
constexpr int kReadSize = 128;
constexpr int kAreaWidth = 8535 / 15;
constexpr int kAreaHeight = 4935 / 15;

using Read = std::vector<std::uint8_t>;

long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::vector<Read> splitIntoReads(const std::vector<std::uint8_t> &stream)
{
    std::vector<Read> reads;
    for (size_t at = 0; at < stream.size(); at += kReadSize)
        reads.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + kReadSize));
    return reads;
}

const std::uint8_t kTokens[] = {0x80, 0x81, 0x84, 0x86, 0xA1, 0xA5, 0xA7, 0xA9, 0xC0, 0xC1, 0xC2, 0xCF,
                                0xD0, 0xD1, 0xD4, 0xD7, 0xDB, 0xDC, 0xDD, 0xDF, 0xEE, 0xEF};

void appendHex(std::vector<std::uint8_t> &stream, QRandomGenerator &random)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 2; ++i)
        stream.push_back(std::uint8_t(digits[random.bounded(16)]));
}

// Firmware-like lines: a token or two with hex values, now and then plain text.
std::vector<std::uint8_t> lineStream(size_t bytes)
{
    QRandomGenerator random(1);
    std::vector<std::uint8_t> stream;
    while (stream.size() < bytes) {
        const int parts = 1 + int(random.bounded(3));
        for (int p = 0; p < parts; ++p) {
            stream.push_back(kTokens[random.bounded(int(std::size(kTokens)))]);
            appendHex(stream, random);
        }
        if (random.bounded(4) == 0) {
            for (char c : QByteArrayLiteral(" step "))
                stream.push_back(std::uint8_t(c));
            appendHex(stream, random);
        }
        stream.push_back(0x0A);
    }
    stream.resize(bytes);
    return stream;
}

// No line feed ever: printable characters with tokens among them.
std::vector<std::uint8_t> endlessLineStream(size_t bytes)
{
    QRandomGenerator random(2);
    std::vector<std::uint8_t> stream(bytes);
    for (auto &b : stream) {
        b = random.bounded(100) < 15 ? kTokens[random.bounded(int(std::size(kTokens)))]
                                     : std::uint8_t(0x20 + random.bounded(0x5F));
    }
    return stream;
}

// The window as the original algorithm keeps it: every write and every trim
// replaces the widget's whole text (its own copy keeps the CR LFs that the
// widget drops).
class WholeTextWindow {
public:
    explicit WholeTextWindow(QPlainTextEdit &edit) : m_edit(edit) {}

    void WriteDebugWindow(const QString &text, std::uint8_t, std::uint8_t lineEnd)
    {
        const QString old = m_text;
        m_text = lineEnd ? old + text + QStringLiteral("\r\n") : old + text;
        m_edit.setPlainText(m_text);
        if (lineEnd)
            ++bDbgLines;
        if (bDbgLines > 23) {
            TrimDebugWindow();
            --bDbgLines;
        }
    }
    void TrimDebugWindow()
    {
        const qsizetype p = m_text.indexOf(QStringLiteral("\r\n"));
        if (p < 0)
            return;
        m_text = m_text.right(m_text.size() - p - 2);
        m_edit.setPlainText(m_text);
    }

    std::uint8_t bDbgLines = 0;

private:
    QPlainTextEdit &m_edit;
    QString m_text;
};

// The decoding steps, for the whole-text window.
void decodeInto(WholeTextWindow &window, const std::array<QString, 128> &table, const Read &read)
{
    QString line;
    for (std::uint8_t b : read) {
        if (b == 0x0A) {
            window.WriteDebugWindow(line, 1, 1);
            line.clear();
        } else {
            line += b >= 0x80 ? table[b - 0x80] : QString(QChar(char16_t(b)));
        }
    }
    if (read.back() != 0x0A)
        window.WriteDebugWindow(line, 1, 0);
}

void settle()
{
    QCoreApplication::processEvents();
}

DebugTextView *shownView()
{
    auto *view = new DebugTextView;
    view->resize(kAreaWidth, kAreaHeight);
    view->show();
    settle();
    return view;
}

// Decodes, applies the view's queued changes and lets it repaint: the whole
// cost of one read on the screen.
double readsPerMicrosecond(DebugDecoder &decoder, DebugTextView &view, const std::vector<Read> &reads,
                           size_t from, size_t to)
{
    QElapsedTimer clock;
    clock.start();
    for (size_t i = from; i < to; ++i) {
        decoder.DecodeDebugData(reads[i].data(), std::int32_t(reads[i].size()));
        view.flushPendingChanges();
        settle();
    }
    return double(clock.nsecsElapsed()) / 1000.0 / double(to - from);
}
} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("Debug display benchmark (platform %s, line bound %lld characters)\n",
                qPrintable(QGuiApplication::platformName()), static_cast<long long>(DebugWindow::kMaxLineLength));

    // (a) Bounded window and text view, full reads of firmware lines into a full window.
    constexpr size_t kLineReads = 1000;
    const std::vector<Read> lineReads = splitIntoReads(lineStream((kLineReads + 200) * kReadSize));
    double incremental = 0;
    {
        DebugWindow window;
        DebugDecoder decoder(window);
        decoder.InitDebugStrings();
        DebugTextView *view = shownView();
        window.setView(view);
        size_t next = 0;
        while (window.bDbgLines < DebugWindow::kMaxCompleteLines)
            decoder.DecodeDebugData(lineReads[next].data(), std::int32_t(lineReads[next].size())), ++next;
        view->flushPendingChanges();
        settle();
        incremental = readsPerMicrosecond(decoder, *view, lineReads, next, next + kLineReads);
        std::printf("(a) bounded window + text view, 128-byte reads of lines into a full window:\n"
                    "    %.1f us per read (%zu reads, decode + queued view update + repaint)\n",
                    incremental, kLineReads);
        delete view;
    }

    // (b) The same reads, replacing the whole text on every write and trim.
    {
        DebugWindow unused;
        DebugDecoder tokens(unused);
        tokens.InitDebugStrings();
        // The original kept its table as the widget's strings.
        std::array<QString, 128> table;
        for (std::size_t i = 0; i < table.size(); ++i)
            table[i] = QString::fromStdString(tokens.sDebugStrings[i]);
        DebugTextView *view = shownView();
        WholeTextWindow window(*view);
        size_t next = 0;
        while (window.bDbgLines < DebugWindow::kMaxCompleteLines)
            decodeInto(window, table, lineReads[next++]);
        settle();
        QElapsedTimer clock;
        clock.start();
        for (size_t i = next; i < next + kLineReads; ++i) {
            decodeInto(window, table, lineReads[i]);
            settle();
        }
        const double whole = double(clock.nsecsElapsed()) / 1000.0 / double(kLineReads);
        std::printf("(b) whole-text replacement (setPlainText on every write and trim), same reads:\n"
                    "    %.1f us per read; the bounded view is %.1f times faster\n",
                    whole, whole / incremental);
        delete view;
    }

    // (c) An hour of a firmware that sends no line feed, 12,800 bytes a second.
    // The first and the last reads are measured at full cost; the reads in
    // between only bring the window to the state of the hour's end, with the
    // view's queue applied every thousand reads to keep the run short.
    {
        constexpr size_t kReads = 360000;
        constexpr size_t kSample = 2000;
        constexpr size_t kApplyEvery = 1000;
        const std::vector<Read> reads = splitIntoReads(endlessLineStream(kReads * kReadSize));
        DebugWindow window;
        DebugDecoder decoder(window);
        decoder.InitDebugStrings();
        DebugTextView *view = shownView();
        window.setView(view);
        const long rssBefore = maxRssKiB();
        QElapsedTimer total;
        total.start();
        const double first = readsPerMicrosecond(decoder, *view, reads, 0, kSample);
        const long rssEarly = maxRssKiB();
        QElapsedTimer middle;
        middle.start();
        for (size_t i = kSample; i < kReads - kSample; ++i) {
            decoder.DecodeDebugData(reads[i].data(), std::int32_t(reads[i].size()));
            if (i % kApplyEvery == 0) {
                view->flushPendingChanges();
                settle();
            }
        }
        const double between = double(middle.nsecsElapsed()) / 1000.0 / double(kReads - 2 * kSample);
        const double last = readsPerMicrosecond(decoder, *view, reads, kReads - kSample, kReads);
        const double seconds = double(total.nsecsElapsed()) / 1e9;
        std::printf("(c) no line feed for an hour: %zu reads, %zu bytes, in %.1f s:\n"
                    "    %.1f us per read over the first %zu reads, %.1f us over the last %zu (full cost)\n"
                    "    %.1f us per read in between (decode + window + view queue; view applied every %zu reads)\n"
                    "    window holds %lld characters in %d complete lines; the view %d lines\n"
                    "    peak memory (maxrss) %ld KiB before, %ld KiB after %zu reads, %ld KiB at the end\n",
                    kReads, kReads * kReadSize, seconds, first, kSample, last, kSample, between, kApplyEvery,
                    static_cast<long long>(window.text().size()), int(window.bDbgLines),
                    view->document()->blockCount(), rssBefore, rssEarly, kSample, maxRssKiB());
        delete view;
    }

    // (d) What the bound saves: one update of the view's unfinished line at some lengths.
    {
        std::printf("(d) text view, one 128-character append to an unfinished line of length:\n");
        const std::string chunk(kReadSize, 'x');
        for (int length : {1024, 2048, 4096, 16384, 65536}) {
            DebugTextView *view = shownView();
            view->appendText(std::string(static_cast<std::size_t>(length), 'y'));
            view->flushPendingChanges();
            settle();
            constexpr int kUpdates = 20;
            QElapsedTimer clock;
            clock.start();
            for (int i = 0; i < kUpdates; ++i) {
                view->appendText(chunk);
                view->flushPendingChanges();
                settle();
            }
            std::printf("    %6d: %8.1f us\n", length, double(clock.nsecsElapsed()) / 1000.0 / kUpdates);
            delete view;
        }
    }
    return 0;
}
