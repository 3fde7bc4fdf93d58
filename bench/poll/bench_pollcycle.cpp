// The poll cycle as it runs: the real main window and modules, the production
// library binding and the virtual board streaming at the full rate. Measures
// timer ticks, decoded bytes, bytes lost between the board and the debug
// window, and the process's CPU time, capturing and idle. Prints its figures;
// asserts nothing.
//
//   build/bin/bench_pollcycle [--rules[=FILE]] [--no-line-feed] [SECONDS_CAPTURING [SECONDS_IDLE]]
//
// --rules colours the debug area by highlight rules (by default the 50 rules
// of bench/cli/rules50.toml, one of which colours every full-rate line).
// --no-line-feed shows a firmware that never ends a line: each line feed of
// the full-rate stream reaches the program as a '.', so the debug area holds
// lines cut at their longest length and one that grows on every read.
#include "core/Workbench.h"
#include "app/Shell.h"
#include "device/AppState.h"
#include "device/VantorixBinding.h"
#include "display/LineStream.h"
#include "forms/frmMain.h"
#include "sim/Firmware.h"
#include "sim/SimState.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr double kNominalTicks = 100.0;
constexpr double kTickGoal = 99.0;
constexpr double kByteLimit = 12800.0;
// The capturing goals: the mixed stream, with 50 rules, with no line feed.
constexpr double kCaptureCpuGoal = 2.5;
constexpr double kRulesCpuGoal = 3.0;
constexpr double kNoLineFeedCpuGoal = 3.5;
constexpr double kIdleCpuGoal = 1.0;
constexpr int kWarmUpMs = 1000;
// What a line feed of the board's stream becomes with --no-line-feed.
constexpr std::uint8_t kLineFeedStandIn = '.';

// A full-rate byte as the program gets it.
std::uint8_t streamByte(std::uint64_t position, bool noLineFeed)
{
    const std::uint8_t byte = vsim::fullRateByte(position);
    return noLineFeed && byte == '\n' ? kLineFeedStandIn : byte;
}

// The text a full-rate byte shows: the token's text, a character, or none for a line feed.
std::string_view shownText(std::uint8_t byte, const char &storage)
{
    if (byte == 0x81)
        return "VR_SetTest: ";
    if (byte == '\n')
        return {};
    return std::string_view(&storage, 1);
}

// The library as the program calls it, counting calls and checking every
// read against the stream the board is known to hand out at that position.
class CheckedLibrary final : public VantorixApi {
public:
    CheckedLibrary(VantorixApi &library, const vsim::State &board, bool noLineFeed)
        : m_library(library), m_board(board), m_noLineFeed(noLineFeed)
    {
    }

    std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) override
    {
        ++calls;
        return m_library.GetDeviceInfo(name, records);
    }
    std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) override
    {
        ++calls;
        return m_library.OpenDeviceInstance(name, instance);
    }
    std::uint16_t CloseDeviceInstance(std::int32_t handle) override
    {
        ++calls;
        return m_library.CloseDeviceInstance(handle);
    }
    std::uint16_t DetectDevice(std::int32_t handle) override
    {
        ++calls;
        return m_library.DetectDevice(handle);
    }
    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) override
    {
        ++calls;
        // Only this process reads the board, so the stream position now is
        // where this read starts.
        const std::uint64_t position = m_board.fullRatePos.load();
        const bool fullRate = m_board.fullRate.load() != 0;
        const std::int32_t n = m_library.ReadDebugBuffer(buffer, handle, maxCount);
        if (n > 0) {
            bytesRead += static_cast<std::uint64_t>(n);
            if (fullRate) {
                for (std::int32_t i = 0; i < n; ++i) {
                    if (buffer[i] != vsim::fullRateByte(position + static_cast<std::uint64_t>(i))) {
                        ++readsNotMatching;
                        break;
                    }
                }
                if (m_noLineFeed)
                    std::replace(buffer, buffer + n, std::uint8_t('\n'), kLineFeedStandIn);
            }
        }
        return n;
    }
    void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) override
    {
        ++calls;
        m_library.SetProperty(handle, property, value);
    }

    std::uint64_t calls = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t readsNotMatching = 0;

