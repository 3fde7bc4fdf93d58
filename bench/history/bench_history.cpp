// The history window and the history store under the full stream rate.
//
// The whole program (start-up, main window, poll timer, decoder, debug area,
// history) captures 12,800 bytes a second of realistic firmware lines, 128
// bytes on every 10 ms tick, and the process's CPU time is measured: with the
// history window closed and open and following, in turns, and with it
// following a full history of 100,000 lines. Then the CPU time of one batch
// of the window alone, the cost of one append to the store when it holds 0,
// 50,000 and 100,000 lines, and the memory the full store takes. Last, the
// history filter over a full history of 57- and 1024-character lines, typed
// into the open window while the program captures at the full rate: the time
// to the finished filter, and meanwhile the reads a second and the latest
// poll tick. Prints its figures; asserts nothing.
//
//   build/bin/bench_history [SECONDS_PER_PHASE]   (20 by default)
//   build/bin/bench_history filter                (the filter alone)
#include "app/Shell.h"
#include "core/Workbench.h"
#include "display/History.h"
#include "display/LineStream.h"
#include "forms/HistoryModel.h"
#include "forms/frmHistory.h"
#include "forms/frmMain.h"
#include "sim/Firmware.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kWithWindowGoal = 4.0;  // % of one core
constexpr double kRatioGoal = 1.5;       // with the window / without it
constexpr int kWarmUpMs = 1000;

// Firmware lines as text: the virtual board's lines, decoded by the program's
// own token table, each behind the uptime stamp and the source that firmware
// logs carry; about 64 bytes a line, 200 lines a second at the full rate.
std::vector<std::string> realisticLines(std::size_t count)
{
    struct Collect : LineListener {
        std::vector<std::string> lines;
        void debugLine(std::string_view line) override { lines.emplace_back(line); }
    } collect;
    DebugDecoder decoder;
    decoder.InitDebugStrings();
    decoder.lines().subscribe(&collect);
    const std::uint8_t serial[9] = {'V', 'X', '0', '0', '1', '2', '3', '4', '5'};
    std::uint8_t bytes[vsim::kMaxLineSize];
    for (std::uint64_t k = 1; collect.lines.size() < count; ++k) {
        const std::size_t n = vsim::firmwareLine(k, serial, bytes);
        decoder.DecodeDebugData(bytes, static_cast<std::int32_t>(n));
    }
    std::vector<std::string> lines;
    lines.reserve(count);
    const char *const sources[] = {"usb_vendor_req", "i2c_master", "io_ports", "eeprom_ctl"};
    for (std::size_t i = 0; i < count; ++i) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "[%10.3f] %-14s ", 12.0 + double(i) * 0.005, sources[(i * 7 + i / 3) % 4]);
        lines.push_back(stamp + collect.lines[i]);
    }
    return lines;
}

// A board that always has the next 128 bytes of plain-text lines ready: the
// most the poll cycle reads, 12,800 bytes a second at 100 ticks.
class StreamingBoard final : public VantorixApi {
public:
    explicit StreamingBoard(std::vector<std::string> lines) : m_lines(std::move(lines)) {}

    std::uint8_t GetDeviceInfo(const char *, DeviceInfo *records) override
    {
        records[0] = DeviceInfo{0, {'V', 'X', '0', '0', '1', '2', '3', '4', '5'}};
        return 1;
    }
    std::int32_t OpenDeviceInstance(char *, std::uint8_t) override { return 100; }
    std::uint16_t CloseDeviceInstance(std::int32_t) override { return 1; }
    std::uint16_t DetectDevice(std::int32_t) override { return 1; }
    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t, std::int32_t maxCount) override
    {
        const auto want = static_cast<std::size_t>(std::max(maxCount, 0));
        while (m_pending.size() - m_offset < want) {
            m_pending.erase(0, m_offset);
            m_offset = 0;
            m_pending += m_lines[m_next++ % m_lines.size()];
            m_pending += '\n';
        }
        std::memcpy(buffer, m_pending.data() + m_offset, want);
        m_offset += want;
        bytes += want;
        ++reads;
        return static_cast<std::int32_t>(want);
    }
    void SetProperty(std::int32_t, std::uint8_t, std::uint8_t) override {}

    std::uint64_t bytes = 0;
    std::uint64_t reads = 0;

