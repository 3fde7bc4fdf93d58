// The recording window and highlight rules in the history window, offscreen.
//
// 1. Open Recording on a generated recording of about MEGABYTES (the virtual
//    board's firmware lines, mostly tokens with words between, read 128
//    bytes at a time, 10 ms apart: the full-rate stream): wall time until
//    the first screen shows, until the last line is indexed and shown, the
//    private resident memory (the file's own mapped pages not counted) at
//    its most, the time to filter all of it with a plain word and with
//    `.*Q`, and how late a 10 ms timer (the main window's poll) came at
//    worst meanwhile.
// 2. One rule change applied to a history of 100,000 lines: the time of the
//    change itself, the time until the counts are made again (in slices),
//    and how late a 10 ms timer came meanwhile at worst.
//
// Prints its figures; asserts nothing.
//
//   build/bin/bench_recordingwindow [MEGABYTES]

#include "FullRateRecording.h"
#include "capture/TokenTable.h"
#include "display/History.h"
#include "forms/HistoryModel.h"
#include "forms/frmHistory.h"
#include "forms/frmRecording.h"
#include "forms/HistoryWidgets.h"
#include "sim/Firmware.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QScrollBar>
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace {

using benchrec::cpuSeconds;
using benchrec::privateMiB;
using benchrec::Watch;
using benchrec::residentMiB;
using benchrec::writeRecording;

using benchrec::kSerial;

// Runs the event loop until done() or the limit.
template <class Done> bool runUntil(Done done, int limitMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double filterSeconds(frmHistory &panel, const QString &pattern, bool regex)
{
    bool finished = false;
    const auto connection = QObject::connect(&panel, &frmHistory::filterFinished, [&] { finished = true; });
    panel.cbFilterRegex->blockSignals(true);
    panel.cbFilterRegex->setChecked(regex);
    panel.cbFilterRegex->blockSignals(false);
    panel.txtFilter->setText(pattern);
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(panel.txtFilter, "returnPressed");
    runUntil([&] { return finished; }, 600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    return seconds;
}

highlight::RuleSet rules(const char *pattern, highlight::Colour colour)
{
    std::vector<highlight::Rule> list;
    for (const char *p : {"nak", "EEPROM", "retry", pattern}) {
        highlight::Rule rule;
        rule.pattern = p;
        rule.background = colour;
        list.push_back(rule);
    }
    return highlight::RuleSet(std::move(list));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::size_t megabytes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 100;

    QTemporaryDir dir;
    const std::string path = QDir(dir.path()).filePath(QStringLiteral("bench.gwrec")).toStdString();
    const std::uint64_t lines = writeRecording(path, megabytes);
    const double fileMiB = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::printf("recording: %.1f MiB, about %llu lines\n", fileMiB, static_cast<unsigned long long>(lines));
    const double privateBefore = privateMiB();
    Watch watch;

    // 1. Open Recording.
    QElapsedTimer timer;
    timer.start();
    double cpu = cpuSeconds();
    watch.start();
    watch.mostPrivate = std::max(watch.mostPrivate, privateBefore);
    auto *window = new frmRecording(QString::fromStdString(path), TokenTable::builtin());
    window->load();
    window->show();
    runUntil([&] { return window->panel()->model()->rowCount() > 0; });
    // Painted: the first screen is there.
    window->panel()->tblHistory->viewport()->repaint();
    const double first = timer.nsecsElapsed() / 1e9;
    runUntil([&] {
        if (window->isLoading())
            return false;
        const QScrollBar *bar = window->panel()->tblHistory->verticalScrollBar();
        return window->panel()->model()->rowCount() == static_cast<int>(window->lines().endNumber())
               && bar->value() == bar->maximum();
    }, 600000);
    app.processEvents();
    const double shown = timer.nsecsElapsed() / 1e9;
    cpu = cpuSeconds() - cpu;
    std::printf("open recording: first screen after %.3f s (goal < 0.5 s), last line indexed and shown after %.2f s "
                "(goal < 2 s for 1 GB; %.2f s of processor time), %llu rows, %zu checkpoints; 10 ms timer at worst "
                "%lld ms late\n",
                first, shown, cpu, static_cast<unsigned long long>(window->panel()->model()->rowCount()),
                window->lines().checkpointCount(), static_cast<long long>(watch.worstLate));
    std::printf("memory: private resident %.1f MiB at most (%.1f before opening; goal < 150 MiB), all resident "
                "now %.1f MiB (file's mapped pages included), index and cache %.1f MiB\n",
                watch.mostPrivate, privateBefore, residentMiB(), window->lines().memoryBytes() / (1024.0 * 1024.0));
    frmHistory &panel = *window->panel();
    for (const auto &[name, pattern, regex] : {std::tuple{"plain word \"nak\"", "nak", false},
                                               std::tuple{"regular expression \".*Q\"", ".*Q", true},
                                               std::tuple{"removed", "", false}}) {
        watch.start();
        cpu = cpuSeconds();
        const double seconds = filterSeconds(panel, QString::fromLatin1(pattern), regex);
        cpu = cpuSeconds() - cpu;
        std::printf("filter, %s: %.2f s (%.2f s of processor time, all threads), %d rows (goal < 5 s for 1 GB); 10 ms "
                    "timer at worst %lld ms late; private resident %.1f MiB at most\n",
                    name, seconds, cpu, panel.model()->rowCount(), static_cast<long long>(watch.worstLate),
                    watch.mostPrivate);
    }
    watch.timer.stop();
    delete window;

    // 2. A rule change on a history of 100,000 lines.
    History history;
    std::uint8_t line[vsim::kMaxLineSize];
    for (std::uint64_t k = 0; k < History::kCapacity; ++k) {
        const std::size_t size = vsim::firmwareLine(k, kSerial, line);
        history.append(RecordClock::now(), HistoryKind::Line,
                       std::string_view(reinterpret_cast<const char *>(line), size > 0 ? size - 1 : 0));
    }
    frmHistory h(history);
    h.open();
    app.processEvents();
    h.setRules(rules("I2C", highlight::Colour::ansi(1)));
    runUntil([&] { return !h.isCounting(); });
    // The poll timer's stand-in: how late a 10 ms timer comes.
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(10);
    QElapsedTimer since;
    qint64 worstLate = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        worstLate = std::max<qint64>(worstLate, since.restart() - 10);
    });
    const auto change = [&](const char *what, const highlight::RuleSet &after) {
        worstLate = 0;
        since.start();
        poll.start();
        QElapsedTimer t;
        t.start();
        h.setRules(after);
        const double call = t.nsecsElapsed() / 1e6;
        h.repaint();
        const double painted = t.nsecsElapsed() / 1e6;
        runUntil([&] { return !h.isCounting(); });
        const double counted = t.nsecsElapsed() / 1e6;
        QCoreApplication::processEvents();
        poll.stop();
        std::printf("rule change, %s: %.2f ms, painted %.2f ms, counted %.1f ms (goal < 100 ms); "
                    "10 ms timer at worst %lld ms late (goal <= 50)\n",
                    what, call, painted, counted, static_cast<long long>(worstLate));
    };
    change("a colour", rules("I2C", highlight::Colour::ansi(2)));
    change("a pattern", rules("EEPROM wr.*", highlight::Colour::ansi(2)));
    change("a pattern, .*Q", rules(".*Q", highlight::Colour::ansi(2)));
    return 0;
}
