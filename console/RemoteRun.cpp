/*
 * Runs a command whose output is a recording stream and shows that stream as a board of this run.
 * RemoteBoard drives the session and calls back through hooks(); the report listens to the
 * session, and what it prints waits in the output writer until flushOutput() hands it over at the
 * end of each loop turn. The exit code is kept in the report: hooks, loop and flushOutput() set it
 * there, and the loop leaves once the report says the run ends. Outputs are opened before the
 * listener is added, and shutdown() has to run before the recording and the listener are taken
 * away.
 */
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
#include "core/RemoteBoard.h"
#include "core/RemoteCommand.h"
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

namespace {

using Clock = std::chrono::steady_clock;

// How long the loop waits for the command's output at a time: the stop
// signals, --timeout and the files are looked at in between.
constexpr auto kWait = std::chrono::milliseconds(10);
// How often the token table's and the rules' files are looked at, and a
// recording file's waiting records written.
constexpr auto kFileInterval = std::chrono::milliseconds(500);

// One run of --remote. Members are built in the order they stand: the board comes last because its
// constructor takes the session and hooks that reach into the members above it.
class Remote final {
public:
    Remote(const CliOptions &options, RunFiles &files, std::vector<std::string> argv)
        : m_o(options), m_files(files), m_board(m_session, commandLink(std::move(argv)), hooks(), !options.noWait)
    {
    }
    int run();

private:
    RemoteBoard::Hooks hooks();
    void loop();
    void sessionBegins(const RecordingSession &header);
    void shutdown();
    void checkFiles();
    void flushOutput();
    void status(const std::string &line) const { m_report.status(line); }
    void end(int code) { m_report.end(code); }

    const CliOptions &m_o;
    RunFiles &m_files;
    // The stream is the board: nothing reaches a library here.
    NoBoardApi m_noBoard;
    Session m_session{m_noBoard, Session::DebugArea::None};
    OutputWriter m_out;
    // Null without --journal. It stands before m_output, which is given the raw pointer while it
    // is being built.
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    CliReport m_report{m_o, m_session, m_output, CliReport::Board::Live};
    LineClock m_clock;
    std::unique_ptr<RecordingWriter> m_recordingWriter;
    std::unique_ptr<RecordingRun> m_recording;
    // When the recording goes to stdout, flushOutput() writes it out every turn; a recording file
    // is left to checkFiles() and its longer interval.
    const bool m_streamOut = isStandardStream(m_o.recordPath);
    // Taken once in run(). Only a stdout that had a reader then can later count as having lost it.
    bool m_stdoutHasReader = false;
    // Starts at the clock's epoch, so the first turn of the loop already checks the files.
    Clock::time_point m_nextFileCheck;
    // The command may be run again and begin another session; the difference in token tables is
    // told once for the whole run.
    bool m_toldTable = false;
    RemoteBoard m_board;
};

RemoteBoard::Hooks Remote::hooks()
{
    RemoteBoard::Hooks h;
    // What the session tells is stamped with the local time it arrived.
    h.stamp = [this] { m_report.setNow(m_clock.now()); };
    h.status = [this](const std::string &line) { status(line); };
    h.warning = [this](const std::string &line) { m_output.warning(line); };
    h.sessionBegins = [this](const RecordingSession &header) { sessionBegins(header); };
    // An ending that the output has reached is first turned into an exit code, so that the board
    // hears of it in this same call and not a loop turn later.
    h.stopped = [this] {
        if (const auto code = m_output.ended())
            end(*code);
        return m_report.exit().has_value();
    };
    return h;
}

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
    // Before the listener and the loop, so that the files' settings are in place when the first
    // record arrives.
    m_files.applyTo(m_output, m_session);
    m_session.addListener(&m_report);
    // Made here but not begun: sessionBegins() does that at the first header. Its times come from
    // the report, whose clock the stamp hook sets.
    if (m_o.recordPath)
        m_recording = std::make_unique<RecordingRun>(m_session, std::move(m_recordingWriter),
                                                     [this] { return m_report.now(); });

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
    // Without --timeout the deadline is the largest time point, so the min() calls below need no
    // case of their own.
    const Clock::time_point deadline = m_o.timeout ? start + *m_o.timeout : Clock::time_point::max();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (m_report.endsNow(now, deadline))
            return;
        if (now >= m_nextFileCheck) {
            checkFiles();
            m_nextFileCheck = now + kFileInterval;
        }
        m_board.connectWhenDue(now);
        if (m_board.over()) {
            // --no-wait: the far board is not waited for again.
            end(kExitNoDevice);
        } else if (m_board.running()) {
            // Waits 10 ms at most, and less near the end: with the deadline 4 ms away it waits 4
            // ms.
            m_board.pump(std::min<Clock::duration>(kWait, deadline - Clock::now()));
        } else if (stopSignal() == 0) {
            // Between two runs of the command: sleeps until the next start or the deadline, but no
            // longer than 100 ms, so that files and signals are still looked at. A stop signal
            // that has already come skips the sleep.
            sleepUntil(std::min({m_board.nextStart(), deadline, Clock::now() + kWait * 10}));
        }
        flushOutput();
    }
}

