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
#include "display/ControlPictures.h"

#include <cstdio>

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
    if (options.remoteCommand && !remoteAvailable()) {
        writeStderr("--remote: this build cannot run a command on this system");
        return kExitUsage;
    }
    RunFiles files;
    if (!files.load(options))
        return kExitUsage;
    installStopSignals();
    if (options.remoteCommand)
        return runRemote(options, files);
    return options.replayPath ? runReplay(options, files) : runLive(options, files);
}