private:
    VantorixApi &m_library;
    const vsim::State &m_board;
    bool m_noLineFeed;
};

// Follows the firmware's complete lines and checks each against the
// full-rate stream, line after line. With no line feed, the lines' text
// together is checked character by character against the stream's.
class CheckedLines final : public LineListener {
public:
    CheckedLines(LineStream &lines, bool noLineFeed) : m_lines(lines), m_noLineFeed(noLineFeed)
    {
        m_lines.subscribe(this);
    }
    ~CheckedLines() override { m_lines.unsubscribe(this); }

    void debugLine(std::string_view line) override
    {
        charactersWritten += line.size() + 2; // and its CR LF
        if (m_noLineFeed) {
            if (!follow(line, &m_stream))
                ++linesWrong;
            bytesDecoded = m_stream.bytesDone;
        } else {
            checkLine(line);
        }
    }

    // Bytes of the stream whose text reached the window: with no line feed,
    // the unfinished line's too (it is on screen).
    std::uint64_t bytesShown() const
    {
        if (!m_noLineFeed)
            return bytesDecoded;
        StreamCursor ahead = m_stream;
        follow(m_lines.unfinished(), &ahead);
        return ahead.bytesDone;
    }

    // Bytes of the board's stream whose text reached the window, as whole lines.
    std::uint64_t bytesDecoded = 0;
    std::uint64_t charactersWritten = 0;
    std::uint64_t linesSkipped = 0;
    std::uint64_t linesRepeated = 0;
    std::uint64_t linesWrong = 0;

private:
    // Where the lines' text has come to in the stream's shown characters.
    struct StreamCursor {
        std::uint64_t position = 0; // the byte whose text comes next
        std::size_t offset = 0;     // characters of that text already seen
        std::uint64_t bytesDone = 0;
    };

    // Moves the cursor over this text; false where the text differs from the stream's.
    bool follow(std::string_view text, StreamCursor *cursor) const
    {
        for (char c : text) {
            for (;;) {
                const char byte = char(streamByte(cursor->position, m_noLineFeed));
                const std::string_view expected = shownText(std::uint8_t(byte), byte);
                if (cursor->offset < expected.size()) {
                    if (expected[cursor->offset] != c)
                        return false;
                    if (++cursor->offset == expected.size()) {
                        ++cursor->position;
                        cursor->offset = 0;
                        ++cursor->bytesDone;
                    }
                    break;
                }
                // A byte that shows nothing.
                ++cursor->position;
                cursor->offset = 0;
                ++cursor->bytesDone;
            }
        }
        return true;
    }

    // Full-rate line k as the window shows it: the token's text, then the
    // characters, without the line feed.
    static std::string shownLine(std::uint64_t k)
    {
        std::string line;
        for (std::uint64_t column = 0; column < vsim::kFullRateLineSize; ++column) {
            const std::uint8_t byte = vsim::fullRateByte(k * vsim::kFullRateLineSize + column);
            if (byte == 0x81)
                line += "VR_SetTest: ";
            else if (byte != '\n')
                line += static_cast<char>(byte);
        }
        return line;
    }

