#include "console/RemoteRun.h"

#include "capture/TokenTable.h"
#include "console/CliCommon.h"
#include "console/CliFiles.h"
#include "console/CliOptions.h"
#include "console/CliOutput.h"
#include "console/CliReport.h"
#include "console/CliRun.h"
#include "console/JournalOutput.h"
#include "console/OutputWriter.h"
#include "console/RemoteCommand.h"
#include "console/SystemIo.h"
#include "core/ProgramFacts.h"
#include "core/RecordedBoard.h"
#include "core/Session.h"
#include "core/RecordingRun.h"
#include "device/AppState.h"
#include "device/DeviceCatalogue.h"
#include "device/NoBoardApi.h"
#include "display/ControlPictures.h"
#include "record/RecordedEvents.h"
#include "record/RecordingWriter.h"
#include "record/StreamRecords.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for the command's output at a time: the stop
// signals, --timeout and the files are looked at in between.
constexpr auto kWait = std::chrono::milliseconds(10);
// The first wait before the command runs again, and the longest.
constexpr auto kFirstRetry = std::chrono::milliseconds(500);
constexpr auto kLastRetry = std::chrono::milliseconds(10000);
// How long a command whose stdout closed may take to end before it is made to.
constexpr auto kEndWait = std::chrono::milliseconds(300);
// How often the token table's and the rules' files are looked at, and a
// recording file's waiting records written.
constexpr auto kFileInterval = std::chrono::milliseconds(500);

std::string joinedWords(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words) {
        if (!text.empty())
            text += ' ';
        const bool plain = !word.empty() && word.find_first_of(" \t\n'\"\\$`*?[]{}()<>|&;#~") == std::string::npos;
        if (plain) {
            text += word;
            continue;
        }
        text += '\'';
        for (const char c : word)
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
        text += '\'';
    }
    return text;
}

std::string secondsText(Clock::duration d)
{
    const long long tenths = std::chrono::duration_cast<std::chrono::milliseconds>(d).count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

class Remote final {
public:
    Remote(const CliOptions &options, RunFiles &files, std::vector<std::string> argv)
        : m_o(options), m_files(files), m_argv(std::move(argv)), m_commandText(joinedWords(m_argv))
    {
    }
    int run();

private:
    void loop();
    void connect();
    void pump(Clock::duration wait);
    void take();
    void sessionBegins();
    void disconnected(bool ran);
    void shutdown();
    void checkFiles();
    void flushOutput();
    void deliverEvent(RecordEvent kind, std::int64_t argument, std::string_view text);
    void status(const std::string &line) const { m_report.status(line); }
    void end(int code) { m_report.end(code); }

    const CliOptions &m_o;
    RunFiles &m_files;
    const std::vector<std::string> m_argv;
    const std::string m_commandText;
    // The stream is the board: nothing reaches a library here.
    NoBoardApi m_noBoard;
    Session m_session{m_noBoard, Session::DebugArea::None};
    OutputWriter m_out;
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    CliReport m_report{m_o, m_session, m_output, CliReport::Board::Live};
    LineClock m_clock;
    std::unique_ptr<RecordingWriter> m_recordingWriter;
    std::unique_ptr<RecordingRun> m_recording;
    const bool m_streamOut = isStandardStream(m_o.recordPath);
    bool m_stdoutHasReader = false;
    Clock::time_point m_nextFileCheck;

    RemoteCommand m_command;
    std::unique_ptr<StreamRecords> m_stream;
    std::unique_ptr<RecordedBoard> m_board;
    std::string m_bytes;
    bool m_started = false;     // the command has run at least once
    bool m_gotSession = false;  // this run of the command brought a session
    bool m_farEnded = false;    // the far side's run said it ended
    bool m_toldTable = false;
    std::string m_startError; // why the command could not be started
    Clock::time_point m_nextStart;
    Clock::duration m_retry = kFirstRetry;
    std::minstd_rand m_random{static_cast<unsigned>(Clock::now().time_since_epoch().count())};
};

int Remote::run()
{
    if (const auto code = openOutputFile(m_o, m_out))
        return *code;
    m_stdoutHasReader = hasReader(1);
    if (m_o.recordPath) {
        m_recordingWriter = openRecordingWriter(m_o, m_out);
        if (!m_recordingWriter)
            return kExitFailure;
    }
    m_files.applyTo(m_output, m_session);
    m_session.addListener(&m_report);
    if (m_o.recordPath)
        m_recording = std::make_unique<RecordingRun>(m_session, std::move(m_recordingWriter),
                                                     [this] { return m_report.now(); });

    m_nextStart = Clock::now();
    loop();
    shutdown();
    m_recording.reset();
    m_session.removeListener(&m_report);
    if (m_journal)
        m_journal->finish(kFinalWrite);
    if (m_o.stats)
        m_report.printStats({}, m_out);
    return m_report.exit().value_or(kExitDone);
}

void Remote::loop()
{
    const Clock::time_point start = m_clock.start();
    const Clock::time_point deadline = m_o.timeout ? start + *m_o.timeout : Clock::time_point::max();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (m_report.endsNow(now, deadline))
            return;
        if (now >= m_nextFileCheck) {
            checkFiles();
            m_nextFileCheck = now + kFileInterval;
        }
        if (!m_command.running() && now >= m_nextStart)
            connect();
        if (m_command.running())
            pump(std::min<Clock::duration>(kWait, deadline - Clock::now()));
        else if (stopSignal() == 0)
            sleepUntil(std::min({m_nextStart, deadline, Clock::now() + kWait * 10}));
        flushOutput();
    }
}

