/*
 * Plays recorded records through a session to the outputs, at the recorded pace or as fast as they
 * can be read. The records come from a file or from a stream on a descriptor; run() fetches one
 * item at a time from the RecordedBoard, sets the report's time to the item's and only then
 * delivers it, so that lines carry recorded times. When a stream has nothing complete to give,
 * takeInput() feeds it more. The exit code is kept in the report, but m_failed overrides it at the
 * end.
 */
#include "console/ReplayRun.h"

#include "capture/TokenTable.h"
#include "console/CliCommon.h"
#include "console/CliFiles.h"
#include "console/CliOptions.h"
#include "console/CliOutput.h"
#include "console/CliReport.h"
#include "console/CliRun.h"
#include "console/JournalOutput.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "core/RecordedBoard.h"
#include "core/Session.h"
#include "device/DeviceCatalogue.h"
#include "device/NoBoardApi.h"
#include "display/ControlPictures.h"
#include "record/RecordedEvents.h"
#include "record/StreamRecords.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

// Output is handed over in pieces of this size when the replay goes as fast
// as it can; at the recorded pace, record by record.
constexpr std::size_t kHandOver = 64 * 1024;
// What --replay - reads, in sentences.
constexpr const char *kStandardInput = "standard input";

// One replay. Either m_fileRecords or m_streamRecords is filled, never both, and a null
// m_streamRecords is how the other methods tell that a file is being read.
class Replay final {
public:
    Replay(const CliOptions &options, RunFiles &files) : m_o(options), m_files(files) {}
    // A stream from this descriptor instead (a watched owner's socket),
    // called name in sentences.
    Replay(const CliOptions &options, RunFiles &files, int input, std::string name)
        : m_o(options), m_files(files), m_input(input), m_inputName(std::move(name)), m_watching(true)
    {
    }
    int run();
    // The stream ended by itself (its end of input), not this run.
    bool streamEnded() const { return m_streamEnded; }

private:
    void sessionBegins();
    bool flushOutput(Clock::time_point deadline);

    const CliOptions &m_o;
    RunFiles &m_files;
    // The recording is the board: nothing reaches a library.
    NoBoardApi m_noBoard;
    Session m_session{m_noBoard, Session::DebugArea::None};
    OutputWriter m_out;
    std::unique_ptr<JournalOutput> m_journal = m_o.journal ? std::make_unique<JournalOutput>() : nullptr;
    CliOutput m_output{m_o, m_out, m_journal.get()};
    CliReport m_report{m_o, m_session, m_output, CliReport::Board::Recorded};
    std::unique_ptr<FileRecords> m_fileRecords;
    // --replay -: a recording stream on stdin, read as it comes.
    std::unique_ptr<StreamRecords> m_streamRecords;
    // Points into whichever of the two owners above is filled. run() sets it before it makes
    // m_board, which reads through it.
    RecordSource *m_records = nullptr;
    bool takeInput(Clock::time_point until);
    const std::string &sourceName() const;
    int m_input = 0;
    std::string m_inputName = kStandardInput;
    // Set for a watched stream: it is read from m_input whatever --replay says, its dropped
    // records are told as a message, and an end without a match for --until is not reported as
    // one.
    bool m_watching = false;
    bool m_streamEnded = false;
    std::unique_ptr<RecordedBoard> m_board;
    bool m_stdoutHasReader = false;
    // An input that cannot be read or is no recording, or an output that failed. It is kept apart
    // from the report's exit code, which may already say kExitDone.
    bool m_failed = false;
};