    void checkLine(std::string_view line)
    {
        if (line == shownLine(m_nextLine)) {
            accept(m_nextLine);
            return;
        }
        // Another line of the stream (some were lost or shown twice), or none.
        std::uint64_t k = 0;
        const std::string_view number = line.size() >= 20 ? line.substr(12, 8) : std::string_view();
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), k, 16);
        if (number.empty() || error != std::errc() || end != number.data() + number.size() || line != shownLine(k)) {
            ++linesWrong;
            return;
        }
        if (k > m_nextLine)
            linesSkipped += k - m_nextLine;
        else
            ++linesRepeated;
        accept(k);
    }
    void accept(std::uint64_t k)
    {
        bytesDecoded += vsim::kFullRateLineSize;
        m_nextLine = k + 1;
    }

    LineStream &m_lines;
    const bool m_noLineFeed;
    std::uint64_t m_nextLine = 0;
    StreamCursor m_stream;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Counters {
    qint64 wallNs = 0;
    double cpu = 0;
    std::uint64_t ticks = 0;
    std::uint64_t calls = 0;
    std::uint64_t bytesRead = 0;
    std::uint64_t boardBytesOut = 0;
    std::uint64_t bytesDecoded = 0;
    std::uint64_t charactersWritten = 0;
    std::uint64_t readsNotMatching = 0;
    std::uint64_t linesSkipped = 0;
    std::uint64_t linesRepeated = 0;
    std::uint64_t linesWrong = 0;
};

struct Phase {
    const char *name = "";
    double cpuGoal = 0;
    bool capturing = false;
    Counters delta;
    std::vector<double> gapsMs;
};

class Bench {
public:
    Bench(const vsim::State &board, CheckedLibrary &library, CheckedLines &lines, QTimer &tmrMain)
        : m_board(board), m_library(library), m_lines(lines)
    {
        m_clock.start();
        QObject::connect(&tmrMain, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            ++m_ticks;
            if (m_lastTickNs >= 0)
                m_gapsMs.push_back(double(now - m_lastTickNs) * 1e-6);
            m_lastTickNs = now;
        });
    }

    Phase measure(const char *name, double seconds, double cpuGoal, bool capturing)
    {
        run(kWarmUpMs);
        m_gapsMs.clear();
        m_lastTickNs = -1;
        const Counters before = snapshot();
        run(int(seconds * 1000.0));
        const Counters after = snapshot();

        Phase phase;
        phase.name = name;
        phase.cpuGoal = cpuGoal;
        phase.capturing = capturing;
        phase.gapsMs = m_gapsMs;
        Counters &d = phase.delta;
        d.wallNs = after.wallNs - before.wallNs;
        d.cpu = after.cpu - before.cpu;
        d.ticks = after.ticks - before.ticks;
        d.calls = after.calls - before.calls;
        d.bytesRead = after.bytesRead - before.bytesRead;
        d.boardBytesOut = after.boardBytesOut - before.boardBytesOut;
        d.bytesDecoded = after.bytesDecoded - before.bytesDecoded;
        d.charactersWritten = after.charactersWritten - before.charactersWritten;
        d.readsNotMatching = after.readsNotMatching - before.readsNotMatching;
        d.linesSkipped = after.linesSkipped - before.linesSkipped;
        d.linesRepeated = after.linesRepeated - before.linesRepeated;
        d.linesWrong = after.linesWrong - before.linesWrong;
        return phase;
    }

private:
    static void run(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    Counters snapshot() const
    {
        Counters c;
        c.wallNs = m_clock.nsecsElapsed();
        c.cpu = cpuSeconds();
        c.ticks = m_ticks;
        c.calls = m_library.calls;
        c.bytesRead = m_library.bytesRead;
        c.boardBytesOut = m_board.stats.bytesOut.load();
        c.bytesDecoded = m_lines.bytesShown();
        c.charactersWritten = m_lines.charactersWritten;
        c.readsNotMatching = m_library.readsNotMatching;
        c.linesSkipped = m_lines.linesSkipped;
        c.linesRepeated = m_lines.linesRepeated;
        c.linesWrong = m_lines.linesWrong;
        return c;
    }

    const vsim::State &m_board;
    CheckedLibrary &m_library;
    CheckedLines &m_lines;
    QElapsedTimer m_clock;
    std::uint64_t m_ticks = 0;
    qint64 m_lastTickNs = -1;
    std::vector<double> m_gapsMs;
};

const char *verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, static_cast<std::size_t>(p * double(values.size())));
    return values[index];
}

