// The history window, the log's menu items and indicator, on the real main window.
#include "FirmwareText.h"
#include "MainFixture.h"
#include "app/Shell.h"
#include "forms/HistoryModel.h"
#include "forms/Indicator.h"
#include "forms/frmHistory.h"
#include "forms/HistoryWidgets.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Separators carry no text of their own, so they are written as "-". One list comparison then
// checks the items, their order and their grouping.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// A file that cannot be opened gives a null string, which reads like an empty one. The waiting
// checks can therefore poll a file that does not exist yet or has nothing in it.
QString readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The search goes by object name through all descendants of the owner, shown or hidden. The size
// of the list is thus the number of log messages that still exist, not of those in sight.
QList<QMessageBox *> messageBoxes(const QWidget &owner)
{
    return owner.findChildren<QMessageBox *>(QStringLiteral("msgLog"));
}

// The text goes through the decoder, with a line end after each number, so one call adds exactly
// `count` entries: 3 with "more" gives more0, more1 and more2. An open history window is not
// refreshed here; callers wait for its timer or call refresh() themselves.
void writeLines(MainFixture &f, int count, const QString &prefix = QStringLiteral("line"))
{
    for (int i = 0; i < count; ++i)
        firmwareSays(f.mod.decoder, (prefix + QString::number(i)).toStdString() + "\n");
}

// The row is the model's, so under a filter it counts only the lines that passed.
QString lineAt(const frmHistory &window, int row)
{
    return window.model()->index(row, HistoryModel::LineColumn).data().toString();
}

bool atBottom(const frmHistory &window)
{
    // A table whose rows all fit has value and maximum both 0, which would pass as "at the bottom"
    // without any scrolling. Asking for a maximum above 0 makes callers write more lines than the
    // window shows.
    const QScrollBar *bar = window.tblHistory->verticalScrollBar();
    return bar->maximum() > 0 && bar->value() == bar->maximum();
}

