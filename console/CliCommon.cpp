#include "console/CliCommon.h"

#include "core/RecordingRun.h"
#include "record/RecordingWriter.h"

#include "capture/TokenTable.h"
#include "console/CliOptions.h"
#include "console/CliRun.h"
#include "console/OutputWriter.h"
#include "console/SystemIo.h"
#include "display/ControlPictures.h"

#include <cstdio>

void writeStderr(const std::string &line)
{
    writeStatusLine(line);
}

std::string tableNote(const TokenTable &table)
{
    return "token table " + table.identity();
}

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

HandOver handOver(OutputWriter &out, bool stdoutHasReader,
                  std::optional<std::chrono::steady_clock::time_point> waitUntil)
{
    const bool wasClosed = out.stdoutClosed();
    const bool hadFailure = !out.failure().empty();
    // A pipe whose reader has gone is noticed even when nothing is written
    // (a write says so itself).
    if (stdoutHasReader && !wasClosed && out.text().empty() && readerGone(1))
        out.stdoutReaderGone();
    if (waitUntil)
        out.waitForRoom(*waitUntil);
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

std::unique_ptr<RecordingWriter> openRecordingWriter(const CliOptions &o, OutputWriter &out)
{
    std::string error;
    std::unique_ptr<RecordingWriter> writer = isStandardStream(o.recordPath)
                                                  ? RecordingRun::openStandardOutput("standard output", &error)
                                                  : RecordingRun::openFile(*o.recordPath, &error);
    if (!writer)
        writeStderr(error);
    else if (isStandardStream(o.recordPath))
        out.stdoutReaderGone();
    return writer;
}