void print(const Phase &phase)
{
    const Counters &d = phase.delta;
    const double seconds = double(d.wallNs) * 1e-9;
    const double ticksPerSecond = double(d.ticks) / seconds;
    const double cpuShare = 100.0 * d.cpu / seconds;
    const double maxGap = phase.gapsMs.empty() ? 0 : *std::max_element(phase.gapsMs.begin(), phase.gapsMs.end());

    std::printf("\n%s, %.1f s\n", phase.name, seconds);
    std::printf("  %-38s %12.2f   goal >= %.0f (nominal %.0f)  %s\n", "timer ticks per second", ticksPerSecond, kTickGoal,
                kNominalTicks, verdict(ticksPerSecond >= kTickGoal));
    std::printf("  %-38s %9.2f ms   p99 %.2f ms, longest %.2f ms\n", "tick interval, median",
                percentile(phase.gapsMs, 0.5), percentile(phase.gapsMs, 0.99), maxGap);
    std::printf("  %-38s %12.2f\n", "library calls per tick", d.ticks ? double(d.calls) / double(d.ticks) : 0.0);
    if (phase.capturing) {
        const auto lost = static_cast<long long>(d.boardBytesOut) - static_cast<long long>(d.bytesDecoded);
        const std::uint64_t streamErrors = d.readsNotMatching + d.linesSkipped + d.linesRepeated + d.linesWrong;
        std::printf("  %-38s %12.0f   limit 12,800 (128 bytes a tick)\n", "bytes decoded per second",
                    double(d.bytesDecoded) / seconds);
        std::printf("  %-38s %12llu\n", "bytes handed out by the board", static_cast<unsigned long long>(d.boardBytesOut));
        std::printf("  %-38s %12llu\n", "bytes read by the program", static_cast<unsigned long long>(d.bytesRead));
        std::printf("  %-38s %12llu   (%.0f per second)\n", "characters written to the window",
                    static_cast<unsigned long long>(d.charactersWritten), double(d.charactersWritten) / seconds);
        std::printf("  %-38s %12lld   goal 0  %s\n", "bytes lost, board to window", lost, verdict(lost == 0));
        std::printf("  %-38s %12llu   goal 0  %s\n", "stream errors", static_cast<unsigned long long>(streamErrors),
                    verdict(streamErrors == 0));
        if (streamErrors != 0)
            std::printf("  %-38s reads not matching %llu, lines skipped %llu, repeated %llu, wrong %llu\n", "",
                        static_cast<unsigned long long>(d.readsNotMatching),
                        static_cast<unsigned long long>(d.linesSkipped),
                        static_cast<unsigned long long>(d.linesRepeated), static_cast<unsigned long long>(d.linesWrong));
    }
    std::printf("  %-38s %10.2f %%   goal < %.1f %%  %s\n", "CPU time, share of one core", cpuShare, phase.cpuGoal,
                verdict(cpuShare < phase.cpuGoal));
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
    double captureSeconds = 30;
    double idleSeconds = 30;
    bool noLineFeed = false;
    QString rulesFile;
    std::vector<const char *> seconds;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--no-line-feed")
            noLineFeed = true;
        else if (arg == "--rules")
            rulesFile = QStringLiteral(GLINTWATCH_BENCH_RULES);
        else if (arg.substr(0, 8) == "--rules=" && arg.size() > 8)
            rulesFile = QString::fromLocal8Bit(argv[i] + 8);
        else if (arg.substr(0, 1) != "-")
            seconds.push_back(argv[i]);
        else
            usage = true;
    }
    if (usage || seconds.size() > 2 || (!seconds.empty() && !parseSeconds(seconds[0], &captureSeconds))
        || (seconds.size() > 1 && !parseSeconds(seconds[1], &idleSeconds))) {
        std::fprintf(stderr,
                     "usage: %s [--rules[=FILE]] [--no-line-feed] [SECONDS_CAPTURING [SECONDS_IDLE]]   (30 and 30 by "
                     "default)\n",
                     argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A configuration of our own: no rules but those asked for.
    QTemporaryDir configDir;
    if (!configDir.isValid() || !QDir().mkpath(configDir.filePath(QStringLiteral("glintwatch")))) {
        std::fprintf(stderr, "bench_pollcycle: no temporary folder: %s\n", qPrintable(configDir.errorString()));
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configDir.path()));
    if (!rulesFile.isEmpty()
        && !QFile::copy(rulesFile, configDir.filePath(QStringLiteral("glintwatch/highlight-rules.toml")))) {
        std::fprintf(stderr, "bench_pollcycle: cannot read %s\n", qPrintable(rulesFile));
        return 1;
    }

    // A board of our own, set up before the library's first call maps it.
    QTemporaryDir stateDir;
    if (!stateDir.isValid()) {
        std::fprintf(stderr, "bench_pollcycle: no temporary folder: %s\n", qPrintable(stateDir.errorString()));
        return 1;
    }
    const QString statePath = stateDir.filePath(QStringLiteral("board.state"));
    qputenv("VANTORIX_SIM_STATE", QFile::encodeName(statePath));
    std::string error;
    vsim::State *board = vsim::mapState(statePath.toStdString(), &error);
    if (board == nullptr) {
        std::fprintf(stderr, "bench_pollcycle: %s\n", error.c_str());
        return 1;
    }
    vsim::resetBoard(*board);

    QApplication app(argc, argv);

    VantorixBinding binding;
    CheckedLibrary library(binding, *board, noLineFeed);
    Workbench work(library);
    Session &mod = work.session;
    int libraryErrors = 0;
    binding.setErrorSink([&](const std::string &line) {
        ++libraryErrors;
        std::fprintf(stderr, "bench_pollcycle: %s\n", line.c_str());
    });

    Shell shell(work);
    bool ended = false;
    shell.endProgram = [&ended] { ended = true; };
    // A name on the command line: no splash window.
    shell.Main(QStringLiteral("Vantorix"));
    frmMain &frm = *shell.mainWindow();

    CheckedLines lines(mod.decoder.lines(), noLineFeed);
    Bench bench(*board, library, lines, *frm.tmrMain);

    std::printf("Poll cycle on the virtual board: %.0f s capturing at the full rate, %.0f s for each idle case\n",
                captureSeconds, idleSeconds);
    std::printf("Platform %s; highlight rules: %s; stream: %s\n", qPrintable(QGuiApplication::platformName()),
                rulesFile.isEmpty() ? "none" : qPrintable(rulesFile),
                noLineFeed ? "no line feed (each one sent as '.')" : "lines of 32 bytes");

    const Phase noDevice = bench.measure("Idle, no device selected (as started)", idleSeconds, kIdleCpuGoal, false);

    mod.device.SetDeviceInstance(0);
    mod.machine.HandleAppEvent(AE_OPEN);
    if (mod.machine.bAppState != AS_ACTIVE_CONN) {
        std::fprintf(stderr, "bench_pollcycle: the virtual board did not open (library: %s)\n",
                     binding.libraryPath().c_str());
        return 1;
    }
    std::printf("Library: %s\n", binding.libraryPath().c_str());
    frm.mnuDbgCapture->trigger();
    vsim::setFullRate(*board, true);
    const Phase capturing = bench.measure("Capturing at the full rate", captureSeconds,
                                          noLineFeed          ? kNoLineFeedCpuGoal
                                          : rulesFile.isEmpty() ? kCaptureCpuGoal
                                                                : kRulesCpuGoal,
                                          true);

    frm.mnuDbgCapture->trigger();
    const Phase connected = bench.measure("Idle, device connected, capture off", idleSeconds, kIdleCpuGoal, false);

    print(noDevice);
    print(capturing);
    print(connected);

    frm.mnuExit->trigger();
    const int handlesLeft = board->stats.openNow.load();
    std::printf("\nAfter Exit: %d handle(s) open at the board, most open at once %d; library errors %d\n", handlesLeft,
                board->stats.openMax.load(), libraryErrors);
    return ended && handlesLeft == 0 && libraryErrors == 0 ? 0 : 1;
}