// The first row the table shows.
int topRow(const frmHistory &window)
{
    // rowAt takes a y position in the viewport, so 0 finds the row at the top edge even when it is
    // partly cut off. It gives -1 when no row lies there.
    return window.tblHistory->rowAt(0);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. Each test builds its own
// fixture or History, so none relies on lines, logs or windows left by an earlier one. Most drive
// the real main window through its menu actions and then look at widgets, model rows and files;
// two put frmHistory directly on a History of their own to control its size and content.
class TestHistoryWindow : public QObject {
    Q_OBJECT

private slots:
    void menus();
    void logIndicatorAndFile();
    void logThatCannotStartSaysWhy();
    void logBegunWhileABoardIsOpenStartsWithItsState();
    void writeErrorMidRunStopsTheLogWhileCaptureGoesOn();
    void exitFlushesTheLog();
    void historyHoldsEverythingSinceStartUp();
    void followsPausesAndReturns();
    void linesOnScreenStayWhileTheOldestGo();
    void findFilterCopyAndSave();
    void jumpsKeepTheTimesInSightAndStartAtTheHighlightedRow();
    void headersAndFilterBoxFitTheirText();
    void filterOfALongHistoryRunsBetweenTicksAndAKeystrokeDropsIt();
    void reopensWhereItWas();
};

// Compares the complete menu texts, so an item added, renamed or moved has to be entered here as
// well. The "&" stands before the access key and is part of the text compared.
void TestHistoryWindow::menus()
{
    MainFixture f;
    QMenuBar *bar = f.frm.menuBar();
    QStringList titles;
    for (const QAction *action : bar->actions())
        titles << action->text();
    QCOMPARE(titles, (QStringList{"&File", "&Options", "&View", "&Help"}));
    QCOMPARE(menuTexts(f.frm.mnuFile),
             (QStringList{"&Open Device", "&Close Device", "-", "Start &Log...", "S&top Log", "-", "Open &Recording...",
                          "New &Window", "Watch Remote &Board...", "-", "E&xit"}));
    // Counting from 0 with separators included: Open 0, Close 1, separator 2, Start Log 3, Stop
    // Log 4, so sep1 is at 5.
    QCOMPARE(f.frm.mnuFile->actions().at(5), f.frm.sep1);
    QCOMPARE(menuTexts(f.frm.mnuOptions), (QStringList{"Enable Debug &Capture", "Set Maximum Debug Data", "-",
                                                       "&Token Table...", "&Highlight Rules..."}));
    QCOMPARE(menuTexts(f.frm.mnuView), (QStringList{"&History...", "&Plot..."}));
    QCOMPARE(menuTexts(f.frm.mnuHelp), (QStringList{"&About"}));
    // No item has a shortcut key; access keys are unique within each menu.
    for (const QMenu *menu : {f.frm.mnuFile, f.frm.mnuOptions, f.frm.mnuView, f.frm.mnuHelp}) {
        // A fresh set per menu, since the same letter may serve in two different menus.
        QSet<QChar> keys;
        for (const QAction *action : menu->actions()) {
            QVERIFY(action->shortcut().isEmpty());
            const qsizetype amp = action->text().indexOf(u'&');
            // Separators and items without "&" give -1 and are passed over.
            if (amp >= 0) {
                // Access keys ignore case, so letters are lowered before the comparison: "Start
                // &Log..." takes l and "S&top Log" takes t.
                const QChar key = action->text().at(amp + 1).toLower();
                QVERIFY2(!keys.contains(key), qPrintable(action->text()));
                keys.insert(key);
            }
        }
    }
    // Start and Stop are enabled in turn, never together; with no log running only Start is
    // available.
    QVERIFY(f.frm.mnuStartLog->isEnabled());
    QVERIFY(!f.frm.mnuStopLog->isEnabled());
    QVERIFY(f.frm.mnuHistory->isEnabled());
}

// Takes the log from off to on and off again. At each stage the indicator's colour and tooltip,
// the two menu items and the flush timer must agree with one another.
void TestHistoryWindow::logIndicatorAndFile()
{
    MainFixture f;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.log"));
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    QCOMPARE(f.frm.lblLogStatus->toolTip(), QStringLiteral("Debug logging status indicator"));
    // The flush timer runs only while there is a log to flush; it is checked again after the stop.
    QVERIFY(!f.frm.tmrLogFlush->isActive());

    QVERIFY(f.frm.StartLog(path));
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Green);
    QVERIFY(f.frm.lblLogStatus->toolTip().contains(path));
    QCOMPARE(f.frm.lblLogStatus->text(), QStringLiteral("Log"));
    QVERIFY(!f.frm.mnuStartLog->isEnabled());
    QVERIFY(f.frm.mnuStopLog->isEnabled());

    // The firmware line comes before the connection, which fixes the order in the file. Waiting
    // below for the later entry, "opened", then means that the earlier one has been written too.
    firmwareSays(f.mod.decoder, "VR_SetTest: 1\n");
    f.connect();
    // The flush timer writes within the second, with nothing else happening.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path).contains(QStringLiteral("*** Vantorix0 opened")), 1500);
    const QStringList lines = readAll(path).split(u'\n', Qt::SkipEmptyParts);
    // Two lines and no more: no board was open when the log began, so it has no state line at its
    // head.
    QCOMPARE(lines.size(), 2);
    // Date, time to the millisecond and a numeric offset from UTC, then one space before the text,
    // as in 2001-02-03T04:05:06.789+01:00. An offset written as "Z" would not match.
    const QRegularExpression timestamp(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )"));
    for (const QString &line : lines)
        QVERIFY2(timestamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY(lines[0].endsWith(QStringLiteral(" VR_SetTest: 1")));

    // Stops through the menu item, so its connection to the log is tested along with the stop.
    f.frm.mnuStopLog->trigger();
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    QCOMPARE(f.frm.lblLogStatus->toolTip(), QStringLiteral("Debug logging status indicator"));
    QVERIFY(f.frm.mnuStartLog->isEnabled());
    QVERIFY(!f.frm.mnuStopLog->isEnabled());
    QVERIFY(!f.frm.tmrLogFlush->isActive());
    // A stop that the user asks for is no error and brings up no message.
    QVERIFY(messageBoxes(f.frm).isEmpty());
}

// The counterpart in the main window of the recorder's own test: StartLog has to hand the new log
// to the recorder for the state line to appear.
void TestHistoryWindow::logBegunWhileABoardIsOpenStartsWithItsState()
{
    MainFixture f;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("late.log"));
    // Connecting before the log starts is what the test depends on. The "opened" event is then
    // already past, and only the state line can tell a reader of the file that a board is open.
    f.connect();
    // Taken after the connection, so its event is already counted and any later growth would come
    // from the log.
    const std::uint64_t entries = f.work.history.endNumber();
    QVERIFY(f.frm.StartLog(path));
    QCOMPARE(f.frm.lblLogStatus->toolTip(), QStringLiteral("Logging to %1 (a text log)").arg(path));
    // Stopping writes out what is buffered, so the file can be read at once without waiting for
    // the flush timer.
    f.frm.StopLog();
    const QStringList lines = readAll(path).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(QStringLiteral(" *** Vantorix0 open since ")), qPrintable(lines[0]));
    // Capture was not switched on in this test, hence "not capturing".
    QVERIFY2(lines[0].endsWith(QStringLiteral(", not capturing")), qPrintable(lines[0]));
    // The line is the log's: the history holds no new event.
    QCOMPARE(f.work.history.endNumber(), entries);
}