private:
    std::vector<std::string> m_lines;
    std::string m_pending;
    std::size_t m_offset = 0;
    std::size_t m_next = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Phase {
    const char *name = "";
    double seconds = 0;
    double cpuShare = 0;
    double ticksPerSecond = 0;
    double bytesPerSecond = 0;
    double linesPerSecond = 0;
    std::size_t held = 0;
};

Phase measure(const char *name, double seconds, const StreamingBoard &board, const Workbench &mod,
              const std::uint64_t &ticks)
{
    run(kWarmUpMs);
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    const std::uint64_t ticks0 = ticks;
    const std::uint64_t bytes0 = board.bytes;
    const std::uint64_t lines0 = mod.history.endNumber();
    run(int(seconds * 1000));
    Phase p;
    p.name = name;
    p.seconds = double(clock.nsecsElapsed()) * 1e-9;
    p.cpuShare = 100.0 * (cpuSeconds() - cpu0) / p.seconds;
    p.ticksPerSecond = double(ticks - ticks0) / p.seconds;
    p.bytesPerSecond = double(board.bytes - bytes0) / p.seconds;
    p.linesPerSecond = double(mod.history.endNumber() - lines0) / p.seconds;
    p.held = mod.history.size();
    return p;
}

void print(const Phase &p)
{
    std::printf("  %-52s %6.2f %%   %6.1f ticks/s  %6.0f B/s  %5.0f lines/s  %6zu held\n", p.name, p.cpuShare,
                p.ticksPerSecond, p.bytesPerSecond, p.linesPerSecond, p.held);
}

const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

// Nanoseconds per append, median of batches of 1,000, to a store that holds
// 0, 50,000 and 100,000 lines; at the bound each append drops the oldest.
void appendCost(const std::vector<std::string> &lines)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 1000;
    constexpr int kBatches = 100;
    const RecordTime now = RecordClock::now();
    const auto append = [&](History &history, std::size_t i) {
        history.append(now, HistoryKind::Line, lines[i % lines.size()]);
    };
    const auto at = [&](std::size_t held) {
        std::vector<double> perAppend;
        auto history = std::make_unique<History>();
        for (int b = 0; b < kBatches; ++b) {
            // Below the bound every batch starts from a store of exactly `held`.
            if (b == 0 || held < History::kCapacity) {
                history = std::make_unique<History>();
                for (std::size_t i = 0; i < held; ++i)
                    append(*history, i);
            }
            const auto t0 = Clock::now();
            for (int i = 0; i < kBatch; ++i)
                append(*history, std::size_t(b * kBatch + i));
            perAppend.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kBatch);
        }
        std::sort(perAppend.begin(), perAppend.end());
        return perAppend[perAppend.size() / 2];
    };
    const double atEmpty = at(0);
    const double atHalf = at(History::kCapacity / 2);
    const double atBound = at(History::kCapacity);
    std::printf("\nCost of one append to the history (median of %d batches of %d)\n", kBatches, kBatch);
    std::printf("  %-52s %8.0f ns\n", "holding 0 lines", atEmpty);
    std::printf("  %-52s %8.0f ns\n", "holding 50,000 lines", atHalf);
    std::printf("  %-52s %8.0f ns   (drops the oldest, reuses its buffer)\n", "holding 100,000 lines, at the bound",
                atBound);
    std::printf("  %-52s %8.2f     goal: the same within noise (no dearer)  %s\n", "ratio, 100,000 / 0",
                atBound / atEmpty, verdict(atBound <= atEmpty * 1.25));
}

void memoryAtBound(const std::vector<std::string> &lines)
{
    const RecordTime now = RecordClock::now();
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks;
    std::size_t textBytes = 0;
    {
        auto *history = new History;
        for (std::size_t i = 0; i < History::kCapacity; ++i) {
            history->append(now, HistoryKind::Line, lines[i % lines.size()]);
            textBytes += lines[i % lines.size()].size();
        }
        const std::size_t after = mallinfo2().uordblks;
        const double used = double(after - before);
        std::printf("\nMemory of the history at 100,000 lines (average line %.1f characters)\n",
                    double(textBytes) / double(History::kCapacity));
        std::printf("  %-52s %8.1f MiB\n", "heap in use", used / (1024.0 * 1024.0));
        std::printf("  %-52s %8.0f bytes\n", "per line", used / double(History::kCapacity));
        delete history;
    }
}

