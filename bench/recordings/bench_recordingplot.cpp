// The plot of a recording's values over the whole file, offscreen.
//
// A generated recording of about MEGABYTES (the full-rate stream of
// bench_recordingwindow: firmware lines, mostly tokens, 128 bytes a read,
// 10 ms apart) and three [[value]] tables that its lines carry ("Count =
// 0x03", "VR_SetIoConfig: 0xF0", "default case: 0x2B", about one line in
// seven in all):
//
// 1. Plot... on the file once it is indexed: the wall time until every
//    value of the file is in the plot and drawn.
// 2. Plot... at once, as the window opens: the wall time from the opening
//    until the file is indexed and every value is in the plot and drawn.
//
// Each with the CPU time the process used meanwhile (all its threads: on a
// machine shared with other work the wall time says less), the points per
// series, how late a 10 ms timer (the main window's poll) came at worst
// meanwhile, and the private resident memory (the file's own mapped pages
// not counted) at its most.
//
// Prints its figures; asserts nothing.
//
//   build/bin/bench_recordingplot [MEGABYTES [LIMIT_SECONDS]]   (100 and 900 by default)

#include "FullRateRecording.h"
#include "capture/TokenTable.h"
#include "forms/frmPlot.h"
#include "forms/frmRecording.h"
#include "record/HighlightRules.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using benchrec::cpuSeconds;
using benchrec::privateMiB;
using benchrec::Watch;

// Runs the event loop until done() or the limit; false at the limit. The
// loop waits for events as the program's does, so that the workers have
// the processors (the watch's timer wakes it every 10 ms).
template <class Done> bool runUntil(Done done, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

highlight::RuleSet valueRules()
{
    const highlight::ParseResult parsed = highlight::RuleSet::parse(R"(format = 1
[[value]]
name = "count"
pattern = 'Count = (0x[0-9A-F]+)'

[[value]]
name = "io config"
pattern = 'VR_SetIoConfig: (0x[0-9A-F]+)'

[[value]]
name = "default case"
pattern = 'default case: (0x[0-9A-F]+)'
)");
    if (!parsed.ok()) {
        std::fprintf(stderr, "the benchmark's rules do not parse\n");
        std::exit(1);
    }
    return parsed.rules;
}

std::string pointsText(const frmPlot &plot)
{
    std::string text;
    std::size_t all = 0;
    for (std::size_t i = 0; i < plot.values().seriesCount(); ++i) {
        const std::size_t n = plot.values().series(i).size();
        all += n;
        text += (text.empty() ? "" : ", ") + plot.values().label(i) + " " + std::to_string(n);
    }
    return std::to_string(all) + " points (" + text + ")";
}

// Opens the window; with plotAtOnce, Plot... right away, else once the file
// is indexed. Prints the figures.
void run(const std::string &path, bool plotAtOnce, qint64 limitMs)
{
    Watch watch;
    const double privateBefore = privateMiB();
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    watch.start();
    auto *window = new frmRecording(QString::fromStdString(path), TokenTable::builtin());
    window->setRules(valueRules());
    window->load();
    window->show();
    double indexed = 0;
    double privateIndexed = 0;
    double mostIndexing = 0;
    if (!plotAtOnce) {
        runUntil([&] { return !window->isLoading(); }, limitMs);
        indexed = timer.nsecsElapsed() / 1e9;
        privateIndexed = privateMiB();
        mostIndexing = watch.mostPrivate;
        QCoreApplication::processEvents();
        timer.restart();
        cpu = cpuSeconds();
        watch.start();
    }
    window->openPlot();
    frmPlot &plot = *window->plotWindow();
    const bool done = runUntil([&] { return !window->isLoading() && plot.caughtUp(); }, limitMs);
    // The whole plot drawn: what came last, and the view over it.
    plot.refresh();
    plot.plot->replot(QCustomPlot::rpImmediateRefresh);
    const double seconds = timer.nsecsElapsed() / 1e9;
    cpu = cpuSeconds() - cpu;
    watch.timer.stop();
    if (plotAtOnce)
        std::printf("Plot... at once: the file indexed and the whole plot drawn after %.2f s%s\n", seconds,
                    done ? "" : " (NOT DONE: the limit came first)");
    else
        std::printf("Plot... on the indexed file (indexed after %.2f s; private resident %.1f MiB then, %.1f at most "
                    "while indexing): the whole plot drawn after %.2f s%s (goal < 5 s for 1 GB)\n",
                    indexed, privateIndexed, mostIndexing, seconds, done ? "" : " (NOT DONE: the limit came first)");
    std::size_t pointBytes = 0;
    for (std::size_t i = 0; i < plot.values().seriesCount(); ++i)
        pointBytes += plot.values().series(i).bytes();
    std::printf("  CPU %.2f s; %s, %.1f MiB; 10 ms timer at worst %lld ms late; private resident %.1f MiB at most, "
                "%.1f at the end (%.1f before opening; goal < 150 MiB); index and cache %.1f MiB\n",
                cpu, pointsText(plot).c_str(), pointBytes / (1024.0 * 1024.0), static_cast<long long>(watch.worstLate),
                watch.mostPrivate, privateMiB(), privateBefore, window->lines().memoryBytes() / (1024.0 * 1024.0));
    delete window;
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 100;
    const qint64 limitMs = (argc > 2 ? std::atoll(argv[2]) : 900) * 1000;

    QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("bench.gwrec")).toStdString();
    const std::uint64_t lines = benchrec::writeRecording(path, megabytes);
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::printf("recording: %.1f MiB, about %llu lines\n", fileMiB, static_cast<unsigned long long>(lines));
    run(path, false, limitMs);
    run(path, true, limitMs);
    return 0;
}