void TestHistoryWindow::logThatCannotStartSaysWhy()
{
    MainFixture f;
    QTemporaryDir dir;
    // The parent folder does not exist and opening a file does not create it, so the start must
    // fail and return false.
    QVERIFY(!f.frm.StartLog(dir.filePath(QStringLiteral("no-such-folder/run.log"))));
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    QVERIFY(f.frm.mnuStartLog->isEnabled());
    // StartLog has already returned while its message box still exists, so the box does not hold
    // up the caller.
    const QList<QMessageBox *> boxes = messageBoxes(f.frm);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(boxes[0]->text().contains(QStringLiteral("could not be opened")));
    boxes[0]->close();
}

// The error has to arrive while the poll timer is running, to show that it ends the log alone:
// reading, history and the capture indicator go on as before.
void TestHistoryWindow::writeErrorMidRunStopsTheLogWhileCaptureGoesOn()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // A large stock of reads, each a complete line, so that lines are still arriving during the
    // waits further down.
    for (int i = 0; i < 2000; ++i)
        f.fake.reads.push_back("I2C write 0x50 ok " + std::to_string(i) + "\n");
    // Every write to /dev/full fails: disk full.
    QVERIFY(f.frm.StartLog(QStringLiteral("/dev/full")));
    // Opening /dev/full succeeds, which is why StartLog returned true. The failure shows only once
    // text is really written, so the test starts polling and waits for the message.
    f.frm.tmrMain->start();

    QTRY_COMPARE(messageBoxes(f.frm).size(), 1);
    QMessageBox *box = messageBoxes(f.frm).constFirst();
    // The last part is the system's own text for a full device; the whole message is compared,
    // path included.
    QCOMPARE(box->text(), QStringLiteral("Logging stopped: the log file /dev/full could not be written: "
                                         "No space left on device."));
    QVERIFY(box->isVisible());
    // By the time the message is up, the log is already inactive and the indicator and menu are
    // back to their state without a log.
    QVERIFY(!f.work.log.isActive());
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    QCOMPARE(f.frm.lblLogStatus->toolTip(), QStringLiteral("Debug logging status indicator"));
    QVERIFY(f.frm.mnuStartLog->isEnabled());

    // With the message on screen the poll timer ticks on and the lines keep coming.
    const int reads = f.fake.count("read");
    const std::size_t lines = f.work.history.size();
    QTRY_VERIFY(f.fake.count("read") > reads + 20);
    QVERIFY(f.work.history.size() > lines);
    // Capture has an indicator of its own, which stays green although the log's has turned red.
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
    // One message, however long it goes on.
    QTest::qWait(600);
    QCOMPARE(messageBoxes(f.frm).size(), 1);
    box->close();
    f.frm.tmrMain->stop();
}

// Runs Shell::Main itself and ends through the Exit item, because the order of the shutdown is the
// point: the device is closed, that event reaches the log, the log is closed, and only then does
// the program end.
void TestHistoryWindow::exitFlushesTheLog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("exit.log"));
    FakeVantorix fake;
    Workbench work{fake};
    Session &mod = work.session;
    Shell shell{work};
    int ends = 0;
    // Replaces the real end of the process, so the test survives it and can look at the log at
    // that very moment. It is set before Main runs.
    shell.endProgram = [&] {
        // Counted before the checks: a failing QVERIFY leaves only this lambda, and the count
        // below still shows that the end was reached.
        ++ends;
        // The process ends here; whatever the log had is in its file by now.
        QVERIFY(!work.log.isActive());
        QVERIFY(readAll(path).contains(QStringLiteral(" last words")));
    };
    shell.Main(QStringLiteral("Vantorix"));
    frmMain &frm = *shell.mainWindow();
    mod.device.SetDeviceInstance(0);
    mod.machine.HandleAppEvent(AE_OPEN);
    QVERIFY(frm.StartLog(path));
    firmwareSays(mod.decoder, "last words\n");
    // The text is still in the log's buffer. Without this check the test could not tell a flush at
    // exit from a line that was written straight away.
    QVERIFY(!readAll(path).contains(QStringLiteral("last words")));
    frm.mnuExit->trigger();
    // The end is reached once, not again by a second path through the shutdown.
    QCOMPARE(ends, 1);
    // The close of the shutdown is the log's last line.
    QVERIFY(readAll(path).trimmed().endsWith(QStringLiteral(" *** Vantorix0 closed")));
}