// Called through the hook for each session of the stream. The report's session is begun first, so
// the note about the token tables comes after it.
void Remote::sessionBegins(const RecordingSession &header)
{
    m_report.beginRecordedSession(header, m_files.tablesNote());
    const TokenTable &table = m_session.tokenTable();
    // A header that names no table gives nothing to compare, so nothing is said.
    if (!m_toldTable && !header.tokenTable.empty() && header.tokenTable != table.identity()) {
        m_toldTable = true;
        status("the far side decodes with token table " + header.tokenTable + "; decoding here with "
               + table.identity());
    }
    // Later sessions go into the recording already begun, whose start is the loop's start and not
    // that of the first session.
    if (m_recording && !m_recording->begun())
        m_recording->begin(m_clock.startTime());
}

void Remote::checkFiles()
{
    if (auto table = m_files.changedTokens()) {
        m_session.setTokenTable(*table);
        status("the token table file changed: decoding with " + tableNote(*table));
    }
    m_files.checkRules();
    // After a failed write the error is said once: the pointer is then null and later checks pass
    // over it.
    if (m_recording && !m_streamOut && !m_recording->flush()) {
        writeStderr(m_recording->error());
        m_recording.reset();
    }
}

void Remote::flushOutput()
{
    // A failed output replaces only a missing or successful exit code; a run that already ended
    // with kExitTimeout, say, keeps that.
    const HandOver found = handOver(m_out, m_stdoutHasReader);
    if (found.failed && m_report.exit().value_or(kExitDone) == kExitDone)
        m_report.exitCode() = kExitFailure;
    if (found.closed)
        end(kExitDone);
    if (m_streamOut && m_recording) {
        // Asked before flushing, because a reader that has left ends the run normally, while a
        // failed write ends it with kExitFailure.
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
    m_output.setEnding();
    m_board.shutdown();
    // An error on closing is not reported when the recording went to stdout and its reader has
    // left: that is an ordinary end.
    if (m_recording && !m_recording->close() && !(m_streamOut && m_stdoutHasReader && readerGone(1)))
        writeStderr(m_recording->error());
    m_out.finish(kFinalWrite);
    // Once more after finish(), because the last writes can fail too and that has to reach the
    // exit code.
    flushOutput();
    m_report.sayClosed();
}

} // namespace

// Gathers the selection options and leaves the splitting to the overload that takes a
// RemoteSelection. An option that was not given keeps the selection's default, and a missing
// command is passed as an empty string.
std::vector<std::string> remoteCommandLine(const CliOptions &o, std::string *error)
{
    RemoteSelection selection;
    selection.deviceName = o.deviceName;
    if (o.instance)
        selection.instance = *o.instance;
    selection.serial = o.serial;
    selection.maxDataItem = o.maxDataItem;
    selection.noWait = o.noWait;
    std::string why;
    std::vector<std::string> words =
        ::remoteCommandLine(o.remoteCommand.value_or(std::string()), o.remoteCli.value_or(std::string()), selection, &why);
    if (words.empty() && error != nullptr)
        *error = "--remote: " + why;
    return words;
}

int runRemote(const CliOptions &options, RunFiles &files)
{
    std::string error;
    std::vector<std::string> argv = remoteCommandLine(options, &error);
    // An empty list means the command could not be used: the run ends as a usage error before any
    // output is opened.
    if (argv.empty()) {
        writeStderr(error);
        return kExitUsage;
    }
    Remote remote(options, files, std::move(argv));
    return remote.run();
}
