#include "console/LiveRun.h"

#include "capture/TokenTable.h"
#include "console/CliCommon.h"
#include "console/CliFiles.h"
#include "console/CliOptions.h"
#include "console/CliOutput.h"
#include "console/CliReport.h"
#include "console/CliRun.h"
#include "console/DeviceChoice.h"
#include "console/JournalOutput.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "core/WatchOffer.h"
#include "core/ProgramFacts.h"
#include "core/RecordingRun.h"
#include "core/Session.h"
#include "device/BoardLock.h"
#include "device/DeviceCatalogue.h"
#include "device/VantorixBinding.h"
#include "display/ControlPictures.h"
#include "record/RecordingWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// The poll timer's interval, as the GUI's tmrMain.
constexpr auto kTick = kPollInterval;
// How often the device list is asked while no device is open.
constexpr auto kListInterval = std::chrono::milliseconds(250);
// A tick that starts later than this after its deadline counts as late.
constexpr auto kLate = std::chrono::milliseconds(2);
// How often the files of the token table and the rules are looked at, and a
// recording's waiting records written.
constexpr auto kFileInterval = std::chrono::milliseconds(500);
// What --record - writes to, in sentences.

class Runner final {
public:
    Runner(const CliOptions &options, RunFiles &files, WatchHandOver *watch)
        : m_o(options), m_files(files), m_watch(watch)
    {
    }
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
    void checkFiles();

    void status(const std::string &line) const { m_report.status(line); }
    void end(int code) { m_report.end(code); }
    std::string waitText() const;

    const CliOptions &m_o;
    RunFiles &m_files;
    // Where a board owned by another program of this user is handed over to
    // be watched; nullptr: it is waited for.
    WatchHandOver *m_watch;
    VantorixBinding m_binding;
    // No debug area: the command line needs only the lines.
    Session m_session{m_binding, Session::DebugArea::None};
    OutputWriter m_out;
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    CliReport m_report{m_o, m_session, m_output, CliReport::Board::Live};
    LineClock m_clock;
    std::unique_ptr<RecordingWriter> m_recordingWriter;
    std::unique_ptr<RecordingRun> m_recording;
    // The board offered to watchers of the same user while it is open here.
    std::unique_ptr<WatchOffer> m_offer;
    Clock::time_point m_nextFileCheck;

    Phase m_phase = Phase::Waiting;
    bool m_announcedWait = false;
    long m_announcedOwner = 0;
    bool m_stdoutHasReader = false;
    // --record -: the recording stream goes to stdout, handed over at every
    // turn of the loop; a reader that goes away ends the run quietly.
    const bool m_streamOut = m_o.recordPath && *m_o.recordPath == "-";
    bool m_streamClosed = false;

    Clock::time_point m_nextTick;
    Clock::time_point m_nextList;
    CliReport::Ticks m_ticks;
};

int Runner::run()
{
    m_binding.setErrorSink([](const std::string &line) { writeStderr(line); });
    if (!m_binding.load() || !m_binding.bindAll())
        return kExitFailure;
    if (m_o.list)
        return list();

    if (const auto code = openOutputFile(m_o, m_out))
        return *code;
    m_stdoutHasReader = hasReader(1);
    if (m_o.recordPath) {
        m_recordingWriter = openRecordingWriter(m_o, m_out);
        if (!m_recordingWriter)
            return kExitFailure;
    }
    m_files.applyTo(m_output, m_session);

    m_session.takeCommandLine(m_o.deviceName);
    m_session.claimBoardsAs("glintwatch-cli");
    m_session.addListener(&m_report);
    // The time of what the session tells: taken once a tick, so that a line
    // and the read that completed it (and its record) have one time.
    if (m_o.recordPath)
        m_recording = std::make_unique<RecordingRun>(m_session, std::move(m_recordingWriter),
                                                     [this] { return m_report.now(); });

    m_offer = std::make_unique<WatchOffer>(m_session, [this] { return m_report.now(); }, m_clock.startTime());

    loop();
    shutdown();
    m_recording.reset();
    m_session.removeListener(&m_report);
    if (m_journal) {
        m_journal->finish(kFinalWrite);
    }
    if (m_o.stats)
        m_report.printStats(m_ticks, m_out);
    return m_report.exit().value_or(kExitDone);
}

int Runner::list()
{
    const std::vector<ListedDevice> devices = listDevices(m_binding, m_o.deviceName);
    for (const ListedDevice &device : devices) {
        std::string item = deviceItemText(m_o.deviceName, device);
        if (const auto owner = BoardLock::owner(device.serial))
            item = inUseItemText(std::move(item), boardOwnerText(*owner));
        m_out.append(controlPictures(item));
        m_out.append("\n");
    }
    if (devices.empty())
        status("no \"" + m_o.deviceName + "\" device is attached");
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
        const Clock::time_point now = Clock::now();
        if (m_report.endsNow(now, deadline))
            return;

        if (now >= m_nextFileCheck) {
            checkFiles();
            m_nextFileCheck = now + kFileInterval;
        }
        if (m_phase == Phase::Waiting && now >= m_nextList) {
            lookForDevice();
            m_nextList = Clock::now() + kListInterval;
        } else if (m_phase == Phase::Running && now >= m_nextTick) {
            tick(m_nextTick);
        }

        flushOutput();
        m_offer->poll([this](const std::string &line) { status(line); });
        if (m_report.exit())
            return;

        const Clock::time_point wake = std::min(m_phase == Phase::Running ? m_nextTick : m_nextList, deadline);
        if (stopSignal() == 0)
            sleepUntil(wake);
    }
}