// The history belongs to the workbench and not to its window, so a window first opened late still
// shows the lines from before.
void TestHistoryWindow::historyHoldsEverythingSinceStartUp()
{
    MainFixture f;
    writeLines(f, 40);
    f.connect();
    // Empties the debug area only; the 40 lines must still be in the history.
    f.mod.debugWindow.ClearDebugWindow();
    // The window is created at its first use, so there is none until the menu item is triggered.
    QVERIFY(f.frm.historyWindow() == nullptr);

    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(h != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(h));
    QVERIFY(!h->isModal());
    QVERIFY(h->isWindow());
    // 40 lines and the "opened" event make 41 rows, with the event last in row 40.
    QCOMPARE(h->model()->rowCount(), 41);
    QCOMPARE(lineAt(*h, 0), QStringLiteral("line0"));
    QCOMPARE(lineAt(*h, 40), QStringLiteral("*** Vantorix0 opened"));
    // The event stands out; the time column shows the time of day.
    const QModelIndex event = h->model()->index(40, HistoryModel::LineColumn);
    QVERIFY(event.data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(event.data(Qt::BackgroundRole).isValid());
    // Ordinary lines return no font at all and leave the choice to the table; only events ask for
    // bold.
    QVERIFY(!h->model()->index(0, HistoryModel::LineColumn).data(Qt::FontRole).isValid());
    // Unlike a line in the log file, the column has neither date nor offset.
    QVERIFY(QRegularExpression(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3}$)"))
                .match(h->model()->index(0, HistoryModel::TimeColumn).data().toString())
                .hasMatch());
    QCOMPARE(h->lblLineCount->text(), QStringLiteral("41 lines"));

    // The time column can be hidden.
    h->cbShowTime->setChecked(false);
    QVERIFY(h->tblHistory->isColumnHidden(HistoryModel::TimeColumn));
    h->cbShowTime->setChecked(true);
    QVERIFY(!h->tblHistory->isColumnHidden(HistoryModel::TimeColumn));
}

// Following and paused are the two states. Scrolling away from the end or selecting a line pauses;
// the button, followNewest() or scrolling to the end returns to following.
void TestHistoryWindow::followsPausesAndReturns()
{
    MainFixture f;
    // Enough lines to overflow the window, which atBottom() needs.
    writeLines(f, 300);
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    QVERIFY(atBottom(*h));
    // The button has nothing to do while the window follows, so it is disabled.
    QVERIFY(!h->cmdFollow->isEnabled());

    // New lines come in batches, and the window follows them.
    writeLines(f, 10, QStringLiteral("more"));
    // Waits for the window's own update. The later steps call refresh() instead, to see the result
    // at once.
    QTRY_COMPARE(h->model()->rowCount(), 310);
    QVERIFY(atBottom(*h));
    // The y of the viewport's last pixel gives the lowest row in sight; ten lines numbered from 0
    // end with more9.
    QCOMPARE(lineAt(*h, h->tblHistory->rowAt(h->tblHistory->viewport()->height() - 1)), QStringLiteral("more9"));

    // Scrolling up pauses: the lines stay where they are and are counted.
    QScrollBar *bar = h->tblHistory->verticalScrollBar();
    // triggerAction goes the way of a user's page-up, with the signals that belong to it.
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    QVERIFY(!h->view().isFollowing());
    // Noted after the scroll, as the position that the new lines must not disturb.
    const int top = topRow(*h);
    const QString topLine = lineAt(*h, top);
    writeLines(f, 7, QStringLiteral("paused"));
    h->refresh();
    QCOMPARE(h->model()->rowCount(), 317);
    // Nothing was dropped at the front, so the same line also keeps its row number. Both are
    // checked, the row and its text.
    QCOMPARE(topRow(*h), top);
    QCOMPARE(lineAt(*h, top), topLine);
    QVERIFY(h->cmdFollow->isEnabled());
    QVERIFY(h->cmdFollow->isVisible());
    QCOMPARE(h->cmdFollow->text(), QStringLiteral("Paused: 7 new lines - Follow"));

    // The control returns to following.
    QTest::mouseClick(h->cmdFollow, Qt::LeftButton);
    QVERIFY(h->view().isFollowing());
    QVERIFY(atBottom(*h));
    QVERIFY(!h->cmdFollow->isEnabled());
    writeLines(f, 3, QStringLiteral("again"));
    h->refresh();
    QVERIFY(atBottom(*h));

    // Selecting a line pauses too.
    QTest::mouseClick(h->tblHistory->viewport(), Qt::LeftButton, {}, QPoint(40, 5));
    QVERIFY(!h->view().isFollowing());
    QVERIFY(h->tblHistory->selectionModel()->hasSelection());
    writeLines(f, 1, QStringLiteral("one"));
    h->refresh();
    // The count starts anew with each pause: the 7 of the first one are gone, and a single line is
    // worded in the singular.
    QCOMPARE(h->cmdFollow->text(), QStringLiteral("Paused: 1 new line - Follow"));
    h->followNewest();
    // Scrolling back to the end follows again.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    // Going to the top pauses first, so that the step to the maximum has something to change.
    QVERIFY(!h->view().isFollowing());
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    QVERIFY(h->view().isFollowing());
}