int Replay::run()
{
    std::string error;
    if (m_watching || isStandardStream(m_o.replayPath)) {
        m_streamRecords = std::make_unique<StreamRecords>(m_inputName);
        m_records = m_streamRecords.get();
    } else {
        // The file is opened before the output file, so a recording that cannot be read leaves the
        // output file untouched.
        m_fileRecords = FileRecords::open(*m_o.replayPath, &error);
        if (!m_fileRecords) {
            writeStderr(error);
            return kExitFailure;
        }
        m_records = m_fileRecords.get();
    }
    if (const auto code = openOutputFile(m_o, m_out))
        return *code;
    m_stdoutHasReader = hasReader(1);
    m_files.applyTo(m_output, m_session);
    m_session.addListener(&m_report);
    m_board = std::make_unique<RecordedBoard>(m_session, *m_records);

    ReplayPace pace(m_o.speed);
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = m_o.timeout ? start + *m_o.timeout : Clock::time_point::max();
    bool whole = false;
    // Sets the exit code itself when it returns true. A stop signal is looked at before the
    // deadline, so it decides when both have come; running out of time is kExitTimeout only when
    // --until was still waiting for its line.
    const auto timeUp = [&] {
        if (const int signal = stopSignal()) {
            m_report.status("stopped by " + signalName(signal));
            m_report.end(kExitDone);
            return true;
        }
        if (Clock::now() >= deadline) {
            m_report.end(m_o.until ? kExitTimeout : kExitDone);
            return true;
        }
        return false;
    };
    while (!m_report.exit() && !timeUp()) {
        const RecordedBoard::Item item = m_board->fetch();
        // Has to come before the plain end below, which would count input that was no recording as
        // one played to its end.
        if (item == RecordedBoard::Item::End && m_streamRecords && m_streamRecords->notARecording()) {
            writeStderr(notARecordingText(m_inputName));
            m_failed = true;
            break;
        }
        if (item == RecordedBoard::Item::End) {
            m_report.setNow(m_board->lineTime());
            // The end is delivered too, at the last record's time, so that the session can close
            // what is still open.
            m_board->deliver();
            whole = true;
            m_streamEnded = m_streamRecords != nullptr;
            break;
        }
        if (m_watching && item == RecordedBoard::Item::Event && m_records->event().kind == RecordEvent::Dropped) {
            // What this watcher's queue could not hold, said as such.
            m_report.setNow(m_board->lineTime());
            // The record itself is not delivered: only its count goes through the session, as a
            // message that the listeners see like any other.
            m_session.tell(MessageKind::Recording, std::to_string(m_records->event().argument) + " records dropped");
            continue;
        }
        // A problem in the recording costs a warning, not the run: the next fetch goes on after it
        // and the exit code stays as it is.
        if (item == RecordedBoard::Item::Problem) {
            m_output.warning(sourceName() + ": " + m_board->problem().what);
            continue;
        }
        if (item == RecordedBoard::Item::Pending) {
            // Waits are cut to 10 ms, or to the deadline if that is nearer, so that timeUp() is
            // asked again soon.
            const Clock::time_point until = std::min(Clock::now() + std::chrono::milliseconds(10), deadline);
            if (m_streamRecords) {
                // What came is shown before the next wait.
                if (m_out.pending() > 0 && !flushOutput(deadline))
                    m_report.end(kExitDone);
                if (!takeInput(until)) {
                    m_failed = true;
                    break;
                }
            } else {
                sleepUntil(until);
            }
            continue;
        }
        if (item == RecordedBoard::Item::Session) {
            // What the session before left unfinished ends with its time.
            m_report.setNow(m_board->lineTime());
            m_board->deliver();
            // Each session is paced from the moment it begins here, so a gap between two recorded
            // sessions is not waited out.
            pace.startSession(Clock::now());
            sessionBegins();
            continue;
        }
        if (pace.paced()) {
            // The recorded pace, scaled: each record goes at its time.
            const Clock::time_point due = pace.due(m_board->time());
            if (due > Clock::now() && stopSignal() == 0)
                sleepUntil(std::min(due, deadline));
            // Asked again because the sleep may have ended at the deadline or by a signal; the
            // record is then not shown before its time.
            if (timeUp())
                break;
        }
        m_report.setNow(m_board->lineTime());
        m_board->deliver();
        if (const auto code = m_output.ended())
            m_report.end(*code);
        // Unpaced, a flush for each small record would be wasted work, so text gathers up to 64
        // KiB. kExitDone is also set when the output failed, but m_failed then decides.
        if ((pace.paced() || m_out.pending() >= kHandOver) && !flushOutput(deadline))
            m_report.end(kExitDone);
    }
    // Said only when the recording was played to its end: after a stop, a timeout or a failure,
    // the rest might still have held a match.
    if (whole && !m_report.exit() && m_o.until && !m_watching) {
        m_report.status("no line matched " + controlPictures(*m_o.untilText) + " in the recording");
        m_report.end(kExitTimeout);
    }
    m_out.finish(kFinalWrite);
    // Collects what finish() found, so that a failure in the last writes still sets m_failed
    // before it is read below.
    flushOutput(deadline);
    m_report.sayClosed();
    m_session.removeListener(&m_report);
    if (m_journal) {
        m_journal->finish(kFinalWrite);
    }
    if (m_o.stats)
        m_report.printStats({}, m_out);
    if (m_failed)
        return kExitFailure;
    return m_report.exit().value_or(kExitDone);
}

