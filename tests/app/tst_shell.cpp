/*
 * Runs the whole program inside the test process, from command line to shutdown, against a fake
 * board library that logs the calls it gets. A test builds a Program, works its menus, windows,
 * poll or signals, then compares the fake's call log, the count of program ends and what the
 * widgets show. The start-up splash is modal, so a test that expects it queues a zero timer before
 * building the Program and acts from inside the splash's event loop. connectAndCapture() leaves an
 * empty log, so an expected call string starts with the action under test.
 */
#include "FakeVantorix.h"
#include "FirmwareText.h"
#include "app/CommandLine.h"
#include "app/ProcessEnd.h"
#include "core/Workbench.h"
#include "app/Shell.h"
#include "forms/Indicator.h"
#include "forms/frmMain.h"
#include "forms/frmRecording.h"
#include "core/RemoteBoard.h"
#include "device/AppState.h"
#include "record/RecordedEvents.h"
#include "record/RecordingWriter.h"
#include "forms/frmSplash.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>

namespace {
// A started program whose shutdown is watched instead of ending the process.
struct Program {
    explicit Program(const QString &commandLine, const QStringList &recordings = {})
    {
        // Replaced before Main runs, so that a request to end the program only raises ends and the
        // test process lives on to check it.
        shell.endProgram = [this] { ++ends; };
        shell.Main(commandLine, recordings);
    }
    frmMain &frm() const { return *shell.mainWindow(); }
    // Brings the program to an open, capturing board. The fake gives this first open handle 100,
    // which is the number in the expected call strings.
    void connectAndCapture()
    {
        // The instance has to be chosen before AE_OPEN: it starts as 255, with none selected.
        mod.device.SetDeviceInstance(0);
        mod.machine.HandleAppEvent(AE_OPEN);
        frm().mnuDbgCapture->trigger();
        // With the timer stopped no tick can slip library calls into the log while a test runs the
        // event loop. A test that needs a poll calls PollTimerTick() itself.
        frm().tmrMain->stop();
        fake.clearLog();
    }
    QString calls() const { return QString::fromStdString(fake.calls()); }

    // The order of these members matters: work is built on fake, mod refers into work and shell
    // uses work. They are destroyed in reverse, so the shell goes while its session and the
    // library still exist.
    FakeVantorix fake;
    Workbench work{fake};
    Session &mod = work.session;
    Shell shell{work};
    int ends = 0;
};
} // namespace

// Qt Test runs these slots in the order declared; one ending in _data fills the table for the test
// it is named after. Board and session state is new with each Program, but signal dispositions and
// top-level widgets belong to the whole process, so a test that changes them has to put them back.
class TestShell : public QObject {
    Q_OBJECT
private slots:
    void startUpLook();
    void commandLineText_data();
    void commandLineText();
    void emptyCommandLineShowsSplash();
    void recordingsOnTheCommandLineOpenInWindows();
    void splashTicksCallNoLibrary();
    void shutdown_data();
    void shutdown();
    void exitInDisconnectedState();
    void newWindowHasASessionOfItsOwn();
    void boardElsewhereHasAWindowOfItsOwn();
    void exitInSuspend();
    void signalsShutDown_data();
    void signalsShutDown();
    void signalInheritedAsIgnoredStaysIgnored();
};

