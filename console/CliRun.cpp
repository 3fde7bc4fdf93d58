#include "console/CliRun.h"

#include "capture/TokenTable.h"
#include "console/CliOptions.h"
#include "console/CliOutput.h"
#include "console/DeviceChoice.h"
#include "console/JournalOutput.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "core/HistoryRecorder.h"
#include "core/Session.h"
#include "core/SessionRecording.h"
#include "device/BoardLock.h"
#include "device/VantorixBinding.h"
#include "display/ControlPictures.h"
#include "display/FileWatch.h"
#include "display/LineFormat.h"
#include "record/AnsiRender.h"
#include "record/HighlightRules.h"
#include "record/RecordingPlayer.h"
#include "record/RecordingReader.h"
#include "record/RecordingWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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
// How often the files of the token table and the rules are looked at, and a
// recording's waiting records written.
constexpr auto kFileInterval = std::chrono::milliseconds(500);

void writeStderr(const std::string &line)
{
    writeStatusLine(line);
}

// What the run reads besides the board: the token table, the highlight
// rules (only when stdout is coloured), and the files they came from, which
// are read again when they change.
struct RunFiles {
    std::optional<TokenTable> tokens;
    std::unique_ptr<FileWatch> tokensWatch;
    highlight::RuleSet rules;
    std::string rulesPath;
    std::unique_ptr<FileWatch> rulesWatch;
    bool colour = false;

    // Reads what the options name; false after saying why (a usage error).
    bool load(const CliOptions &o)
    {
        if (o.tokensPath) {
            TokenTableError error;
            tokens = TokenTable::load(*o.tokensPath, &error);
            if (!tokens) {
                writeStderr("--tokens: " + error.toString());
                return false;
            }
            tokensWatch = std::make_unique<FileWatch>(*o.tokensPath);
        }
        const auto mode = highlight::colourModeNamed(o.color).value_or(highlight::ColourMode::Auto);
        colour = highlight::useColour(mode, isColourTerminal(1), std::getenv("NO_COLOR"));
        if (colour) {
            rulesPath = o.rulesPath ? *o.rulesPath : highlight::defaultRulesPath().string();
            if (!rulesPath.empty()) {
                const highlight::LoadResult loaded = highlight::loadRulesFile(rulesPath);
                if (!loaded.parse.ok()) {
                    const std::string why = rulesPath + ":" + loaded.parse.errors.front().text();
                    // Rules named on the command line must be right; the
                    // default file only colours, and the run goes on plain.
                    if (o.rulesPath) {
                        writeStderr("--rules: " + why);
                        return false;
                    }
                    writeStderr("highlight rules not used: " + why);
                } else {
                    rules = loaded.parse.rules;
                }
                rulesWatch = std::make_unique<FileWatch>(rulesPath);
            }
        } else if (o.rulesPath) {
            const highlight::LoadResult loaded = highlight::loadRulesFile(*o.rulesPath);
            if (!loaded.exists || !loaded.parse.ok()) {
                writeStderr("--rules: " + *o.rulesPath
                            + (loaded.exists ? ":" + loaded.parse.errors.front().text() : ": no such file"));
                return false;
            }
        }
        return true;
    }

    // A token table file that changed: the new table, or nothing after
    // saying why the one in use stays.
    std::optional<TokenTable> changedTokens()
    {
        if (!tokensWatch || !tokensWatch->changed())
            return std::nullopt;
        TokenTableError error;
        auto table = TokenTable::load(tokensWatch->path(), &error);
        if (!table) {
            writeStderr("the token table file changed but cannot be read; the table in use stays: " + error.toString());
            return std::nullopt;
        }
        if (tokens && table->identity() == tokens->identity())
            return std::nullopt;
        tokens = table;
        return table;
    }

    // Reads the rules again when their file changed.
    void checkRules()
    {
        if (!rulesWatch || !rulesWatch->changed())
            return;
        const highlight::LoadResult loaded = highlight::loadRulesFile(rulesPath);
        if (!loaded.parse.ok()) {
            writeStderr("the highlight rules changed but cannot be used; the rules in use stay: " + rulesPath + ":"
                        + loaded.parse.errors.front().text());
            return;
        }
        rules = loaded.parse.rules;
    }
};

// Opens --output, if given; the exit status when the run cannot go on.
std::optional<int> openOutputFile(const CliOptions &o, OutputWriter &out)
{
    std::string error;
    if (!o.outputPath || out.openFile(*o.outputPath, &error))
        return std::nullopt;
    // Opening a FIFO waits for its reader; a signal ends the wait.
    if (const int signal = stopSignal()) {
        if (!o.quiet)
            writeStderr("stopped by " + signalName(signal));
        return kExitDone;
    }
    writeStderr(error);
    return kExitFailure;
}

