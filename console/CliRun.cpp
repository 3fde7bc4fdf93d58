#include "console/CliRun.h"

#include "console/CliOptions.h"
#include "console/DeviceChoice.h"
#include "console/HexDump.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "core/Session.h"
#include "device/VantorixBinding.h"
#include "display/ControlPictures.h"
#include "display/LineFormat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// The poll timer's interval, as the GUI's tmrMain.
constexpr auto kTick = std::chrono::milliseconds(10);
// How often the device list is asked while no device is open.
constexpr auto kListInterval = std::chrono::milliseconds(250);
// A tick that starts later than this after its deadline counts as late.
constexpr auto kLate = std::chrono::milliseconds(2);
// At the end, how long the output may take to write what waits for it.
constexpr auto kFinalWrite = std::chrono::milliseconds(700);

void writeStderr(const std::string &line)
{
    const std::string text = "glintwatch-cli: " + controlPictures(line) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

class Runner final : private SessionListener {
public:
    explicit Runner(const CliOptions &options) : m_o(options) {}
    int run();

private:
    enum class Phase { Waiting, Running };

    int list();
    void loop();
    void lookForDevice();
    void select(const ListedDevice &device);
    void tick(Clock::time_point deadline);
    void shutdown();
    void flushOutput();

    void firmwareLine(std::string_view line) override;
    void programMessage(MessageKind kind, std::string_view text) override;
    void stateChanged(const StateChange &change) override;
    void debugRead(const std::uint8_t *bytes, std::int32_t count) override;

    void status(const std::string &line) const
    {
        if (!m_o.quiet)
            writeStderr(line);
    }
    // The first reason to end decides the exit status.
    void end(int code)
    {
        if (!m_exit)
            m_exit = code;
    }
    std::string waitText() const;
    void printStats() const;

    const CliOptions &m_o;
    VantorixBinding m_binding;
    // No debug area: the command line needs only the lines.
    Session m_session{m_binding, Session::DebugArea::None};
    OutputWriter m_out;
    LineClock m_clock;

    Phase m_phase = Phase::Waiting;
    std::optional<int> m_exit;
    std::string m_openedLabel;
    bool m_announcedWait = false;
    bool m_stdoutHasReader = false;

    // No more lines are written once --lines or --until has ended the run;
    // while ending, lines are written but no longer judged.
    bool m_linesClosed = false;
    bool m_ending = false;
    std::uint64_t m_lineCount = 0;
    std::uint64_t m_hexOffset = 0;
    std::uint64_t m_bytes = 0;

    Clock::time_point m_nextTick;
    Clock::time_point m_nextList;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_lateTicks = 0;
    Clock::duration m_maxLate{};
    Clock::time_point m_firstTick;
    Clock::time_point m_lastTick;
};

int Runner::run()
{
    m_binding.setErrorSink([](const std::string &line) { writeStderr(line); });
    if (!m_binding.load() || !m_binding.bindAll())
        return kExitFailure;
    if (m_o.list)
        return list();

    if (m_o.outputPath) {
        std::string error;
        if (!m_out.openFile(*m_o.outputPath, &error)) {
            // Opening a FIFO waits for its reader; a signal ends the wait.
            if (const int signal = stopSignal()) {
                status("stopped by " + signalName(signal));
                return kExitDone;
            }
            writeStderr(error);
            return kExitFailure;
        }
    }
    m_stdoutHasReader = hasReader(1);

    m_session.takeCommandLine(m_o.deviceName);
    m_session.addListener(this);

    loop();
    shutdown();
    m_session.removeListener(this);
    if (m_o.stats)
        printStats();
    return m_exit.value_or(kExitDone);
}

int Runner::list()
{
    for (const ListedDevice &device : listDevices(m_binding, m_o.deviceName)) {
        m_out.append(controlPictures(deviceItemText(m_o.deviceName, device)));
        m_out.append("\n");
    }
    m_out.finish(kFinalWrite);
    for (const std::string &notice : m_out.takeNotices())
        writeStderr(notice);
    if (!m_out.failure().empty()) {
        writeStderr(m_out.failure());
        return kExitFailure;
    }
    return kExitDone;
}

void Runner::loop()
{
    const Clock::time_point start = m_clock.start();
    const Clock::time_point deadline = m_o.timeout ? start + *m_o.timeout : Clock::time_point::max();
    m_nextList = start;

    for (;;) {
        if (const int signal = stopSignal()) {
            status("stopped by " + signalName(signal));
            end(kExitDone);
        }
        const Clock::time_point now = Clock::now();
        if (!m_exit && now >= deadline) {
            if (m_o.until) {
                status("no line matched " + controlPictures(*m_o.untilText) + " in time");
                end(kExitTimeout);
            } else {
                end(kExitDone);
            }
        }
        if (m_exit)
            return;

        if (m_phase == Phase::Waiting && now >= m_nextList) {
            lookForDevice();
            m_nextList = Clock::now() + kListInterval;
        } else if (m_phase == Phase::Running && now >= m_nextTick) {
            tick(m_nextTick);
        }

        flushOutput();
        if (m_exit)
            return;

        const Clock::time_point wake = std::min(m_phase == Phase::Running ? m_nextTick : m_nextList, deadline);
        if (stopSignal() == 0)
            sleepUntil(wake);
    }
}

void Runner::flushOutput()
{
    const bool wasClosed = m_out.stdoutClosed();
    const bool hadFailure = !m_out.failure().empty();
    // A pipe whose reader has gone is noticed even when nothing is written
    // (a write says so itself).
    if (m_stdoutHasReader && !wasClosed && m_out.text().empty() && readerGone(1))
        m_out.stdoutReaderGone();
    m_out.flush();
    for (const std::string &notice : m_out.takeNotices())
        writeStderr(notice);
    if (!hadFailure && !m_out.failure().empty()) {
        writeStderr(m_out.failure());
        // Output that could not be written fails the run, even one that a
        // match or a signal was ending.
        if (m_exit.value_or(kExitDone) == kExitDone)
            m_exit = kExitFailure;
    }
    if (m_out.stdoutClosed() && !wasClosed) {
        status("stdout was closed");
        end(kExitDone);
    }
}

std::string Runner::waitText() const
{
    const std::string name = "\"" + m_o.deviceName + "\"";
    if (m_o.instance)
        return m_o.deviceName + std::to_string(*m_o.instance) + " is not attached";
    if (m_o.serial)
        return "no " + name + " device with serial \"" + *m_o.serial + "\" is attached";
    return "no " + name + " device is attached";
}

void Runner::lookForDevice()
{
    const std::vector<ListedDevice> devices = listDevices(m_binding, m_o.deviceName);
    if (const auto chosen = chooseDevice(devices, m_o)) {
        select(devices[*chosen]);
        return;
    }
    if (m_o.noWait) {
        status(waitText());
        end(kExitNoDevice);
        return;
    }
    if (!m_announcedWait) {
        status(waitText() + "; waiting for it");
        m_announcedWait = true;
    }
}

void Runner::select(const ListedDevice &device)
{
    // The selection dialog's OK: close what is open, set the instance, open.
    m_session.selectDevice(m_o.deviceName, device);
    const std::string item = deviceItemText(m_o.deviceName, device);
    if (m_session.state() != AS_ACTIVE_CONN) {
        writeStderr("the device library refused to open " + item);
        end(kExitFailure);
        return;
    }
    m_openedLabel = m_session.deviceLabel();
    m_session.chooseMaxData(m_o.maxDataItem);
    m_session.toggleCapture();
    status("opened " + item + ", capture on");
    m_phase = Phase::Running;
    m_nextTick = Clock::now() + kTick;
}

void Runner::tick(Clock::time_point deadline)
{
    const Clock::time_point start = Clock::now();
    if (m_ticks == 0)
        m_firstTick = start;
    m_lastTick = start;
    ++m_ticks;
    if (start - deadline > kLate)
        ++m_lateTicks;
    m_maxLate = std::max(m_maxLate, start - deadline);

    if (m_session.pollTimerEnabled())
        m_session.tick();

    // The next deadline is this one plus the interval, which keeps the rhythm
    // free of drift; a tick that ran late starts the rhythm again from now
    // instead of catching up with a burst.
    const Clock::time_point after = Clock::now();
    m_nextTick = deadline + kTick;
    if (m_nextTick <= after)
        m_nextTick = after + kTick;
}

// Status lines come from the state machine's own transitions while the
// board is followed; opening and the end say their own.
void Runner::stateChanged(const StateChange &change)
{
    if (m_phase != Phase::Running || m_ending || change.from == change.to)
        return;
    if (change.to == AS_ACTIVE_DISCON && change.from == AS_ACTIVE_CONN) {
        if (m_o.noWait) {
            status(m_openedLabel + " went away");
            end(kExitNoDevice);
        } else {
            status(m_openedLabel + " unplugged; waiting for it to come back");
        }
    } else if (change.to == AS_ACTIVE_CONN) {
        status(m_openedLabel + (m_session.captureOn() ? " is back, capturing again" : " is back"));
    } else {
        // Nothing in this program closes the device or suspends the run.
        writeStderr(m_openedLabel + " was closed unexpectedly");
        end(kExitFailure);
    }
}

// The program's messages are never output lines: they go to stderr.
void Runner::programMessage(MessageKind, std::string_view text)
{
    writeStderr(std::string(text));
}

void Runner::shutdown()
{
    // The same end for every reason: the unfinished line as the last line,
    // capture off, close; the output goes out after the device is closed, so
    // a reader that does not read cannot keep the device open.
    m_ending = true;
    m_session.shutdown();
    m_session.closeLeftoverHandle();
    // Whatever the reader does, the end waits for it no longer than this.
    m_out.finish(kFinalWrite);
    flushOutput();
    if (m_phase == Phase::Running)
        status("closed " + m_openedLabel);
}

void Runner::firmwareLine(std::string_view line)
{
    if (m_linesClosed)
        return;
    ++m_lineCount;
    if (!m_o.hex)
        appendFormattedLine(m_out.text(), line, m_o.timestamps, m_clock.now());
    if (m_ending)
        return;
    if (m_o.until && m_o.until->search(line)) {
        m_linesClosed = true;
        status("matched: " + std::string(line));
        end(kExitDone);
    } else if (m_o.lineLimit && m_lineCount >= *m_o.lineLimit) {
        m_linesClosed = true;
        end(kExitDone);
    }
}

void Runner::debugRead(const std::uint8_t *bytes, std::int32_t count)
{
    m_bytes += static_cast<std::uint64_t>(count);
    if (!m_o.hex || m_linesClosed)
        return;
    std::string prefix;
    if (m_o.timestamps != TimestampForm::None)
        prefix = formatTimestamp(m_o.timestamps, m_clock.now()) + " ";
    appendHexDump(m_out.text(), bytes, static_cast<std::size_t>(count), m_hexOffset, prefix);
    m_hexOffset += static_cast<std::uint64_t>(count);
}

void Runner::printStats() const
{
    using std::chrono::duration;
    const double span = duration<double>(m_lastTick - m_firstTick).count();
    const double rate = m_ticks > 1 && span > 0 ? static_cast<double>(m_ticks - 1) / span : 0.0;
    char line[512];
    std::snprintf(line, sizeof line,
                  "stats: ticks=%llu seconds=%.3f ticks_per_second=%.2f late_ticks=%llu max_late_ms=%.3f reads=%llu "
                  "bytes=%llu lines=%llu stdout_bytes=%llu",
                  static_cast<unsigned long long>(m_ticks), span, rate, static_cast<unsigned long long>(m_lateTicks),
                  duration<double, std::milli>(m_maxLate).count(), static_cast<unsigned long long>(m_session.pollCount()),
                  static_cast<unsigned long long>(m_bytes), static_cast<unsigned long long>(m_lineCount),
                  m_out.stdoutBytes());
    writeStderr(line);
}

} // namespace

int runGlintwatchCli(const std::vector<std::string> &args)
{
    const CliParse parse = parseCliOptions(args);
    if (!parse.ok()) {
        const std::string text = "glintwatch-cli: " + controlPictures(parse.error) + "\n" + usageText();
        std::fwrite(text.data(), 1, text.size(), stderr);
        return kExitUsage;
    }
    const CliOptions &options = parse.options;
    if (options.help || options.version) {
        const std::string text = options.help ? helpText() : versionText() + "\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailure;
    }
    installStopSignals();
    Runner runner(options);
    return runner.run();
}