void Remote::connect()
{
    status((m_started ? "running again: " : "running: ") + m_commandText);
    m_started = true;
    m_gotSession = false;
    m_farEnded = false;
    m_stream = std::make_unique<StreamRecords>("the output of " + m_argv.front());
    m_board = std::make_unique<RecordedBoard>(m_session, *m_stream);
    std::string error;
    if (!m_command.start(m_argv, &error)) {
        m_stream->finish();
        m_startError = error;
        disconnected(false);
    }
}

void Remote::pump(Clock::duration wait)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(wait, Clock::duration::zero()));
    switch (m_command.read(ms, &m_bytes)) {
    case RemoteCommand::Output::Data:
        m_stream->append({reinterpret_cast<const std::uint8_t *>(m_bytes.data()), m_bytes.size()});
        break;
    case RemoteCommand::Output::Nothing:
        break;
    case RemoteCommand::Output::End:
        m_stream->finish();
        break;
    }
    take();
}

// Everything the stream holds whole, handed to the session now, stamped
// with the local time it arrived.
void Remote::take()
{
    while (!m_report.exit()) {
        const RecordedBoard::Item item = m_board->fetch();
        if (item == RecordedBoard::Item::Pending)
            return;
        m_report.setNow(m_clock.now());
        switch (item) {
        case RecordedBoard::Item::End:
            disconnected(true);
            return;
        case RecordedBoard::Item::Problem:
            m_output.warning(m_stream->name() + ": " + m_board->problem().what);
            continue;
        case RecordedBoard::Item::Session:
            m_board->deliver();
            sessionBegins();
            continue;
        case RecordedBoard::Item::Event: {
            const RecordingEvent &event = m_stream->event();
            if (event.kind == RecordEvent::Ended) {
                // The far side's run ends: its unfinished line is handed on;
                // its capture off and close are its own, not this run's end.
                m_session.endRecording();
                m_farEnded = true;
                continue;
            }
            if (m_farEnded || event.kind == RecordEvent::Closed)
                continue;
            m_board->deliver();
            break;
        }
        default:
            m_board->deliver();
            break;
        }
        if (const auto code = m_output.ended())
            end(*code);
    }
}

void Remote::sessionBegins()
{
    const RecordingSession &header = m_board->header();
    m_gotSession = true;
    m_farEnded = false;
    m_report.beginRecordedSession(header, m_files.tablesNote());
    const TokenTable &table = m_session.tokenTable();
    if (!m_toldTable && !header.tokenTable.empty() && header.tokenTable != table.identity()) {
        m_toldTable = true;
        status("the far side decodes with token table " + header.tokenTable + "; decoding here with "
               + table.identity());
    }
    if (m_recording && !m_recording->begun())
        m_recording->begin(m_clock.startTime());
}

void Remote::deliverEvent(RecordEvent kind, std::int64_t argument, std::string_view text)
{
    m_report.setNow(m_clock.now());
    m_session.takeRecordedEvent(RecordingEvent{0, kind, argument, text});
}