// What handing the output over found for the first time: an output that
// could not be written (said on stderr), a stdout whose reader has gone.
struct HandOver {
    bool failed = false;
    bool closed = false;
};

// Hands the output over (waiting for room when nothing waits for the run, as
// in a replay) and says on stderr what the outputs have to say.
HandOver handOver(OutputWriter &out, bool stdoutHasReader, bool waitForRoom)
{
    const bool wasClosed = out.stdoutClosed();
    const bool hadFailure = !out.failure().empty();
    // A pipe whose reader has gone is noticed even when nothing is written
    // (a write says so itself).
    if (stdoutHasReader && !wasClosed && out.text().empty() && readerGone(1))
        out.stdoutReaderGone();
    if (waitForRoom)
        out.waitForRoom();
    else
        out.flush();
    for (const std::string &notice : out.takeNotices())
        writeStderr(notice);
    HandOver found;
    if (!hadFailure && !out.failure().empty()) {
        writeStderr(out.failure());
        found.failed = true;
    }
    // A reader that has had enough ends the run quietly, as it ends cat.
    if (out.stdoutClosed() && !wasClosed)
        found.closed = true;
    return found;
}

std::string tableNote(const TokenTable &table)
{
    return "token table " + table.identity();
}

class Runner final : private SessionListener {
public:
    Runner(const CliOptions &options, RunFiles &files) : m_o(options), m_files(files) {}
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
    void checkFiles();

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
    RunFiles &m_files;
    VantorixBinding m_binding;
    // No debug area: the command line needs only the lines.
    Session m_session{m_binding, Session::DebugArea::None};
    OutputWriter m_out;
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    LineClock m_clock;
    // The time of what the session tells now: taken once a tick, so that a
    // line and the read that completed it (and its record) have one time.
    LineTime m_now;
    RecordingWriter m_recordingWriter;
    std::unique_ptr<SessionRecording> m_recording;
    Clock::time_point m_nextFileCheck;

    Phase m_phase = Phase::Waiting;
    std::optional<int> m_exit;
    std::string m_openedLabel;
    bool m_announcedWait = false;
    long m_announcedOwner = 0;
    bool m_stdoutHasReader = false;

    bool m_ending = false;
    std::uint64_t m_bytes = 0;

    Clock::time_point m_nextTick;
    Clock::time_point m_nextList;
    std::uint64_t m_ticks = 0;
    std::uint64_t m_lateTicks = 0;
    Clock::duration m_maxLate{};
    Clock::duration m_maxTick{};
    Clock::time_point m_owed;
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

    if (const auto code = openOutputFile(m_o, m_out))
        return *code;
    if (m_o.recordPath) {
        std::string error;
        if (!m_recordingWriter.openFile(*m_o.recordPath, &error)) {
            writeStderr(error);
            return kExitFailure;
        }
    }
    m_stdoutHasReader = hasReader(1);
    if (m_files.colour)
        m_output.setColourRules(&m_files.rules);
    if (m_files.tokens)
        m_session.setTokenTable(*m_files.tokens);

    m_session.takeCommandLine(m_o.deviceName);
    m_session.claimBoardsAs("glintwatch-cli");
    m_session.addListener(this);
    if (m_o.recordPath)
        m_recording = std::make_unique<SessionRecording>(m_session, m_recordingWriter, [this] { return m_now; });

    loop();
    shutdown();
    m_recording.reset();
    m_session.removeListener(this);
    if (m_journal)
        m_journal->finish(kFinalWrite);
    if (m_o.stats)
        printStats();
    return m_exit.value_or(kExitDone);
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
        if (m_exit)
            return;

        const Clock::time_point wake = std::min(m_phase == Phase::Running ? m_nextTick : m_nextList, deadline);
        if (stopSignal() == 0)
            sleepUntil(wake);
    }
}

void Runner::flushOutput()
{
    const HandOver found = handOver(m_out, m_stdoutHasReader, false);
    // Output that could not be written fails the run, even one that a match
    // or a signal was ending.
    if (found.failed && m_exit.value_or(kExitDone) == kExitDone)
        m_exit = kExitFailure;
    if (found.closed)
        end(kExitDone);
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
    if (m_recording && !m_recordingWriter.flush() && m_recordingWriter.failed()) {
        writeStderr(m_recordingWriter.error());
        m_recording.reset();
    }
}