void TestShell::startUpLook()
{
    // A name on the command line keeps the splash away, so Main returns with the window freshly
    // loaded.
    Program p(QStringLiteral("Vantorix"));
    frmMain &w = p.frm();
    QCOMPARE(w.windowTitle(), QStringLiteral("Glintwatch - no device"));
    for (QLabel *indicator : {w.lblDevStatus, w.lblDbgCaptureStatus, w.lblLogStatus})
        QCOMPARE(Indicator::colour(indicator), Indicator::Red);
    QCOMPARE(w.lblStatusMsg->text(), QStringLiteral("Idle"));
    QCOMPARE(w.lblEvents->text(), QStringLiteral("0"));
    QVERIFY(!w.mnuCloseDevice->isEnabled());
    QVERIFY(!w.mnuDbgCapture->isEnabled());
    QVERIFY(!w.mnuDbgCapture->isChecked());
    QVERIFY(!w.cbDbgCapture->isEnabled());
    QVERIFY(w.mnuDebugMax8->isChecked());
    for (QAction *other : {w.mnuDebugMax16, w.mnuDebugMax32, w.mnuDebugMax64, w.mnuDebugMaxMax})
        QVERIFY(!other->isChecked());
    // Not resizable; minimize but no maximize.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QVERIFY(w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.centralWidget()->size(), QSize(568, 409));
    // The poll timer runs from load, precisely, at 10 ms.
    QVERIFY(w.tmrMain->isActive());
    QCOMPARE(w.tmrMain->interval(), 10);
    QCOMPARE(w.tmrMain->timerType(), Qt::PreciseTimer);
    QCOMPARE(p.mod.machine.bAppState, std::uint8_t(AS_IDLE));
    QCOMPARE(p.mod.device.bDevInstance, std::uint8_t(255));
    QCOMPARE(p.mod.device.lDevHandle, -1);
    // An empty log shows that loading the window reached the library not once.
    QCOMPARE(p.calls(), QString());
}

// The program name is dropped and the other arguments are joined with one blank: "My" and "Board"
// give "My Board". Quotes and blanks inside an argument stay as they are, and nothing is taken as
// an option.
void TestShell::commandLineText_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringList{"glintwatch"} << "";
    QTest::newRow("one word") << QStringList{"glintwatch", "MyBoard"} << "MyBoard";
    QTest::newRow("two words") << QStringList{"glintwatch", "My", "Board"} << "My Board";
    QTest::newRow("quoted name kept") << QStringList{"glintwatch", "\"My Board\""} << "\"My Board\"";
    QTest::newRow("blanks inside an argument") << QStringList{"glintwatch", " lead  trail "} << " lead  trail ";
    QTest::newRow("looks like an option") << QStringList{"glintwatch", "-style", "x"} << "-style x";
}

void TestShell::commandLineText()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, text);
    // The leading :: is needed: inside the class the plain name finds the test slot, not the
    // function under test.
    QCOMPARE(::commandLineText(arguments), text);
    // Empty text would bring up the modal splash, which nothing here closes;
    // emptyCommandLineShowsSplash() covers that case.
    if (text.isEmpty())
        return;
    // A name on the command line becomes the device name, with no splash.
    bool splashShown = false;
    // The timer fires in whichever event loop runs first: the splash's own if one were shown, else
    // the processEvents() below. Either way the answer is in before it is checked.
    QTimer::singleShot(0, [&] { splashShown = qobject_cast<frmSplash *>(QApplication::activeModalWidget()) != nullptr; });
    Program p(text);
    QCoreApplication::processEvents();
    QCOMPARE(QString::fromStdString(p.mod.device.sDevSymName), text);
    QVERIFY(!splashShown);
}

void TestShell::emptyCommandLineShowsSplash()
{
    bool splashShown = false;
    // Queued before Program is built, because the constructor is held up while the splash is open.
    // Closing the splash lets Main go on.
    QTimer::singleShot(0, [&] {
        auto *splash = qobject_cast<frmSplash *>(QApplication::activeModalWidget());
        splashShown = splash != nullptr;
        if (splash)
            splash->close();
    });
    Program p{QString()};
    QVERIFY(splashShown);
    QCOMPARE(p.mod.device.sDevSymName, std::string("Vantorix"));
    QCOMPARE(p.frm().lblStatusMsg->text(), QStringLiteral("Idle"));
}