// CPU time of one batch of a history window that follows: the lines of one
// refresh interval at the full rate taken in, and the window painted. A window
// of its own, on a store of its own; nothing else runs meanwhile.
void batchCost(const std::vector<std::string> &lines)
{
    constexpr int kBatches = 200;
    const std::size_t perBatch = 220 * frmHistory::kRefreshIntervalMs / 1000;
    std::printf("\nOne batch of the window following: %zu lines (%d ms at the full rate), painted\n", perBatch,
                frmHistory::kRefreshIntervalMs);
    for (const std::size_t held : {std::size_t(5000), History::kCapacity}) {
        History history;
        const RecordTime start = RecordClock::now();
        for (std::size_t i = 0; i < held; ++i)
            history.append(start, HistoryKind::Line, lines[i % lines.size()]);
        frmHistory window(history);
        window.resize(760, 460);
        window.open();
        run(300);
        std::size_t next = held;
        const double cpu0 = cpuSeconds();
        for (int b = 0; b < kBatches; ++b) {
            const RecordTime now = RecordClock::now();
            for (std::size_t i = 0; i < perBatch; ++i)
                history.append(now, HistoryKind::Line, lines[next++ % lines.size()]);
            window.refresh();
            QCoreApplication::processEvents();
        }
        const double ms = (cpuSeconds() - cpu0) * 1000.0 / kBatches;
        std::printf("  %-52s %8.2f ms   (%.2f %% of a core at %d a second)\n",
                    held < History::kCapacity ? "holding 5,000 lines" : "holding 100,000 lines", ms,
                    ms * 100.0 / double(frmHistory::kRefreshIntervalMs), 1000 / frmHistory::kRefreshIntervalMs);
    }
}

// Lines of exactly `length` characters: words, numbers and runs of 'a', no
// 'q' and no 'b' anywhere, ended by a full stop (so that "(\w+\s?)+$" fails only at the
// end of a line, the worst case for a backtracking engine); every 20th line
// has "timeout" in it.
std::vector<std::string> filterLines(std::size_t count, std::size_t length)
{
    const char *const words[] = {"i2c", "read", "write", "0x50", "ok", "nak", "status", "aaaaaaaa", "fifo", "hid",
                                 "vendor", "setup", "done", "eeprom", "page", "aaaa", "port", "7", "12345", "latch"};
    std::vector<std::string> lines;
    lines.reserve(count);
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::string line = i % 20 == 0 ? "timeout " : "";
        while (line.size() < length)
            line += std::string(words[next() % std::size(words)]) + ' ';
        line.resize(length - 1);
        line += '.';
        lines.push_back(std::move(line));
    }
    return lines;
}

// Reads a second and the latest poll tick (how much later than 10 ms after
// the one before it came) between two times.
struct TickFigures {
    double readsPerSecond = 0;
    double latestMs = 0;
};

TickFigures tickFigures(const std::vector<std::int64_t> &tickTimes, std::size_t firstTick, std::int64_t t0,
                        std::int64_t t1, std::uint64_t reads)
{
    TickFigures f;
    f.readsPerSecond = double(reads) * 1e9 / double(t1 - t0);
    std::int64_t previous = firstTick > 0 ? tickTimes[firstTick - 1] : t0;
    for (std::size_t i = firstTick; i < tickTimes.size(); ++i) {
        f.latestMs = std::max(f.latestMs, double(tickTimes[i] - previous) * 1e-6 - 10.0);
        previous = tickTimes[i];
    }
    return f;
}