// With a full history, row numbers shift as old entries go. The window must hold on to the line at
// its top and not to the row number.
void TestHistoryWindow::linesOnScreenStayWhileTheOldestGo()
{
    // Small enough to fill at once: from here on one entry goes for each that comes.
    History history(500);
    for (int i = 0; i < 500; ++i)
        history.append(RecordClock::now(), HistoryKind::Line, "old " + std::to_string(i));
    frmHistory h(history);
    h.open();
    QVERIFY(QTest::qWaitForWindowExposed(&h));
    // Two pages up pauses the window, yet stays clear of the oldest 100 lines, which are about to
    // go.
    h.tblHistory->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    h.tblHistory->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    const QString topLine = lineAt(h, topRow(h));
    // Drops old 0 to old 99. The row count stays at 500, and a line that was in row 350 is now in
    // row 250.
    for (int i = 0; i < 100; ++i)
        history.append(RecordClock::now(), HistoryKind::Line, "new " + std::to_string(i));
    h.refresh();
    QCOMPARE(h.model()->rowCount(), 500);
    QCOMPARE(lineAt(h, 0), QStringLiteral("old 100"));
    QCOMPARE(lineAt(h, topRow(h)), topLine);
    // Counts the lines that arrived, although the number of rows has not changed.
    QCOMPARE(h.cmdFollow->text(), QStringLiteral("Paused: 100 new lines - Follow"));
}