void TestShell::recordingsOnTheCommandLineOpenInWindows()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("night.gwrec"));
    {
        RecordingWriter writer;
        std::string error;
        QVERIFY2(writer.openFile(recording.toStdString(), &error), error.c_str());
        writer.beginSession(RecordingSession{});
        // Six bytes: five letters and the newline, without the string's terminator.
        writer.writeRead(0, {reinterpret_cast<const std::uint8_t *>("hello\n"), 6});
        QVERIFY(writer.close());
    }
    // The same extension over other content, to show that the content decides and not the name.
    const QString notes = dir.filePath(QStringLiteral("notes.gwrec"));
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a recording at all\n");
    }
    // Every argument a recording, or the command line is the device name.
    const QString program = QStringLiteral("glintwatch");
    QCOMPARE(recordingArguments({program, recording}), QStringList{recording});
    // A recording named twice is returned twice.
    QCOMPARE(recordingArguments({program, recording, recording}), (QStringList{recording, recording}));
    // One argument that is no recording empties the whole list, even with a good one beside it.
    QCOMPARE(recordingArguments({program, recording, notes}), QStringList{});
    QCOMPARE(recordingArguments({program, notes}), QStringList{});
    QCOMPARE(recordingArguments({program, dir.path()}), QStringList{});
    QCOMPARE(recordingArguments({program, dir.filePath(QStringLiteral("missing.gwrec"))}), QStringList{});
    // No arguments at all also gives an empty list, so a plain start is not taken for a request to
    // open recordings.
    QCOMPARE(recordingArguments({program}), QStringList{});

    bool modalShown = false;
    QTimer::singleShot(0, [&] { modalShown = QApplication::activeModalWidget() != nullptr; });
    // The empty text alone would show the splash; the recording given with it has to prevent that.
    Program p(QString(), {recording});
    QCoreApplication::processEvents();
    QVERIFY(!modalShown);
    QCOMPARE(p.mod.device.sDevSymName, std::string("Vantorix"));
    QCOMPARE(p.frm().lblStatusMsg->text(), QStringLiteral("Idle"));
    frmRecording *window = nullptr;
    // Looked up among the application's top-level widgets, where hidden windows are listed too,
    // hence the test for visibility.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *r = qobject_cast<frmRecording *>(w); r && r->isVisible())
            window = r;
    QVERIFY(window != nullptr);
    QCOMPARE(window->windowTitle(), QStringLiteral("Glintwatch - Recording night.gwrec"));
    // Deleted here so that the recording window does not outlive the test.
    delete window;
}

void TestShell::splashTicksCallNoLibrary()
{
    // While the start-up splash is shown the poll timer ticks, with no instance selected.
    int ticks = 0;
    QTimer::singleShot(0, [&] {
        QWidget *splash = QApplication::activeModalWidget();
        QVERIFY(splash != nullptr);
        // The constructor of p has not returned yet, so the main window is reached as the splash's
        // parent.
        auto *main = qobject_cast<frmMain *>(splash->parentWidget());
        QVERIFY(main != nullptr);
        // With splash as the context object the connection ends when the splash is destroyed, so
        // later ticks are not counted.
        connect(main->tmrMain, &QTimer::timeout, splash, [&] { ++ticks; });
        // At 10 ms a tick, 20 ticks take about 200 ms. The wait runs an event loop of its own
        // inside the splash's, which keeps the poll timer going.
        QTRY_VERIFY(ticks >= 20);
        splash->close();
    });
    Program p{QString()};
    // Checked again out here because a failed check in the lambda returns from the lambda alone.
    QVERIFY(ticks >= 20);
    QCOMPARE(p.calls(), QString());
}

void TestShell::shutdown_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("calls");
    // Read "prop 100 10 0" as handle, property, value: property 10 set to 0 switches capture off.
    // It has to come before the close, while the handle is still good.
    QTest::newRow("exit while capturing") << false << true << "detect 100; prop 100 10 0; close 100";
    QTest::newRow("close box while capturing") << true << true << "detect 100; prop 100 10 0; close 100";
    QTest::newRow("exit without a device") << false << false << "";
    QTest::newRow("close box without a device") << true << false << "";
}