void Runner::select(const ListedDevice &device)
{
    // The selection dialog's OK: close what is open, set the instance, open.
    m_now = m_clock.now();
    const Session::Selection selection = m_session.selectDevice(m_o.deviceName, device);
    if (selection.inUse) {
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
    m_output.setDevice(m_o.deviceName + std::to_string(device.instance), device.serial);
    const std::string item = deviceItemText(m_o.deviceName, device);
    if (m_session.state() != AS_ACTIVE_CONN) {
        writeStderr("the device library refused to open " + item);
        end(kExitFailure);
        return;
    }
    m_openedLabel = m_session.deviceLabel();
    if (m_recording && !m_recording->begun())
        m_recording->begin(m_clock.startTime(), GLINTWATCH_VERSION);
    m_session.chooseMaxData(m_o.maxDataItem);
    m_session.toggleCapture();
    status("opened " + item + ", capture on" + (m_files.tokens ? ", " + tableNote(*m_files.tokens) : ""));
    m_phase = Phase::Running;
    m_nextTick = Clock::now() + kTick;
}

void Runner::tick(Clock::time_point deadline)
{
    const Clock::time_point start = Clock::now();
    if (m_ticks == 0)
        m_firstTick = start;
    m_lastTick = start;
    // Lateness counts from when the tick was owed in the unbroken rhythm: a
    // tick that overran its successor's deadline makes the next one late.
    const Clock::duration late = start - (m_ticks == 0 ? deadline : m_owed);
    ++m_ticks;
    if (late > kLate)
        ++m_lateTicks;
    m_maxLate = std::max(m_maxLate, late);

    m_now = m_clock.now();
    if (m_session.pollTimerEnabled())
        m_session.tick();
    if (const auto code = m_output.ended())
        end(*code);

    // The next deadline is this one plus the interval, which keeps the rhythm
    // free of drift; a tick that ran late starts the rhythm again from now
    // instead of catching up with a burst.
    const Clock::time_point after = Clock::now();
    m_maxTick = std::max(m_maxTick, after - start);
    m_owed = deadline + kTick;
    m_nextTick = deadline + kTick;
    if (m_nextTick <= after)
        m_nextTick = after + kTick;
}

// Status lines come from the state machine's own transitions while the
// board is followed; opening and the end say their own.
void Runner::stateChanged(const StateChange &change)
{
    m_output.event(m_now, deviceEventText(change.from, change.to, change.device));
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

// The program's messages are never output lines: they go to stderr, and
// are events, warnings or errors in JSON and the journal.
void Runner::programMessage(MessageKind kind, std::string_view text)
{
    m_output.message(m_now, cliMessageOf(kind), text);
}

void Runner::shutdown()
{
    // The same end for every reason: the unfinished line as the last line,
    // capture off, close; the output goes out after the device is closed, so
    // a reader that does not read cannot keep the device open.
    m_ending = true;
    m_output.setEnding();
    m_now = m_clock.now();
    m_session.shutdown();
    m_session.closeLeftoverHandle();
    if (m_recording && !m_recordingWriter.close())
        writeStderr(m_recordingWriter.error());
    // Whatever the reader does, the end waits for it no longer than this.
    m_out.finish(kFinalWrite);
    flushOutput();
    if (m_phase == Phase::Running)
        status("closed " + m_openedLabel);
}

void Runner::firmwareLine(std::string_view line)
{
    m_output.line(m_now, line);
}

void Runner::debugRead(const std::uint8_t *bytes, std::int32_t count)
{
    m_bytes += static_cast<std::uint64_t>(count);
    m_output.read(m_now, bytes, static_cast<std::size_t>(count));
}

void Runner::printStats() const
{
    using std::chrono::duration;
    const double span = duration<double>(m_lastTick - m_firstTick).count();
    const double rate = m_ticks > 1 && span > 0 ? static_cast<double>(m_ticks - 1) / span : 0.0;
    char line[512];
    std::snprintf(line, sizeof line,
                  "stats: ticks=%llu seconds=%.3f ticks_per_second=%.2f late_ticks=%llu max_late_ms=%.3f "
                  "max_tick_ms=%.3f reads=%llu bytes=%llu lines=%llu stdout_bytes=%llu",
                  static_cast<unsigned long long>(m_ticks), span, rate, static_cast<unsigned long long>(m_lateTicks),
                  duration<double, std::milli>(m_maxLate).count(),
                  duration<double, std::milli>(m_maxTick).count(), static_cast<unsigned long long>(m_session.pollCount()),
                  static_cast<unsigned long long>(m_bytes), static_cast<unsigned long long>(m_output.lineCount()),
                  m_out.stdoutBytes());
    writeStderr(line);
}

// A recording read instead of a board: the same output as the live run's
// for the same options, at once or at the recorded pace.
class Replayer final : private RecordingPlayer::Listener {
public:
    Replayer(const CliOptions &options, RunFiles &files) : m_o(options), m_files(files) {}
    int run();

private:
    void sessionStarted(const RecordingSession &session) override;
    void read(RecordTimeUs time, std::span<const std::uint8_t> bytes) override;
    void line(RecordTimeUs time, std::string_view text) override;
    void event(const RecordingEvent &event) override;
    void ending(RecordTimeUs time) override;
    void problem(const RecordingProblem &problem) override;

    void status(const std::string &line) const
    {
        if (!m_o.quiet)
            writeStderr(line);
    }
    bool flushOutput();

    const CliOptions &m_o;
    RunFiles &m_files;
    OutputWriter m_out;
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    TokenTable m_table = m_files.tokens ? *m_files.tokens : TokenTable::builtin();
    RecordingSession m_session;
    bool m_sessionBegan = false;
    bool m_stdoutHasReader = false;
    bool m_failed = false;
};

int Replayer::run()
{
    RecordingFile file;
    std::string error;
    if (!file.open(*m_o.replayPath, &error)) {
        writeStderr(error);
        return kExitFailure;
    }
    if (const auto code = openOutputFile(m_o, m_out))
        return *code;
    m_stdoutHasReader = hasReader(1);
    if (m_files.colour)
        m_output.setColourRules(&m_files.rules);

    RecordingPlayer player(file.bytes(), m_table, *this);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = m_o.timeout ? start + *m_o.timeout : Clock::time_point::max();
    std::optional<int> exit;
    // Output is handed over in pieces of this size when the replay goes as
    // fast as it can; at the recorded pace, record by record.
    constexpr std::size_t kHandOver = 64 * 1024;
    Clock::time_point paceStart = start;
    while (!exit) {
        if (const int signal = stopSignal()) {
            status("stopped by " + signalName(signal));
            exit = kExitDone;
            break;
        }
        if (!player.step())
            break;
        if (m_o.speed > 0.0) {
            // The recorded pace, scaled: each record's output goes out at its
            // time, counted from its session's start.
            if (m_sessionBegan) {
                m_sessionBegan = false;
                paceStart = Clock::now();
            }
            const auto due = paceStart + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double, std::micro>(double(player.time()) / m_o.speed));
            if (due > Clock::now() && stopSignal() == 0)
                sleepUntil(std::min(due, deadline));
        }
        if (m_output.ended())
            exit = *m_output.ended();
        else if (Clock::now() >= deadline)
            exit = m_o.until ? kExitTimeout : kExitDone;
        if ((m_o.speed > 0.0 || m_out.pending() >= kHandOver)
            && !flushOutput() && !exit)
            exit = kExitDone;
    }
    if (!exit && m_o.until) {
        status("no line matched " + controlPictures(*m_o.untilText) + " in the recording");
        exit = kExitTimeout;
    }
    m_out.finish(kFinalWrite);
    flushOutput();
    if (m_journal)
        m_journal->finish(kFinalWrite);
    if (m_failed)
        return kExitFailure;
    return exit.value_or(kExitDone);
}

bool Replayer::flushOutput()
{
    // No board waits: the replay goes at the reader's pace and drops nothing.
    const HandOver found = handOver(m_out, m_stdoutHasReader, true);
    if (found.failed)
        m_failed = true;
    return !found.failed && !found.closed;
}

void Replayer::sessionStarted(const RecordingSession &session)
{
    m_session = session;
    m_sessionBegan = true;
    m_output.setEnding(false);
    m_output.setDevice(session.deviceName + std::to_string(session.instance), session.serial);
    if (!session.tokenTable.empty() && session.tokenTable != m_table.identity())
        status("the recording was decoded with token table " + session.tokenTable + "; decoding with "
               + m_table.identity());
}

void Replayer::read(RecordTimeUs time, std::span<const std::uint8_t> bytes)
{
    m_output.read(recordedLineTime(m_session, time), bytes.data(), bytes.size());
}

void Replayer::line(RecordTimeUs time, std::string_view text)
{
    m_output.line(recordedLineTime(m_session, time), text);
}

void Replayer::ending(RecordTimeUs)
{
    // The run's end: its unfinished line is written and no longer judged.
    m_output.setEnding();
}

void Replayer::event(const RecordingEvent &event)
{
    const std::string text = recordedEventText(event);
    if (event.kind == RecordEvent::Message)
        m_output.message(recordedLineTime(m_session, event.time), cliMessageOf(event.argument), text);
    else
        m_output.event(recordedLineTime(m_session, event.time), text);
}

void Replayer::problem(const RecordingProblem &problem)
{
    m_output.warning(*m_o.replayPath + ": " + problem.what);
}

} // namespace

int runGlintwatchCli(const std::vector<std::string> &args)
{
    const StatusLinesAtEnd stderrAtEnd;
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
    if (options.printTokens) {
        const std::string text = TokenTable::builtin().toToml();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? kExitDone : kExitFailure;
    }
    if (options.journal && !JournalOutput::available()) {
        writeStderr("--journal: this build cannot write to the systemd journal");
        return kExitUsage;
    }
    RunFiles files;
    if (!files.load(options))
        return kExitUsage;
    installStopSignals();
    if (options.replayPath) {
        Replayer replayer(options, files);
        return replayer.run();
    }
    Runner runner(options, files);
    return runner.run();
}
