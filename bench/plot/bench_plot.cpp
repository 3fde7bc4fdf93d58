// The plot window: four values with a million points of history each, fed
// live at 100 and at 1,000 values a second in all.
//
// Prints: the time to read a million lines of history into the plot; the
// frame time (the view's points made again and drawn) with a thousand and
// with a million points of history; the CPU the open, following plot adds
// to a process that only appends lines at 100 and at 1,000 values a second;
// and the memory a point takes. Asserts nothing.
//
//   build/bin/bench_plot [SECONDS_PER_PHASE]   (10 by default)
#include "display/History.h"
#include "display/LineStore.h"
#include "forms/frmPlot.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint64_t kHistoryLines = 1'000'000; // four values a line
constexpr std::int64_t kStartUs = 1'797'390'000'000'000;

// Lines made on demand: line n completed at n * 4 ms (250 lines, 1,000 values
// a second) and carries four values.
class SyntheticStore final : public LineStore {
public:
    std::uint64_t firstNumber() const override { return 0; }
    std::uint64_t endNumber() const override { return m_end; }
    std::string_view text(std::uint64_t n) const override
    {
        m_text = "temp=" + std::to_string(20.0 + 5.0 * std::sin(static_cast<double>(n) / 500.0))
                 + " rpm=" + std::to_string(1000 + n % 97) + " Count = 0x" + std::to_string(n % 10)
                 + " vbat=" + std::to_string(3.3 - static_cast<double>(n % 1000) / 10000.0);
        return m_text;
    }
    HistoryKind kind(std::uint64_t) const override { return HistoryKind::Line; }
    LineTime time(std::uint64_t n) const override
    {
        return LineTime{std::chrono::system_clock::time_point(std::chrono::microseconds(
                            kStartUs + static_cast<std::int64_t>(n) * m_stepUs)),
                        {}, {}};
    }
    void subscribe(LineStoreListener *listener) override { m_listener = listener; }
    void unsubscribe(LineStoreListener *) override { m_listener = nullptr; }

    void append(std::uint64_t count)
    {
        const std::uint64_t first = m_end;
        m_end += count;
        if (m_listener != nullptr)
            m_listener->linesAppended(first, m_end);
    }
    std::int64_t m_stepUs = 4000;

private:
    std::uint64_t m_end = 0;
    LineStoreListener *m_listener = nullptr;
    mutable std::string m_text;
};

highlight::ValueTable fourValues()
{
    std::vector<highlight::ValueSpec> specs(4);
    specs[0].name = "temp";
    specs[0].pattern = R"(temp=([\d.]+))";
    specs[1].name = "rpm";
    specs[1].pattern = R"(rpm=(\d+))";
    specs[2].name = "count";
    specs[2].pattern = R"(Count = (0x[0-9A-F]+))";
    specs[3].name = "vbat";
    specs[3].pattern = R"(vbat=([\d.]+))";
    return highlight::ValueTable(specs);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for seconds while lines come at linesPerSecond, in
// batches every 10 ms as the poll hands them on; the CPU used, in % of a core.
double cpuWhileFeeding(SyntheticStore &store, double linesPerSecond, int seconds)
{
    QTimer feed;
    double owed = 0;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        owed += linesPerSecond / 100.0;
        const auto whole = static_cast<std::uint64_t>(owed);
        if (whole > 0) {
            store.append(whole);
            owed -= static_cast<double>(whole);
        }
    });
    feed.start(10);
    QElapsedTimer wall;
    wall.start();
    const double before = cpuSeconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double used = cpuSeconds() - before;
    return 100.0 * used / (static_cast<double>(wall.elapsed()) / 1000.0);
}

double frameMs(frmPlot &plot, int frames)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        plot.setPaused(i % 2 == 0); // each call draws the view again
        plot.plot->replot(QCustomPlot::rpImmediateRefresh);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / frames;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (argc > 2)
        kHistoryLines = std::strtoull(argv[2], nullptr, 10);

    // A thousand points of history, then a million.
    {
        SyntheticStore store;
        store.append(1000 / 4);
        frmPlot plot(store, fourValues(), QStringLiteral("bench"));
        plot.resize(1200, 600);
        plot.show();
        plot.catchUp();
        std::printf("frame, 1,000 points of history:      %7.2f ms (goal under 16 ms)\n", frameMs(plot, 40));
    }
    SyntheticStore store;
    store.append(kHistoryLines);
    frmPlot plot(store, fourValues(), QStringLiteral("bench"));
    plot.resize(1200, 600);
    plot.show();
    QElapsedTimer read;
    read.start();
    plot.catchUp();
    std::printf("history read in: %llu lines, %llu points: %.2f s\n",
                static_cast<unsigned long long>(kHistoryLines),
                static_cast<unsigned long long>(4 * plot.values().series(0).size()), read.elapsed() / 1000.0);
    std::printf("frame, %llu points of history: %7.2f ms (goal under 16 ms)\n", static_cast<unsigned long long>(4 * kHistoryLines), frameMs(plot, 40));
    // The whole history in view: every column's extremes from the blocks.
    plot.setPaused(true);
    plot.plot->xAxis->setRange(static_cast<double>(kStartUs) / 1e6,
                               static_cast<double>(kStartUs + 4000 * static_cast<std::int64_t>(kHistoryLines)) / 1e6);
    QElapsedTimer whole;
    whole.start();
    for (int i = 0; i < 20; ++i) {
        plot.refresh();
        plot.plot->replot(QCustomPlot::rpImmediateRefresh);
        plot.plot->xAxis->moveRange(i % 2 == 0 ? 1.0 : -1.0);
    }
    std::printf("frame, all %llu points in view: %7.2f ms (goal under 16 ms)\n", static_cast<unsigned long long>(4 * kHistoryLines),
                static_cast<double>(whole.nsecsElapsed()) / 1e6 / 20);
    plot.setPaused(false);

    std::size_t bytes = 0;
    std::size_t points = 0;
    for (std::size_t i = 0; i < plot.values().seriesCount(); ++i) {
        bytes += plot.values().series(i).bytes();
        points += plot.values().series(i).size();
    }
    std::printf("memory: %.2f bytes a point (goal at most 16)\n", static_cast<double>(bytes) / points);

    // CPU: the feed alone (window hidden), then with the plot open and
    // following, at 100 and 1,000 values a second (25 and 250 lines).
    for (const double values : {100.0, 1000.0}) {
        plot.hide();
        const double without = cpuWhileFeeding(store, values / 4, seconds);
        plot.show();
        const double with = cpuWhileFeeding(store, values / 4, seconds);
        std::printf("CPU at %5.0f values/s: %.2f %% with the plot, %.2f %% without: +%.2f points (goal under %s)\n",
                    values, with, without, with - without, values < 500 ? "1" : "5");
    }
    return 0;
}