// The stream is over; ran: the command had started.
void Remote::disconnected(bool ran)
{
    // The stream is over: the command has ended, or soon will.
    std::string how = m_command.waitEnded(kEndWait);
    if (how.empty()) {
        m_command.stop();
        how = m_command.waitEnded(std::chrono::milliseconds(0));
    }
    if (m_stream->notARecording() && m_stream->received() > 0)
        m_output.warning(notARecordingText(m_stream->name()));
    if (m_gotSession)
        m_retry = kFirstRetry;
    // The next run after the wait, each wait twice the one before and up
    // to a quarter longer (jitter: several viewers of one far side do not
    // knock at once), up to the longest.
    std::uniform_real_distribution<double> jitter(1.0, 1.25);
    const auto wait = std::min<Clock::duration>(
        std::chrono::duration_cast<Clock::duration>(m_retry * jitter(m_random)), kLastRetry);
    m_retry = std::min<Clock::duration>(m_retry * 2, kLastRetry);
    m_nextStart = Clock::now() + wait;

    std::string text = ran ? "the remote command ended (" + (how.empty() ? std::string("ended") : how) + ")"
                           : "the remote command cannot be run: " + m_startError;
    if (!m_o.noWait)
        text += "; running it again in " + secondsText(wait);
    m_report.setNow(m_clock.now());
    // An event of the session's, so that JSON, the journal and a recording
    // show the gap too.
    m_session.tell(MessageKind::SystemNotification, text);
    for (const std::string &line : m_command.stderrLines())
        status("remote: " + line);
    m_command.clearStderr();
    // The board as unplugged: a line it had begun stays open for the rest.
    if (m_session.state() == AS_ACTIVE_CONN) {
        const auto unplugged = recordedStateChange(AS_ACTIVE_CONN, AS_ACTIVE_DISCON);
        deliverEvent(unplugged->kind, unplugged->argument, m_session.deviceLabel());
    }
    if (m_o.noWait)
        end(kExitNoDevice);
}

void Remote::checkFiles()
{
    if (auto table = m_files.changedTokens()) {
        m_session.setTokenTable(*table);
        status("the token table file changed: decoding with " + tableNote(*table));
    }
    m_files.checkRules();
    if (m_recording && !m_streamOut && !m_recording->flush()) {
        writeStderr(m_recording->error());
        m_recording.reset();
    }
}

void Remote::flushOutput()
{
    const HandOver found = handOver(m_out, m_stdoutHasReader);
    if (found.failed && m_report.exit().value_or(kExitDone) == kExitDone)
        m_report.exitCode() = kExitFailure;
    if (found.closed)
        end(kExitDone);
    if (m_streamOut && m_recording) {
        const bool gone = m_stdoutHasReader && readerGone(1);
        if (gone) {
            end(kExitDone);
        } else if (!m_recording->flush()) {
            writeStderr(m_recording->error());
            m_recording.reset();
            end(kExitFailure);
        }
    }
}

void Remote::shutdown()
{
    // The far side first: its stdout closed, it ends as after a reader that
    // has had enough.
    m_command.stop();
    m_output.setEnding();
    m_report.setNow(m_clock.now());
    if (m_session.state() == AS_ACTIVE_CONN && !m_farEnded) {
        // This run's end, as a live run's: the unfinished line, capture off,
        // the close (for the outputs and a recording; the far side has its own).
        deliverEvent(RecordEvent::Ended, 0, {});
        if (m_session.captureOn())
            deliverEvent(RecordEvent::CaptureOff, m_session.maxData(), {});
        const auto closed = recordedStateChange(AS_ACTIVE_CONN, AS_IDLE);
        deliverEvent(closed->kind, closed->argument, m_session.deviceLabel());
    } else {
        m_session.endRecording();
    }
    if (m_recording && !m_recording->close() && !(m_streamOut && m_stdoutHasReader && readerGone(1)))
        writeStderr(m_recording->error());
    m_out.finish(kFinalWrite);
    flushOutput();
    m_report.sayClosed();
}

} // namespace

bool remoteAvailable()
{
    return RemoteCommand::available();
}

std::vector<std::string> remoteCommandLine(const CliOptions &o, std::string *error)
{
    std::string why;
    auto words = splitCommandWords(o.remoteCommand.value_or(std::string()), &why);
    if (!words) {
        if (error != nullptr)
            *error = "--remote: " + why;
        return {};
    }
    if (words->empty()) {
        if (error != nullptr)
            *error = "--remote: the command is empty";
        return {};
    }
    static constexpr const char *kMax[] = {"8", "16", "32", "64", "max"};
    words->push_back(o.remoteCli.value_or("glintwatch-cli"));
    words->insert(words->end(), {"--record", "-", "-q"});
    if (o.instance)
        words->insert(words->end(), {"--instance", std::to_string(*o.instance)});
    if (o.serial)
        words->insert(words->end(), {"--serial", *o.serial});
    if (o.maxDataItem != 4)
        words->insert(words->end(), {"--max", kMax[std::clamp(o.maxDataItem, 0, 4)]});
    if (o.noWait)
        words->push_back("--no-wait");
    if (o.deviceName != "Vantorix")
        words->push_back(o.deviceName);
    return std::move(*words);
}

int runRemote(const CliOptions &options, RunFiles &files)
{
    std::string error;
    std::vector<std::string> argv = remoteCommandLine(options, &error);
    if (argv.empty()) {
        writeStderr(error);
        return kExitUsage;
    }
    Remote remote(options, files, std::move(argv));
    return remote.run();
}
