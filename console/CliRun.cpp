#include "console/CliRun.h"

#include "capture/TokenTable.h"
#include "console/CliCommon.h"
#include "console/CliFiles.h"
#include "console/CliOptions.h"
#include "console/JournalOutput.h"
#include "console/LiveRun.h"
#include "console/OutputWriter.h"
#include "console/RemoteRun.h"
#include "console/ReplayRun.h"
#include "console/SystemIo.h"
#include "core/WatchOffer.h"
#include "display/ControlPictures.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

bool streamsToStdout(const CliOptions &options)
{
    return options.recordPath && *options.recordPath == "-";
}

// Whether a run may watch a board that another program of this user owns
// instead of waiting for it: a watcher cannot set the maximum data nor
// record the board's reads to a file, so a run that asks for those waits.
// The recording stream on stdout (--record -, the far side of --remote) is
// the owner's stream itself, handed on as it comes.
bool mayWatch(const CliOptions &options)
{
    return !options.noShare && (!options.recordPath || streamsToStdout(options)) && options.maxDataItem == 4;
}

// --record - on a watched board: the owner's recording stream to stdout as
// it comes, until it ends (nullopt) or this run does (its exit).
std::optional<int> handOnStream(int socket)
{
    static char buffer[64 * 1024];
    for (;;) {
        if (stopSignal() != 0)
            return kExitDone;
        std::size_t count = 0;
        int error = 0;
        switch (readSome(socket, buffer, sizeof buffer, std::chrono::milliseconds(100), &count, &error)) {
        case ReadResult::Nothing:
            continue;
        case ReadResult::End:
        case ReadResult::Failed:
            return std::nullopt;
        case ReadResult::Data:
            break;
        }
        std::string_view rest(buffer, count);
        while (!rest.empty()) {
            if (stopSignal() != 0)
                return kExitDone;
            std::size_t written = 0;
            switch (writeSome(1, rest, &written, &error)) {
            case WriteResult::Done:
                rest.remove_prefix(written);
                break;
            case WriteResult::Closed:
                // Its reader has had enough: the end, quietly.
                return kExitDone;
            default:
                writeStderr("--record -: cannot write to stdout: " + errorText(error));
                return kExitFailure;
            }
        }
    }
}

// The board itself, or the stream of the program of this user that owns it,
// then the board again when that program ends.
int runBoard(const CliOptions &options, RunFiles &files)
{
    for (;;) {
        WatchHandOver watch;
        const int code = runLive(options, files, mayWatch(options) ? &watch : nullptr);
        if (watch.socket < 0)
            return code;
        if (!options.quiet)
            writeStderr(watch.ownerText + "; watching it");
        const std::optional<int> watched =
            streamsToStdout(options)
                ? handOnStream(watch.socket)
                : runWatchStream(options, files, watch.socket, "the stream of " + watch.serial + "'s owner");
        closeFile(watch.socket);
        if (watched)
            return *watched;
        if (options.noWait) {
            writeStderr("the owner of " + watch.serial + " ended");
            return kExitNoDevice;
        }
        if (!options.quiet)
            writeStderr("the owner of " + watch.serial + " ended; waiting for the board");
    }
}

// --watch: the owner's stream while there is one, then the board itself.
int runWatch(const CliOptions &options, RunFiles &files)
{
    const auto status = [&](const std::string &line) {
        if (!options.quiet)
            writeStderr(line);
    };
    std::optional<std::string> serial;
    for (const std::string &offered : WatchOffer::offeredSerials()) {
        if (!options.serial || offered == *options.serial
            || (!serial && offered.compare(0, options.serial->size(), *options.serial) == 0)) {
            serial = offered;
            if (!options.serial || offered == *options.serial)
                break;
        }
    }
    int input = serial ? WatchOffer::connectTo(*serial, nullptr) : -1;
    if (input < 0 && options.serial && serial != options.serial) {
        // Not listed as offered, or not the serial given in full: a system
        // that cannot list what is offered (Windows' pipes under Wine) may
        // offer it all the same.
        input = WatchOffer::connectTo(*options.serial, nullptr);
        if (input >= 0)
            serial = options.serial;
    }
    if (input < 0) {
        const std::string what = options.serial ? "the board " + *options.serial : std::string("a board");
        if (options.noWait) {
            writeStderr("no program of yours offers " + what + " to watch");
            return kExitNoDevice;
        }
        status("no program of yours offers " + what + " to watch; waiting for the board");
        return runBoard(options, files);
    }
    const std::optional<int> code = runWatchStream(options, files, input, "the stream of " + *serial + "'s owner");
    closeFile(input);
    if (code)
        return *code;
    if (options.noWait) {
        writeStderr("the owner of " + *serial + " ended");
        return kExitNoDevice;
    }
    status("the owner of " + *serial + " ended; waiting for the board");
    return runBoard(options, files);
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
    if (isStandardStream(options.recordPath) && isTerminal(1)) {
        writeStderr("--record -: stdout is a terminal; the recording stream goes to a pipe or a file");
        return kExitUsage;
    }
    RunFiles files;
    if (!files.load(options))
        return kExitUsage;
    installStopSignals();
    if (options.remoteCommand)
        return runRemote(options, files);
    if (options.watch)
        return runWatch(options, files);
    return options.replayPath ? runReplay(options, files) : runBoard(options, files);
}