void TestShell::shutdown()
{
    QFETCH(bool, closeBox);
    QFETCH(bool, connected);
    QFETCH(QString, calls);
    Program p(QStringLiteral("Vantorix"));
    if (connected)
        p.connectAndCapture();

    if (closeBox)
        p.frm().close();
    else
        p.frm().mnuExit->trigger();

    // Exactly one end: closing the window as part of an exit must not ask for a second.
    QCOMPARE(p.ends, 1);
    QCOMPARE(p.calls(), calls);
    QVERIFY(!p.frm().isVisible());
    QCOMPARE(p.fake.openHandles, 0);
}

void TestShell::newWindowHasASessionOfItsOwn()
{
    Program p(QStringLiteral("Vantorix"));
    p.connectAndCapture();
    p.frm().mnuNewWindow->trigger();
    // The count leaves out the first window, so one new window gives 1 and otherWindow(0) is that
    // window.
    QCOMPARE(p.shell.otherWindowCount(), std::size_t{1});
    frmMain *second = p.shell.otherWindow(0);
    QVERIFY(second->isVisible());
    QVERIFY(&second->session() != &p.mod);
    QCOMPARE(second->session().state(), std::uint8_t(AS_IDLE));
    QCOMPARE(second->lblStatusMsg->text(), QStringLiteral("Idle"));
    // A window of its own, for the device name the program was started with.
    Program named(QStringLiteral("Lab"));
    // This Program has a fake of its own, so nothing it does shows up in the log of p.
    named.frm().mnuNewWindow->trigger();
    QCOMPARE(named.shell.otherWindow(0)->session().symbolicName(), std::string("Lab"));
    QVERIFY(p.mod.captureOn());

    // The first window closed: its board goes as at the end, the program
    // goes on in the other.
    p.frm().close();
    // Still 0, because the second window is open; the board of the first is closed all the same.
    QCOMPARE(p.ends, 0);
    QCOMPARE(p.calls(), QStringLiteral("detect 100; prop 100 10 0; close 100"));
    QCOMPARE(p.fake.openHandles, 0);
    QVERIFY(second->isVisible());
    // The last window closed: the program ends.
    second->close();
    QCOMPARE(p.ends, 1);
    QCOMPARE(p.shell.otherWindowCount(), std::size_t{0});

    // File, Exit in any window ends the program with every window's board.
    Program q(QStringLiteral("Vantorix"));
    q.frm().mnuNewWindow->trigger();
    q.shell.otherWindow(0)->mnuExit->trigger();
    QCOMPARE(q.ends, 1);
}