// The history filter, typed into the open window (text, then Enter) while
// the program captures at the full rate, over a full history: each pattern
// applied again and again for a few seconds, each time as soon as the one
// before is finished (a user who never stops typing): the time to the
// finished filter (median and longest), and over the whole time the reads a
// second and the latest poll tick. Then find, which works the same way.
void filterCost(Workbench &mod, frmMain &frm, const StreamingBoard &board, const std::vector<std::int64_t> &tickTimes,
                const QElapsedTimer &clock)
{
    constexpr double kShortGoalMs = 100;
    constexpr double kLongGoalMs = 2000;
    constexpr double kReadsGoal = 95;
    constexpr double kLateGoalMs = 50;
    constexpr std::int64_t kSpanNs = 3'000'000'000;
    struct Case {
        const char *text;
        bool regex;
        bool matchCase;
        const char *name;
    };
    const Case cases[] = {
        {"timeout", false, false, "plain text \"timeout\""},
        {".*Q", true, false, "\".*Q\" case-insensitive"},
        {"(a*)*b", true, true, "\"(a*)*b\""},
        {"(\\w+\\s?)+$", true, true, "\"(\\w+\\s?)+$\""},
    };
    std::printf("\nHistory filter over %zu lines, typed into the open window while capturing at the full rate\n",
                History::kCapacity);
    std::printf("  %-34s %5s %7s %9s %9s %9s %12s\n", "pattern", "runs", "rows", "median", "longest", "reads/s",
                "latest tick");
    bool allMet = true;
    for (const std::size_t length : {std::size_t(57), std::size_t(1024)}) {
        const std::vector<std::string> lines = filterLines(History::kCapacity, length);
        const RecordTime now = RecordClock::now();
        for (const std::string &line : lines)
            mod.history.append(now, HistoryKind::Line, line);
        frm.mnuHistory->trigger();
        frmHistory *window = frm.historyWindow();
        run(500);
        const double goalMs = length < 100 ? kShortGoalMs : kLongGoalMs;
        std::printf("  %zu-character lines (goal: finished within %.0f ms, >= %.0f reads/s, no tick > %.0f ms late)\n",
                    length, goalMs, kReadsGoal, kLateGoalMs);
        // What the machine gives with no filter running, for comparison.
        {
            const std::size_t firstTick = tickTimes.size();
            const std::uint64_t reads0 = board.reads;
            const std::int64_t t0 = clock.nsecsElapsed();
            run(int(kSpanNs / 1'000'000));
            const TickFigures f = tickFigures(tickTimes, firstTick, t0, clock.nsecsElapsed(), board.reads - reads0);
            std::printf("  %-34s %5s %7s %9s %9s %9.1f %9.1f ms\n", "no filter (for comparison)", "", "", "", "",
                        f.readsPerSecond, f.latestMs);
        }
        for (const Case &c : cases) {
            window->cbFilterRegex->blockSignals(true);
            window->cbFilterCase->blockSignals(true);
            window->cbFilterRegex->setChecked(c.regex);
            window->cbFilterCase->setChecked(c.matchCase);
            window->cbFilterRegex->blockSignals(false);
            window->cbFilterCase->blockSignals(false);
            window->txtFilter->setText(QString::fromLatin1(c.text));
            std::vector<double> ms;
            const std::size_t firstTick = tickTimes.size();
            const std::uint64_t reads0 = board.reads;
            const std::int64_t start = clock.nsecsElapsed();
            while (clock.nsecsElapsed() - start < kSpanNs || ms.size() < 3) {
                QEventLoop loop;
                const auto done = QObject::connect(window, &frmHistory::filterFinished, &loop, &QEventLoop::quit);
                const std::int64_t t0 = clock.nsecsElapsed();
                emit window->txtFilter->returnPressed();
                if (window->isFiltering())
                    loop.exec();
                QObject::disconnect(done);
                ms.push_back(double(clock.nsecsElapsed() - t0) * 1e-6);
                // The events that came meanwhile (a paint, the batch) before the next.
                QCoreApplication::processEvents();
            }
            const TickFigures f = tickFigures(tickTimes, firstTick, start, clock.nsecsElapsed(), board.reads - reads0);
            const int rows = window->model()->rowCount();
            std::sort(ms.begin(), ms.end());
            const bool met = ms.back() < goalMs && f.readsPerSecond >= kReadsGoal && f.latestMs <= kLateGoalMs;
            allMet = allMet && met;
            std::printf("  %-34s %5zu %7d %6.1f ms %6.1f ms %9.1f %9.1f ms  %s\n", c.name, ms.size(), rows,
                        ms[ms.size() / 2], ms.back(), f.readsPerSecond, f.latestMs, verdict(met));
            window->txtFilter->setText(QString());
            emit window->txtFilter->returnPressed();
            while (window->isFiltering())
                QCoreApplication::processEvents();
            run(200);
        }
        // Find (Enter in the find bar), a regular expression matching no line.
        {
            window->showFind();
            window->cbFindRegex->setChecked(true);
            window->cbFindCase->setChecked(false);
            window->txtFind->setText(QStringLiteral(".*Qz"));
            std::vector<double> ms;
            const std::size_t firstTick = tickTimes.size();
            const std::uint64_t reads0 = board.reads;
            const std::int64_t start = clock.nsecsElapsed();
            while (clock.nsecsElapsed() - start < kSpanNs || ms.size() < 3) {
                const std::int64_t t0 = clock.nsecsElapsed();
                window->findNext();
                while (window->isFinding())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                ms.push_back(double(clock.nsecsElapsed() - t0) * 1e-6);
            }
            const TickFigures f = tickFigures(tickTimes, firstTick, start, clock.nsecsElapsed(), board.reads - reads0);
            std::sort(ms.begin(), ms.end());
            const bool met = ms.back() < goalMs && f.readsPerSecond >= kReadsGoal && f.latestMs <= kLateGoalMs;
            allMet = allMet && met;
            std::printf("  %-34s %5zu %7s %6.1f ms %6.1f ms %9.1f %9.1f ms  %s\n", "find \".*Qz\" (no match)",
                        ms.size(), qPrintable(window->lblFindStatus->text()), ms[ms.size() / 2], ms.back(),
                        f.readsPerSecond, f.latestMs, verdict(met));
        }
        window->close();
    }
    std::printf("  %-34s %s\n", "all goals", verdict(allMet));
}

