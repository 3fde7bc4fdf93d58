#include "app/CommandLine.h"
#include "app/ProcessEnd.h"
#include "app/Shell.h"
#include "core/ProgramFacts.h"
#include "core/Workbench.h"
#include "device/VantorixBinding.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {
bool haveDisplay()
{
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    if (!haveDisplay()) {
        std::fprintf(stderr,
                     "glintwatch: no display (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it on a desktop, or under a virtual X server: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }

    // Taken before the toolkit sees them: it would strip arguments it knows.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Glintwatch"));
    QApplication::setApplicationVersion(QString::fromStdString(programVersion()));

    VantorixBinding library;
    Workbench work(library);
    work.session.claimBoardsAs("glintwatch");
    library.setErrorSink([&work](const std::string &line) { work.session.libraryError(line); });

    Shell shell(work);
    // Signals, and the toolkit's exit when the X server goes, end the
    // program as File, Exit does.
    ProcessEnd ending(shell);
    // Recordings named on the command line (a file manager's Open With) open
    // in windows of their own; anything else names the device as always.
    const QStringList recordings = recordingArguments(arguments);
    shell.Main(recordings.isEmpty() ? commandLineText(arguments) : QString(), recordings);
    return QApplication::exec();
}
