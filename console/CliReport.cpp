/*
 * Turns what a session reports into output lines, status lines on stderr and, where the run must
 * stop, an exit status. expectOpen stores the board's text, and captureChanged says "opened" with
 * it once capture goes on while the board is connected. From then on m_running lets stateChanged
 * speak of unplugging and return, until ending() silences it for the shutdown. Session callbacks
 * write with the time last given to setNow, so that has to be set before the session is driven.
 */
#include "console/CliReport.h"

#include "console/CliCommon.h"
#include "console/CliOptions.h"
#include "console/CliOutput.h"
#include "console/CliRun.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "core/Session.h"
#include "display/ControlPictures.h"
#include "device/AppState.h"
#include "record/RecordingFormat.h"
#include "device/DeviceCatalogue.h"
#include "record/RecordedEvents.h"

#include <algorithm>
#include <cstdio>

void CliReport::expectOpen(std::string item, std::string note)
{
    m_openItem = std::move(item);
    m_openNote = std::move(note);
}

// The stop signal is looked at before the deadline, and end() keeps the first code it gets, so
// when both have come the run ends with kExitDone and not kExitTimeout.
bool CliReport::endsNow(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point deadline)
{
    if (const int signal = stopSignal()) {
        status("stopped by " + signalName(signal));
        end(kExitDone);
    }
    // An exit that is already set, say by an unplugged board with --no-wait, keeps the deadline
    // from adding a status line of its own.
    if (!m_exit && now >= deadline) {
        if (m_o.until) {
            status("no line matched " + controlPictures(*m_o.untilText) + " in time");
            end(kExitTimeout);
        } else {
            end(kExitDone);
        }
    }
    return m_exit.has_value();
}

void CliReport::status(const std::string &line) const
{
    if (!m_o.quiet)
        writeStderr(line);
}

void CliReport::sayClosed()
{
    if (m_running)
        status("closed " + m_openedLabel);
    // Cleared so that a second call says nothing.
    m_running = false;
}

void CliReport::beginRecordedSession(const RecordingSession &header, std::string note)
{
    m_ending = false;
    m_running = false;
    m_output.setEnding(false);
    const std::string label = header.deviceName + std::to_string(header.instance);
    m_output.setDevice(label, header.serial);
    ListedDevice device;
    // ListedDevice holds the instance in one byte, where a recorded 300 would wrap to 44. It is
    // clamped here, and the item text for such a number comes from label below, which has the full
    // value.
    device.instance = static_cast<std::uint8_t>(std::min<std::uint32_t>(header.instance, 255));
    device.serial = header.serial;
    expectOpen(header.instance <= 255 ? deviceItemText(header.deviceName, device)
                                      : label + " - " + header.serial.substr(0, 8),
               std::move(note));
}

void CliReport::captureChanged(bool on, std::uint8_t)
{
    // The board opened and capture went on: the run follows it from here.
    if (!on || m_running || !m_openItem || m_session.state() != AS_ACTIVE_CONN)
        return;
    m_openedLabel = m_session.deviceLabel();
    status("opened " + *m_openItem + ", capture on" + (m_openNote.empty() ? "" : ", " + m_openNote));
    // Without an item, capture going on again cannot say "opened" a second time, even after
    // sayClosed has cleared m_running, until expectOpen stores a new one.
    m_openItem.reset();
    m_running = true;
}

// Status lines come from the state machine's own transitions while the
// board is followed; opening and the end say their own.
void CliReport::stateChanged(const StateChange &change)
{
    // Comes before the returns below, so a transition reaches the outputs even when it gets no
    // status line.
    m_output.event(m_now, deviceEventText(change.from, change.to, change.device));
    if (m_board == Board::Recorded && m_ending && m_running && change.to == AS_IDLE) {
        // A recorded run closed at its end, as the live run said it did.
        sayClosed();
        return;
    }
    if (!m_running || m_ending || change.from == change.to)
        return;
    if (change.to == AS_ACTIVE_DISCON && change.from == AS_ACTIVE_CONN) {
        if (m_o.noWait) {
            status(m_openedLabel + " went away");
            end(kExitNoDevice);
        } else {
            // m_running stays set during the wait, which is what lets the branch below report the
            // board's return.
            status(m_openedLabel + " unplugged; waiting for it to come back");
        }
    } else if (change.to == AS_ACTIVE_CONN) {
        status(m_openedLabel + (m_session.captureOn() ? " is back, capturing again" : " is back"));
    } else {
        // Nothing in this program closes the device or suspends the run.
        writeStderr(m_openedLabel + " was closed unexpectedly");
        // The reason goes through writeStderr and not status(), so -q does not hide it.
        end(kExitFailure);
    }
}

// The program's messages are never output lines: they go to stderr, and
// are events, warnings or errors in JSON and the journal.
void CliReport::programMessage(MessageKind kind, std::string_view text)
{
    m_output.message(m_now, cliMessageOf(kind), text);
}

void CliReport::ending()
{
    // The run's end: its unfinished line is written and no longer judged.
    m_ending = true;
    m_output.setEnding();
}

void CliReport::firmwareLine(std::string_view line)
{
    m_output.line(m_now, line);
}

void CliReport::debugRead(const std::uint8_t *bytes, std::int32_t count)
{
    // count must not be negative: the cast would turn -1 into a huge number.
    m_bytes += static_cast<std::uint64_t>(count);
    m_output.read(m_now, bytes, static_cast<std::size_t>(count));
}

void CliReport::printStats(const Ticks &ticks, const OutputWriter &out) const
{
    using std::chrono::duration;
    const double span = duration<double>(ticks.last - ticks.first).count();
    // Ticks bound the intervals between them, so 101 ticks over 10 seconds give 100 / 10 = 10.00
    // per second. A single tick, or no time between first and last, gives 0 instead of a division
    // by zero.
    const double rate = ticks.count > 1 && span > 0 ? static_cast<double>(ticks.count - 1) / span : 0.0;
    char line[512];
    std::snprintf(line, sizeof line,
                  "stats: ticks=%llu seconds=%.3f ticks_per_second=%.2f late_ticks=%llu max_late_ms=%.3f "
                  "max_tick_ms=%.3f reads=%llu bytes=%llu lines=%llu stdout_bytes=%llu",
                  static_cast<unsigned long long>(ticks.count), span, rate, static_cast<unsigned long long>(ticks.late),
                  duration<double, std::milli>(ticks.maxLate).count(), duration<double, std::milli>(ticks.maxTick).count(),
                  static_cast<unsigned long long>(m_session.pollCount()), static_cast<unsigned long long>(m_bytes),
                  static_cast<unsigned long long>(m_output.lineCount()), out.stdoutBytes());
    writeStderr(line);
}