// The first five lines are the ones searched, in rows 0 to 4; the filler matches none of the
// patterns and makes 105 lines in all. Find, copy, filter and save run in one sequence, and later
// steps build on the selection and filter that earlier ones leave.
void TestHistoryWindow::findFilterCopyAndSave()
{
    MainFixture f;
    for (const char *line : {"I2C write 0x50 ok", "I2C read 0x50 NAK", "VR_SetTest: 12", "i2c reset", "I2C read ok"})
        firmwareSays(f.mod.decoder, std::string(line) + "\n");
    writeLines(f, 100, QStringLiteral("filler"));
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));

    // Ctrl+F opens the find bar; Enter finds the next match, which pauses.
    QVERIFY(!h->fraFind->isVisible());
    QTest::keyClick(h, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(h->fraFind->isVisible());
    QVERIFY(h->txtFind->hasFocus());
    // Case is ignored by default, so "i2c r" matches rows 1, 3 and 4: "I2C read 0x50 NAK", "i2c
    // reset" and "I2C read ok".
    QTest::keyClicks(h->txtFind, QStringLiteral("i2c r"));
    QTest::keyClick(h->txtFind, Qt::Key_Return);
    QCOMPARE(h->tblHistory->currentIndex().row(), 1);
    QVERIFY(!h->view().isFollowing());
    // The bar says which of the matches is selected.
    QCOMPARE(h->lblFindStatus->text(), QStringLiteral("1 of 3"));
    QVERIFY(h->findNext());
    QCOMPARE(h->tblHistory->currentIndex().row(), 3);
    QCOMPARE(h->lblFindStatus->text(), QStringLiteral("2 of 3"));
    // An argument of true searches backwards: from row 3 to row 1, then round the start to row 4.
    // The forward search after it wraps from 4 to 1.
    QVERIFY(h->findNext(true));
    QCOMPARE(h->tblHistory->currentIndex().row(), 1);
    QVERIFY(h->findNext(true));
    QCOMPARE(h->tblHistory->currentIndex().row(), 4);
    QCOMPARE(h->lblFindStatus->text(), QStringLiteral("3 of 3"));
    QVERIFY(h->findNext());
    QCOMPARE(h->tblHistory->currentIndex().row(), 1);
    // With case respected only "i2c reset" in row 3 is left, so the count becomes 1 of 1.
    h->cbFindCase->setChecked(true);
    QVERIFY(h->findNext());
    QCOMPARE(h->tblHistory->currentIndex().row(), 3);
    QCOMPARE(h->lblFindStatus->text(), QStringLiteral("1 of 1"));
    h->txtFind->setText(QStringLiteral("absent"));
    QVERIFY(!h->findNext());
    QCOMPARE(h->lblFindStatus->text(), QStringLiteral("Not found"));
    // A regular expression, and one that RE2 refuses, marked beside the box.
    h->cbFindRegex->setChecked(true);
    h->txtFind->setText(QStringLiteral("read.*NAK$"));
    QVERIFY(h->findNext());
    QCOMPARE(h->tblHistory->currentIndex().row(), 1);
    h->txtFind->setText(QStringLiteral("(bad"));
    QVERIFY(!h->findNext());
    QVERIFY(h->lblFindError->isVisibleTo(h));
    QVERIFY(h->lblFindError->toolTip().endsWith(QStringLiteral("missing ): (bad")));
    // A refused pattern leaves the selection where the last good search put it.
    QCOMPARE(h->tblHistory->currentIndex().row(), 1);
    h->txtFind->setText(QStringLiteral("ok"));
    QVERIFY(h->findNext());
    QVERIFY(!h->lblFindError->isVisibleTo(h));
    QTest::keyClick(h->txtFind, Qt::Key_Escape);
    QVERIFY(!h->fraFind->isVisible());

    // Copy: the selected lines, with their times while the column shows.
    h->tblHistory->selectionModel()->select(
        QItemSelection(h->model()->index(1, 0), h->model()->index(2, 1)), QItemSelectionModel::ClearAndSelect);
    h->tblHistory->setFocus();
    QTest::keyClick(h->tblHistory, Qt::Key_C, Qt::ControlModifier);
    QStringList copied = QApplication::clipboard()->text().split(u'\n');
    // The selection covers two columns in each of two rows, but the copy has one text line per
    // row.
    QCOMPARE(copied.size(), 2);
    QVERIFY(copied[0].endsWith(QStringLiteral(" I2C read 0x50 NAK")));
    QVERIFY(copied[1].endsWith(QStringLiteral(" VR_SetTest: 12")));
    h->cbShowTime->setChecked(false);
    QTest::mouseClick(h->cmdCopy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("I2C read 0x50 NAK\nVR_SetTest: 12"));

    // The filter: plain text, then a regular expression; a bad one is marked.
    QVERIFY(!h->mnuSaveFiltered->isEnabled());
    // Matches rows 0, 1, 3 and 4. The setText alone is enough, but takes effect after a pause,
    // hence the wait.
    h->txtFilter->setText(QStringLiteral("i2c"));
    QTRY_COMPARE(h->model()->rowCount(), 4);
    QCOMPARE(h->lblLineCount->text(), QStringLiteral("4 of 105 lines"));
    QVERIFY(h->mnuSaveFiltered->isEnabled());
    h->cbFilterRegex->setChecked(true);
    h->txtFilter->setText(QStringLiteral("read.*(ok|nak)$"));
    // Return applies the filter without the pause, so the result is checked directly. Rows 1 and 4
    // match, and "nak" finds "NAK" because the filter ignores case.
    QTest::keyClick(h->txtFilter, Qt::Key_Return);
    QCOMPARE(h->model()->rowCount(), 2);
    QCOMPARE(lineAt(*h, 0), QStringLiteral("I2C read 0x50 NAK"));
    h->txtFilter->setText(QStringLiteral("(unclosed"));
    QTest::keyClick(h->txtFilter, Qt::Key_Return);
    // The two rows of the last valid filter stay; a bad pattern neither empties the table nor
    // shows everything.
    QCOMPARE(h->model()->rowCount(), 2);
    QVERIFY(h->txtFilter->toolTip().startsWith(QStringLiteral("Not a valid regular expression")));
    QVERIFY(h->lblFilterError->isVisibleTo(h));
    QVERIFY(h->lblFilterError->toolTip().endsWith(QStringLiteral("missing ): (unclosed")));
    h->txtFilter->setText(QStringLiteral("ok$"));
    QTest::keyClick(h->txtFilter, Qt::Key_Return);
    QCOMPARE(h->model()->rowCount(), 2);
    QVERIFY(h->txtFilter->toolTip().isEmpty());
    QVERIFY(!h->lblFilterError->isVisibleTo(h));
    // New lines pass the same filter.
    firmwareSays(f.mod.decoder, "I2C write 0x51 ok\n");
    // Ends in "failed", so `ok$` turns it away and the row count goes from 2 to 3, not 4.
    firmwareSays(f.mod.decoder, "I2C write 0x51 failed\n");
    QTRY_COMPARE(h->model()->rowCount(), 3);

    // Save As: the filtered lines, or the whole history, with their times.
    QTemporaryDir dir;
    const QString filtered = dir.filePath(QStringLiteral("filtered.txt"));
    const QString all = dir.filePath(QStringLiteral("all.txt"));
    QVERIFY(h->saveTo(filtered, true));
    QVERIFY(h->saveTo(all, false));
    const QStringList filteredLines = readAll(filtered).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(filteredLines.size(), 3);
    QVERIFY(filteredLines[2].endsWith(QStringLiteral(" I2C write 0x51 ok")));
    // 105 lines and the two just added, each with a line end, whatever the filter shows.
    QCOMPARE(readAll(all).count(u'\n'), 107);
}