void Runner::flushOutput()
{
    const HandOver found = handOver(m_out, m_stdoutHasReader);
    // Output that could not be written fails the run, even one that a match
    // or a signal was ending.
    if (found.failed && m_report.exit().value_or(kExitDone) == kExitDone)
        m_report.exitCode() = kExitFailure;
    if (found.closed)
        end(kExitDone);
    if (m_streamOut && m_recording && !m_streamClosed) {
        // Each read's record goes out within the tick that read it.
        const bool flushed = m_recording->flush();
        if (!flushed || (m_stdoutHasReader && readerGone(1))) {
            if (m_stdoutHasReader && readerGone(1)) {
                m_streamClosed = true;
                end(kExitDone);
            } else {
                writeStderr(m_recording->error());
                m_recording.reset();
                end(kExitFailure);
            }
        }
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

void Runner::checkFiles()
{
    if (auto table = m_files.changedTokens()) {
        m_session.setTokenTable(*table);
        status("the token table file changed: decoding with " + tableNote(*table));
    }
    m_files.checkRules();
    // A recording's records go to its file now and then, not at every tick.
    if (m_recording && !m_streamOut && !m_recording->flush()) {
        writeStderr(m_recording->error());
        m_recording.reset();
    }
}

void Runner::select(const ListedDevice &device)
{
    // The selection dialog's OK: close what is open, set the instance, open.
    m_report.setNow(m_clock.now());
    const std::string item = deviceItemText(m_o.deviceName, device);
    m_report.expectOpen(item, m_files.tablesNote());
    m_output.setDevice(m_o.deviceName + std::to_string(device.instance), device.serial);
    const Session::Selection selection = m_session.selectDevice(m_o.deviceName, device);
    if (selection.inUse) {
        // Watched when its owner offers it to this user's programs.
        if (m_watch != nullptr) {
            const int socket = WatchOffer::connectTo(device.serial, nullptr);
            if (socket >= 0) {
                *m_watch = WatchHandOver{socket, device.serial, selection.text};
                end(kExitDone);
                return;
            }
        }
        // Waited for as a board that is not attached, said once per owner.
        if (m_o.noWait) {
            status(selection.text);
            end(kExitNoDevice);
        } else if (selection.owner.pid != m_announcedOwner || !m_announcedWait) {
            status(selection.text + "; waiting for it");
            m_announcedOwner = selection.owner.pid;
            m_announcedWait = true;
        }
        return;
    }
    if (m_session.state() != AS_ACTIVE_CONN) {
        writeStderr("the device library refused to open " + item);
        end(kExitFailure);
        return;
    }
    if (m_recording && !m_recording->begun())
        m_recording->begin(m_clock.startTime());
    if (!m_offer->isOpen()) {
        std::string why;
#if defined(_WIN32)
        const bool sayWhy = true;
#else
        // Without a runtime folder nothing is offered, as expected.
        const bool sayWhy = std::getenv("XDG_RUNTIME_DIR") != nullptr;
#endif
        if (!m_offer->open(device.serial, &why) && sayWhy)
            status("not offered to watchers: " + why);
    }
    // Capture going on says "opened" (CliReport).
    m_session.chooseMaxData(m_o.maxDataItem);
    m_session.toggleCapture();
    m_phase = Phase::Running;
    m_nextTick = Clock::now() + kTick;
}

void Runner::tick(Clock::time_point deadline)
{
    const Clock::time_point start = Clock::now();
    if (m_ticks.count == 0)
        m_ticks.first = start;
    m_ticks.last = start;
    // Lateness counts from when the tick was owed in the unbroken rhythm: a
    // tick that overran its successor's deadline makes the next one late.
    const Clock::duration late = start - (m_ticks.count == 0 ? deadline : m_ticks.owed);
    ++m_ticks.count;
    if (late > kLate)
        ++m_ticks.late;
    m_ticks.maxLate = std::max(m_ticks.maxLate, late);

    m_report.setNow(m_clock.now());
    if (m_session.pollTimerEnabled())
        m_session.tick();
    if (const auto code = m_output.ended())
        end(*code);

    // The next deadline is this one plus the interval, which keeps the rhythm
    // free of drift; a tick that ran late starts the rhythm again from now
    // instead of catching up with a burst.
    const Clock::time_point after = Clock::now();
    m_ticks.maxTick = std::max(m_ticks.maxTick, after - start);
    m_ticks.owed = deadline + kTick;
    m_nextTick = deadline + kTick;
    if (m_nextTick <= after)
        m_nextTick = after + kTick;
}

void Runner::shutdown()
{
    // The same end for every reason: the unfinished line as the last line,
    // capture off, close; the output goes out after the device is closed, so
    // a reader that does not read cannot keep the device open.
    m_output.setEnding();
    m_report.setNow(m_clock.now());
    m_session.shutdown();
    m_session.closeLeftoverHandle();
    // Watchers get the end as it was told, then their streams close.
    m_offer.reset();
    if (m_recording && !m_recording->close() && !(m_streamOut && m_stdoutHasReader && readerGone(1)))
        writeStderr(m_recording->error());
    // Whatever the reader does, the end waits for it no longer than this.
    m_out.finish(kFinalWrite);
    flushOutput();
    if (m_phase == Phase::Running)
        m_report.sayClosed();
}

} // namespace

int runLive(const CliOptions &options, RunFiles &files, WatchHandOver *watch)
{
    Runner runner(options, files, watch);
    return runner.run();
}