// A board elsewhere: a command's output is the window's board. Its lines
// and state show as a board's here; capture, the maximum data and the
// device menu are the far side's; when the command ends the window says so,
// shows the board as unplugged, and runs it again. Nothing reaches the
// library.
void TestShell::boardElsewhereHasAWindowOfItsOwn()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("far.gwrec"));
    {
        RecordingWriter writer;
        std::string error;
        QVERIFY2(writer.openFile(path.toStdString(), &error), error.c_str());
        RecordingSession header;
        header.deviceName = "Vantorix";
        header.serial = "VT012345";
        writer.beginSession(header);
        // The result is optional, so it is checked before the event below takes its kind and
        // argument.
        const auto opened = recordedStateChange(AS_IDLE, AS_ACTIVE_CONN);
        QVERIFY(opened.has_value());
        writer.writeEvent({0, opened->kind, opened->argument, "Vantorix0"});
        writer.writeEvent({0, RecordEvent::CaptureOn, 4, {}});
        // Thirteen bytes: "far line" and its newline make nine, "half" four. The second line is
        // left without an end.
        writer.writeRead(1000, {reinterpret_cast<const std::uint8_t *>("far line\nhalf"), 13});
        QVERIFY(writer.close());
    }
    Program p(QStringLiteral("Vantorix"));
    // cat stands in for the far side: it writes the recording to its output and exits with status
    // 0, so one command gives both the stream and its end.
    frmMain *far = p.shell.newBoardElsewhere(commandLink({"cat", path.toStdString()}), QStringLiteral("cat far"));
    QCOMPARE(p.shell.otherWindowCount(), std::size_t{1});
    // Fetches the text anew at each call, so the waiting checks below see what has arrived since.
    const auto text = [far] { return QString::fromStdString(far->session().debugWindow.text()); };
    QTRY_VERIFY2(text().contains(QStringLiteral("far line")), qPrintable(text()));
    QVERIFY(far->windowTitle().endsWith(QStringLiteral(" - cat far")));
    // No events are handled from here to the next waiting check, so the command's end cannot
    // change the window in between.
    QVERIFY(far->session().captureOn());
    QVERIFY(far->mnuDbgCapture->isChecked());
    for (QAction *item : {far->mnuDbgCapture, far->mnuCloseDevice, far->mnuOpenDevice, far->mnuDebugMax8,
                          far->mnuDebugMaxMax})
        QVERIFY(!item->isEnabled());
    QVERIFY(!far->cbDbgCapture->isEnabled());

    QTRY_VERIFY2(text().contains(QStringLiteral("the remote command ended (exit status 0); running it again in")),
                 qPrintable(text()));
    QCOMPARE(far->session().state(), std::uint8_t(AS_ACTIVE_DISCON));
    // The far board's state shows as a board's here does.
    QCOMPARE(Indicator::colour(far->lblDevStatus), Indicator::LightYellow);
    QCOMPARE(far->windowTitle(), QStringLiteral("Glintwatch - Vantorix0 - disconnected - cat far"));
    QVERIFY(!far->cbDbgCapture->isEnabled());
    // Started again after its wait: the same stream, once more.
    QTRY_COMPARE_WITH_TIMEOUT(text().count(QStringLiteral("far line")), 2, 3000);

    far->close();
    QCOMPARE(p.shell.otherWindowCount(), std::size_t{0});
    QCOMPARE(p.ends, 0);
    QCOMPARE(p.calls(), QString());
}

void TestShell::exitInDisconnectedState()
{
    Program p(QStringLiteral("Vantorix"));
    p.connectAndCapture();
    p.fake.present = false;
    // One tick by hand, since the timer is stopped: it finds the board gone and moves the session
    // to AS_ACTIVE_DISCON. Its own library calls are then cleared from the log.
    p.mod.poll.PollTimerTick();
    QCOMPARE(p.mod.machine.bAppState, std::uint8_t(AS_ACTIVE_DISCON));
    p.fake.clearLog();

    p.frm().mnuExit->trigger();
    // One more open attempt by the capture-off send; no close call.
    QCOMPARE(p.calls(), QStringLiteral("open Vantorix 0"));
    // The board is still absent, so the open yields no handle to close, and the program must end
    // regardless.
    QCOMPARE(p.ends, 1);
}

void TestShell::exitInSuspend()
{
    // The fake counts its handles up from 100. This open takes 100, so 101 and 102 in the expected
    // string are the two opens made by the exit itself.
    Program p(QStringLiteral("Vantorix"));
    p.connectAndCapture();
    p.mod.machine.HandleAppEvent(AE_SUSPEND);
    p.fake.clearLog();

    p.frm().mnuExit->trigger();
    // The capture-off send opens the instance to reach it; the close event in
    // suspend reopens it; the nested run then finds it connected, switches
    // capture off and closes it.
    QCOMPARE(p.calls(), QStringLiteral("open Vantorix 0; prop 101 10 0; close 101; open Vantorix 0; "
                                       "detect 102; prop 102 10 0; close 102"));
    // One end, although the close ran a second time inside the first.
    QCOMPARE(p.ends, 1);
    QCOMPARE(p.fake.openHandles, 0);
}