void TestHistoryWindow::jumpsKeepTheTimesInSightAndStartAtTheHighlightedRow()
{
    // Lines far wider than the window, a NAK every tenth, more than a screen.
    MainFixture f;
    const std::string wide(400, '=');
    // Rows 5, 15 and so on up to 195 hold NAK, 20 of the 200. The sums on row numbers below rest
    // on this pattern.
    for (int i = 0; i < 200; ++i)
        firmwareSays(f.mod.decoder, "line " + std::to_string(i) + (i % 10 == 5 ? " NAK " : " ok ") + wide + "\n");
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    h->cbShowSince->setChecked(true);
    highlight::Rule rule;
    rule.pattern = "NAK";
    h->setRules(highlight::RuleSet({rule}));
    // Matches are counted in the background after the rules are set, so the numbers are valid only
    // once isCounting() is false.
    QTRY_VERIFY(!h->isCounting());
    QCOMPARE(h->ruleCounts(), std::vector<std::size_t>{20});
    QScrollBar *across = h->tblHistory->horizontalScrollBar();
    QVERIFY(across->maximum() > 0);
    // Not scrolled sideways, the time column at the left edge, and the column of time differences
    // shown with some width.
    const auto timesInSight = [h, across] {
        return across->value() == 0 && h->tblHistory->columnViewportPosition(HistoryModel::TimeColumn) == 0
               && !h->tblHistory->visualRect(h->model()->index(0, HistoryModel::DeltaColumn)).isEmpty();
    };
    // The one highlighted row; -1 for none or several.
    const auto selectedRow = [h] {
        // The selection lists an index for each column, so one highlighted row appears several
        // times; the set reduces it to its row number.
        QSet<int> rows;
        for (const QModelIndex &index : h->tblHistory->selectionModel()->selectedIndexes())
            rows.insert(index.row());
        return rows.size() == 1 ? *rows.begin() : -1;
    };
    QVERIFY(timesInSight());

    // Nothing highlighted: the first match from the top of the rows in sight,
    // whatever row the keyboard's cursor is on.
    h->tblHistory->selectionModel()->setCurrentIndex(h->model()->index(170, 0), QItemSelectionModel::NoUpdate);
    h->tblHistory->scrollTo(h->model()->index(100, 0), QAbstractItemView::PositionAtTop);
    const int top = topRow(*h);
    QVERIFY(top > 90 && top <= 100);
    // Keeps row 170 well out of sight. A jump that started at the cursor would land on 175 and be
    // told apart from one that starts at the top row.
    QVERIFY(h->tblHistory->rowAt(h->tblHistory->viewport()->height() - 1) < 165);
    QTest::mouseClick(h->cmdRuleNext, Qt::LeftButton);
    // The first row ending in 5 at or below the top: 100 gives 104 / 10 * 10 + 5 = 105, and 95
    // gives 99 / 10 * 10 + 5 = 95.
    QCOMPARE(selectedRow(), (top + 4) / 10 * 10 + 5);
    QVERIFY(timesInSight());

    // A highlighted row: the next match after it, the previous before it,
    // though the keyboard's cursor stands elsewhere.
    h->tblHistory->selectionModel()->select(h->model()->index(42, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // From the highlighted row 42 the next match is 45; from the cursor at 150 it would be 155.
    h->tblHistory->selectionModel()->setCurrentIndex(h->model()->index(150, 0), QItemSelectionModel::NoUpdate);
    QVERIFY(h->nextRuleMatch());
    QCOMPARE(selectedRow(), 45);
    QCOMPARE(h->tblHistory->currentIndex().row(), 45);
    // The jump moved the highlight to 45, so the next one starts there and reaches 55.
    QVERIFY(h->nextRuleMatch());
    QCOMPARE(selectedRow(), 55);
    QTest::mouseClick(h->cmdRulePrevious, Qt::LeftButton);
    QCOMPARE(selectedRow(), 45);
    QVERIFY(timesInSight());
    QVERIFY(h->tblHistory->visualRect(h->model()->index(45, HistoryModel::LineColumn)).intersects(
        h->tblHistory->viewport()->rect()));

    // Ctrl+End goes to the newest line, and keeps the times in sight too.
    // It moves the keyboard's cursor only: the next match still comes after
    // the highlighted row.
    h->tblHistory->setFocus();
    QTest::keyClick(h->tblHistory, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(h->tblHistory->currentIndex().row(), 199);
    QVERIFY(timesInSight());
    QTest::keyClick(h->tblHistory, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(h->tblHistory->currentIndex().row(), 0);
    QVERIFY(timesInSight());
    QCOMPARE(selectedRow(), 45);

    // Scrolled sideways by the user, a jump stays there.
    across->setValue(across->maximum() / 2);
    QVERIFY(h->nextRuleMatch());
    QCOMPARE(selectedRow(), 55);
    QCOMPARE(across->value(), across->maximum() / 2);
}

void TestHistoryWindow::headersAndFilterBoxFitTheirText()
{
    MainFixture f;
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    h->cbShowSince->setChecked(true);
    QHeaderView *header = h->tblHistory->horizontalHeader();
    for (const int column : {int(HistoryModel::TimeColumn), int(HistoryModel::DeltaColumn)}) {
        const QString title = h->model()->headerData(column, Qt::Horizontal).toString();
        // The size hint covers the header's margins as well as its text; the second check compares
        // with the bare text, so a hint that is too small cannot hide a cut title.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(title));
        QVERIFY2(header->sectionSize(column) > header->fontMetrics().horizontalAdvance(title), qPrintable(title));
    }
    // The placeholder, beside the clear button (about as wide as the box is high).
    const QFontMetrics metrics(h->txtFilter->font());
    // The width of the text in the box's own font, plus the box's height as the room for the clear
    // button, has to fit into the box.
    const int placeholder = metrics.horizontalAdvance(h->txtFilter->placeholderText());
    QVERIFY2(placeholder + h->txtFilter->height() <= h->txtFilter->width(),
             qPrintable(QStringLiteral("placeholder %1, box %2 x %3, window %4")
                            .arg(placeholder)
                            .arg(h->txtFilter->width())
                            .arg(h->txtFilter->height())
                            .arg(h->width())));
}

// A long filter works in slices from the event loop. The test catches it half done, drops it by a
// keystroke and lets the filter for the new text finish.
void TestHistoryWindow::filterOfALongHistoryRunsBetweenTicksAndAKeystrokeDropsIt()
{
    // More than one slice of work, on any machine.
    History history;
    const std::string filler(1000, 'x');
    // Every thousandth line, from 0 to 19000, starts with "Q ", which makes 20 matches among about
    // 20 million characters.
    for (int i = 0; i < 20000; ++i)
        history.append(RecordClock::now(), HistoryKind::Line, (i % 1000 == 0 ? "Q " : "") + filler);
    frmHistory h(history);
    h.open();
    QVERIFY(QTest::qWaitForWindowExposed(&h));
    h.cbFilterRegex->setChecked(true);
    h.txtFilter->setText(QStringLiteral(".*q"));
    QTest::keyClick(h.txtFilter, Qt::Key_Return);
    QVERIFY(h.isFiltering());
    // The rows stay as they were meanwhile; the count says how far it is.
    QCOMPARE(h.model()->rowCount(), 20000);
    QVERIFY(h.lblLineCount->text().startsWith(QStringLiteral("20000 lines - filtering, ")));

    // A keystroke drops it; after the pause the new text's filter runs to its end.
    QTest::keyClick(h.txtFilter, Qt::Key_Backspace);
    QVERIFY(!h.isFiltering());
    QCOMPARE(h.lblLineCount->text(), QStringLiteral("20000 lines"));
    // Attached only after the first filter was dropped, so a signal seen here belongs to the text
    // typed next.
    QSignalSpy finished(&h, &frmHistory::filterFinished);
    QTest::keyClicks(h.txtFilter, QStringLiteral("q "));
    // The box now holds ".*q ". One finished filter for two keystrokes shows that the pause
    // gathers them.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(h.model()->rowCount(), 20);
    QCOMPARE(h.lblLineCount->text(), QStringLiteral("20 of 20000 lines"));
}

// Closing hides the window and keeps the object, so position and size survive until the menu item
// shows it again.
void TestHistoryWindow::reopensWhereItWas()
{
    MainFixture f;
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    h->setGeometry(QRect(QPoint(120, 90), QSize(640, 360)));
    // Read back and not taken from the request, since the window system may adjust what was asked
    // for.
    const QRect where = h->geometry();
    h->close();
    QVERIFY(!h->isVisible());
    // Closed, it holds no rows; the history goes on filling.
    QCOMPARE(h->model()->rowCount(), 0);
    writeLines(f, 5);
    f.frm.mnuHistory->trigger();
    QCOMPARE(f.frm.historyWindow(), h);
    QVERIFY(QTest::qWaitForWindowExposed(h));
    QCOMPARE(h->geometry(), where);
    // The five lines arrived while the window was closed; opening it fills the model from the
    // history again.
    QCOMPARE(h->model()->rowCount(), 5);
}

QTEST_MAIN(TestHistoryWindow)
#include "tst_historywindow.moc"