// Tells when the recording was made with another token table. With a token folder the identities
// are not compared, as the table is picked by banner and there is no single one to hold against
// the header's.
void Replay::sessionBegins()
{
    const RecordingSession &header = m_board->header();
    m_report.beginRecordedSession(header, m_files.tablesNote());
    const TokenTable &table = m_session.tokenTable();
    if (m_files.tokenFolder && !header.tokenTable.empty())
        m_report.status("the recording was decoded with token table " + header.tokenTable + "; decoding with the "
                        + m_files.tablesNote() + ", picked by banner");
    else if (!header.tokenTable.empty() && header.tokenTable != table.identity())
        m_report.status("the recording was decoded with token table " + header.tokenTable + "; decoding with "
                        + table.identity());
}

const std::string &Replay::sourceName() const
{
    // The path is read only when a file is being replayed; for a watched stream it may not be set.
    return m_streamRecords ? m_inputName : *m_o.replayPath;
}

// Takes what stdin has, waiting for it until then at most; false when stdin
// cannot be read (said on stderr).
bool Replay::takeInput(Clock::time_point until)
{
    // Static, to keep 64 KiB off the stack.
    static std::uint8_t buffer[64 * 1024];
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    std::size_t count = 0;
    int error = 0;
    // The time may already have passed when this is reached; the wait is then 0 and only what is
    // there already is taken.
    switch (readSome(m_input, buffer, sizeof buffer, std::max(wait, std::chrono::milliseconds(0)), &count, &error)) {
    case ReadResult::Data:
        m_streamRecords->append({buffer, count});
        break;
    case ReadResult::Nothing:
        break;
    case ReadResult::End:
        // Still returns true: the loop goes on fetching what was read before and meets the end as
        // an item of its own.
        m_streamRecords->finish();
        break;
    case ReadResult::Failed:
        writeStderr(m_inputName + " cannot be read: " + errorText(error));
        return false;
    }
    return true;
}

bool Replay::flushOutput(Clock::time_point deadline)
{
    // No board waits: the replay goes at the reader's pace and drops nothing,
    // until a stop signal or --timeout.
    const HandOver found = handOver(m_out, m_stdoutHasReader, deadline);
    if (found.failed)
        m_failed = true;
    // False for a failed output as well as for a reader that left, since the replay stops in both
    // cases; only the failure is remembered.
    return !found.failed && !found.closed;
}

} // namespace

int runReplay(const CliOptions &options, RunFiles &files)
{
    Replay replay(options, files);
    return replay.run();
}

std::optional<int> runWatchStream(const CliOptions &options, RunFiles &files, int input, const std::string &name)
{
    Replay replay(options, files, input, name);
    const int code = replay.run();
    // No value means that the stream ended by itself and nothing else decided the result. A stop
    // signal also gives kExitDone, but without streamEnded(), so the caller then gets the code.
    if (replay.streamEnded() && code == kExitDone)
        return std::nullopt;
    return code;
}