void TestShell::signalsShutDown_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestShell::signalsShutDown()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.log"));
    Program p(QStringLiteral("Vantorix"));
    p.connectAndCapture();
    QVERIFY(p.frm().StartLog(path));
    // A line on its way: the end hands it on as the last line.
    firmwareSays(p.mod.decoder, "last words");
    // Reads the file afresh each time, so it shows what has been written out and not what the log
    // still holds back. A file that cannot be opened reads as empty.
    const auto logText = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Held back for the next flush.
    QVERIFY(!logText().contains(QStringLiteral("last words")));

    // Has to exist before the signal is raised: by default each of the three signals would kill
    // the test process. The comparison below also fixes the order of the watched signals.
    ProcessEnd ending(p.shell);
    QVERIFY(ending.signalBridge().watched() == (std::vector<int>{SIGTERM, SIGHUP, SIGINT}));
    std::raise(signalNumber);
    // Waits with the event loop running, since the shutdown need not have happened when raise()
    // returns.
    QTRY_COMPARE(p.ends, 1);
    // Capture off, then close, as File, Exit; the log has everything, the close last.
    QCOMPARE(p.calls(), QStringLiteral("detect 100; prop 100 10 0; close 100"));
    QCOMPARE(p.fake.openHandles, 0);
    QVERIFY(!p.work.log.isActive());
    // Skipping empty parts drops the piece after the last newline, so the three lines count as 3
    // and not 4.
    const QStringList lines = logText().split(u'\n', Qt::SkipEmptyParts);
    // Begun while the board was open and capturing: the log starts with its state.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].contains(QStringLiteral(" *** Vantorix0 open since ")), qPrintable(lines[0]));
    QVERIFY2(lines[0].endsWith(QStringLiteral(", capturing")), qPrintable(lines[0]));
    QVERIFY(lines[1].endsWith(QStringLiteral(" last words")));
    QVERIFY(lines[2].endsWith(QStringLiteral(" *** Vantorix0 closed")));
}

void TestShell::signalInheritedAsIgnoredStaysIgnored()
{
    struct sigaction before {}, hupBefore {}, ignore {};
    // A null new action changes nothing and only reads the present one, kept for the comparison at
    // the end.
    sigaction(SIGTERM, nullptr, &before);
    // As nohup starts a program: SIGHUP ignored.
    ignore.sa_handler = SIG_IGN;
    // Set before ProcessEnd is built, which has to find the signal already ignored. The old action
    // is kept in hupBefore.
    sigaction(SIGHUP, &ignore, &hupBefore);
    {
        Program p(QStringLiteral("Vantorix"));
        ProcessEnd ending(p.shell);
        QVERIFY(ending.signalBridge().watched() == (std::vector<int>{SIGTERM, SIGINT}));
        std::raise(SIGHUP);
        // That nothing happens cannot be waited for, so the event loop gets 50 ms in which a
        // wrongly watched SIGHUP would end the program.
        QTest::qWait(50);
        QCOMPARE(p.ends, 0);
        QVERIFY(p.frm().isVisible());
    }
    // Gone, the bridge leaves every signal as it found it.
    struct sigaction hup {}, term {};
    // Read only after the block has destroyed the bridge, so these are the actions it left behind.
    sigaction(SIGHUP, nullptr, &hup);
    sigaction(SIGTERM, nullptr, &term);
    QVERIFY(hup.sa_handler == SIG_IGN);
    QVERIFY(term.sa_handler == before.sa_handler);
    // Puts back the SIGHUP action the test process had before, since the change would otherwise
    // outlast this test.
    sigaction(SIGHUP, &hupBefore, nullptr);
}

// Supplies main() and the application object. The moc output is included below it because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestShell)
#include "tst_shell.moc"