bool parseSeconds(const char *text, double *seconds)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0) || value > 3600)
        return false;
    *seconds = value;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    double seconds = 20;
    const bool filterOnly = argc == 2 && std::strcmp(argv[1], "filter") == 0;
    if (argc > 2 || (argc == 2 && !filterOnly && !parseSeconds(argv[1], &seconds))) {
        std::fprintf(stderr, "usage: %s [SECONDS_PER_PHASE | filter]   (20 seconds by default)\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const std::vector<std::string> lines = realisticLines(20000);
    StreamingBoard board(lines);
    Workbench mod(board);
    Shell shell(mod);
    bool ended = false;
    shell.endProgram = [&ended] { ended = true; };
    shell.Main(QStringLiteral("Vantorix"));
    frmMain &frm = *shell.mainWindow();
    std::uint64_t ticks = 0;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::int64_t> tickTimes;
    tickTimes.reserve(1 << 20);
    QObject::connect(frm.tmrMain, &QTimer::timeout, [&] {
        ++ticks;
        tickTimes.push_back(clock.nsecsElapsed());
    });

    mod.session.device.SetDeviceInstance(0);
    mod.session.machine.HandleAppEvent(AE_OPEN);
    frm.mnuDebugMaxMax->trigger();
    frm.mnuDbgCapture->trigger();

    if (filterOnly) {
        filterCost(mod, frm, board, tickTimes, clock);
        frm.mnuExit->trigger();
        return ended ? 0 : 1;
    }

    std::printf("History window at the full stream rate: %.0f s per phase, platform %s\n", seconds,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  %-52s %8s\n", "phase", "CPU share of one core");
    // The machine's other work comes and goes: the cases take turns, twice,
    // and each figure is the mean of its turns.
    double without = 0;
    double with = 0;
    constexpr int kRounds = 2;
    frmHistory *window = nullptr;
    for (int round = 0; round < kRounds; ++round) {
        const Phase closed = measure("capturing, history window closed", seconds, board, mod, ticks);
        print(closed);
        frm.mnuHistory->trigger();
        window = frm.historyWindow();
        const Phase open = measure("capturing, history window open and following", seconds, board, mod, ticks);
        print(open);
        window->close();
        without += closed.cpuShare / kRounds;
        with += open.cpuShare / kRounds;
    }

    const RecordTime now = RecordClock::now();
    for (std::size_t i = mod.history.size(); i < History::kCapacity; ++i)
        mod.history.append(now, HistoryKind::Line, lines[i % lines.size()]);
    frm.mnuHistory->trigger();
    const Phase full = measure("capturing, window following a full history (100,000)", seconds, board, mod, ticks);
    print(full);
    window->close();
    const Phase fullClosed = measure("capturing, history full, window closed", seconds, board, mod, ticks);
    print(fullClosed);

    std::printf("\n  %-52s %6.2f %%\n", "without the window, mean", without);
    std::printf("  %-52s %6.2f %%   goal <= %.0f %%  %s\n", "with the window open and following, mean", with,
                kWithWindowGoal, verdict(with <= kWithWindowGoal));
    std::printf("  %-52s %6.2f     goal < %.1f  %s\n", "with / without", with / without, kRatioGoal,
                verdict(with / without < kRatioGoal));
    std::printf("  %-52s %6.2f     goal < %.1f  %s\n", "the same with 100,000 lines held",
                full.cpuShare / fullClosed.cpuShare, kRatioGoal, verdict(full.cpuShare / fullClosed.cpuShare < kRatioGoal));

    batchCost(lines);
    appendCost(lines);
    memoryAtBound(lines);
    filterCost(mod, frm, board, tickTimes, clock);

    frm.mnuExit->trigger();
    return ended ? 0 : 1;
}
