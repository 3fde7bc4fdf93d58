// Recordings from the desktop program (Start Log as a recording, Open
// Recording's window) and what the history window gained with them:
// highlight rules with counts and jumps, the time since the previous line.
#include "FirmwareText.h"
#include "MainFixture.h"
#include "forms/Settings.h"
#include "RecordingBytes.h"
#include "forms/HistoryModel.h"
#include "forms/Indicator.h"
#include "forms/frmHistory.h"
#include "forms/frmRecording.h"
#include "core/SessionRecording.h"
#include "device/AppState.h"
#include "record/RecordingPlayer.h"
#include "forms/HistoryWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QSettings>
#include <QTimer>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

namespace {

// Drives recordings through the main window and checks them at both ends: the file that Start Log
// writes, played back through a listener, and the window that shows a file's lines, filters, saves
// and decodes them. The listener puts lines and events into one list, events marked with
// asterisks, so that a single comparison also checks their order. Loading, filtering and counting
// finish after the call that starts them, so the tests wait for each before they compare. The
// rules and the time column are tested on the same history panel, and the last test covers the
// folder the open dialog starts in.
struct Played final : RecordingPlayer::Listener {
    void sessionStarted(const RecordingSession &s) override { session = s; }
    void line(RecordTimeUs, std::string_view text) override { items << qText(text); }
    void event(const RecordingEvent &e) override
    {
        // An event without a text adds no item, so an expected list names only the events that
        // have one.
        const std::string text = recordedEventText(e);
        if (!text.empty())
            items << QStringLiteral("*** ") + qText(text);
    }
    void problem(const RecordingProblem &p) override { problems << qText(p.what); }
    RecordingSession session;
    QStringList items;
    QStringList problems;
};

// A file that cannot be opened gives the same empty array as an empty one, so a caller waiting for
// the file to grow can simply ask again.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes the fixture that several tests share: an event at 0, two reads of two lines each at 1,000
// and 13,500 microseconds, and an event at 20,000. That makes six rows, numbered 0 to 5, and the
// expected texts, counts and times below follow from it. The table is only the name stored in the
// session; the bytes are the same whatever it says. The result is a null string if the file cannot
// be opened.
QString writeRecording(const QTemporaryDir &dir, const QString &name, const std::string &table)
{
    RecordingWriter writer;
    writer.beginSession(testSession(table));
    writer.writeEvent(RecordingEvent{0, RecordEvent::Opened, recordedStateChange(AS_IDLE, AS_ACTIVE_CONN)->argument, "Vantorix0"});
    // The literal is split after the token byte because a hex escape takes in every hex digit that
    // follows: unsplit, the 1 of the version would become part of the escape.
    writeRead(writer, 1000, "\xEF" "1.4.2\nI2C read 0x50 NAK\n");
    writeRead(writer, 13500, "I2C write 0x50 ok\nI2C read 0x51 NAK\n");
    writer.writeEvent(RecordingEvent{20000, RecordEvent::Unplugged, recordedStateChange(AS_ACTIVE_CONN, AS_ACTIVE_DISCON)->argument, "Vantorix0"});
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(writer.bytes().data(), static_cast<qint64>(writer.bytes().size()));
    return path;
}

// Reads the rows through the model, so the result is what the panel shows at that moment: after a
// filter, only the lines it left.
QStringList shownLines(const frmHistory &panel)
{
    QStringList lines;
    for (int row = 0; row < panel.model()->rowCount(); ++row)
        lines << panel.model()->index(row, HistoryModel::LineColumn).data().toString();
    return lines;
}

// The second rule's pattern occurs in none of the lines used here. It gives the counts a second
// entry that has to stay 0, which shows that matches are counted for each rule apart. The scope
// can be changed while the patterns stay the same, which the recolouring step needs.
highlight::RuleSet nakRule(highlight::Scope scope = highlight::Scope::Line)
{
    highlight::Rule rule;
    rule.name = "naks";
    rule.pattern = "NAK";
    rule.background = highlight::Colour::rgb(0xff, 0x40, 0x40);
    rule.bold = true;
    rule.scope = scope;
    highlight::Rule other;
    other.pattern = "never";
    return highlight::RuleSet({rule, other});
}

} // namespace

class TestRecordingWindow : public QObject {
    Q_OBJECT

private slots:
    void startLogAsRecordingWritesWhatThePlayerReadsBack();
    void recordingThatCannotBeWrittenStopsWithAMessage();
    void recordingWindowShowsFiltersSavesAndDecodesAgain();
    void rulesColourCountAndJump();
    void sincePreviousColumn();
    void openRecordingStartsInTheFolderUsedLast();
};

// Follows one recording from the menu to the player: start it on an open board, capture two reads,
// stop, then decode the file and compare it with what was fed in.
void TestRecordingWindow::startLogAsRecordingWritesWhatThePlayerReadsBack()
{
    MainFixture f;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.gwrec"));
    f.connect();
    // Begun while the board is open: the recording starts with the board as
    // it is, not with an "opened" of its own.
    const QString state = QStringLiteral("*** ") + qText(f.work.recorder.boardState());
    // Only the start and the end of the text are compared, because the time between them differs
    // from run to run.
    QVERIFY2(state.startsWith(QStringLiteral("*** Vantorix0 open since ")), qPrintable(state));
    QVERIFY2(state.endsWith(QStringLiteral(", not capturing")), qPrintable(state));
    QVERIFY(f.frm.StartLog(path));
    QVERIFY(f.frm.isRecording());
    // A recording takes the place of the text log: the same StartLog call leaves the log itself
    // inactive.
    QVERIFY(!f.work.log.isActive());
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Green);
    QVERIFY(f.frm.lblLogStatus->toolTip().startsWith(QStringLiteral("Recording to ") + path));
    QVERIFY(f.frm.lblLogStatus->toolTip().contains(QStringLiteral("a recording")));
    QVERIFY(f.frm.tmrLogFlush->isActive());
    QVERIFY(!f.frm.mnuStartLog->isEnabled());

    f.frm.mnuDbgCapture->trigger();
    // One line is split over two reads on purpose. It has to come back from the file as the single
    // line "I2C read 0x50 NAK".
    f.fake.reads.push_back("VR_SetTest: 1\nI2C ");
    f.fake.reads.push_back("read 0x50 NAK\n");
    for (int i = 0; i < 4; ++i)
        f.mod.tick();
    // The flush timer writes within the second.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(path).size() > 60, 1500);
    f.frm.mnuStopLog->trigger();
    QVERIFY(!f.frm.isRecording());
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    QVERIFY(f.frm.mnuStartLog->isEnabled());

    // Read again after Stop Log, so the player gets the finished file and not what an earlier
    // flush had written.
    const QByteArray bytes = readAll(path);
    Played played;
    // The span only points into the array, so the array has to stay alive and unchanged while the
    // player steps.
    RecordingPlayer player(std::span(reinterpret_cast<const std::uint8_t *>(bytes.constData()),
                                     static_cast<std::size_t>(bytes.size())),
                           TokenTable::builtin(), played);
    while (player.step()) {
    }
    QVERIFY(played.problems.isEmpty());
    // The board state taken before StartLog comes first, ahead of both captured lines.
    QCOMPARE(played.items,
             (QStringList{state, "VR_SetTest: 1", "I2C read 0x50 NAK"}));
    QCOMPARE(played.session.deviceName, std::string("Vantorix"));
    QCOMPARE(played.session.tokenTable, TokenTable::builtin().identity());
}

void TestRecordingWindow::recordingThatCannotBeWrittenStopsWithAMessage()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // Every write to /dev/full fails; a name that says recording.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("full.gwrec"));
    QVERIFY(QFile::link(QStringLiteral("/dev/full"), link));
    // Opening the device succeeds and only writing to it fails, so StartLog still returns true.
    // The failure shows up later, once captured data is written, which is why the test then waits
    // for the recording to end.
    QVERIFY(f.frm.StartLog(link));
    f.fake.reads.push_back("I2C write 0x50 ok\n");
    f.mod.tick();
    QTRY_VERIFY_WITH_TIMEOUT(!f.frm.isRecording(), 1500);
    QCOMPARE(Indicator::colour(f.frm.lblLogStatus), Indicator::Red);
    // Exactly one box: a failure must not be reported again after the recording has stopped.
    const QList<QMessageBox *> boxes = f.frm.findChildren<QMessageBox *>(QStringLiteral("msgLog"));
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes[0]->text().startsWith(QStringLiteral("Recording stopped: ")), qPrintable(boxes[0]->text()));
    boxes[0]->close();
}

// Opens two recordings with the same bytes but different table names, then takes the first window
// through its whole use: rows, header fields, filter, saving and decoding with another table.
void TestRecordingWindow::recordingWindowShowsFiltersSavesAndDecodesAgain()
{
    MainFixture f;
    QTemporaryDir dir;
    const QString path = writeRecording(dir, QStringLiteral("a.gwrec"), TokenTable::builtin().identity());
    const QString other = writeRecording(dir, QStringLiteral("b.gwrec"), "Acme 2.1 (00000000)");
    // Kept for the comparison at the end, which shows that opening and decoding recordings leaves
    // the board's state alone.
    const std::uint8_t state = f.mod.state();

    // Closing a recording window also deletes it, so the pointers are guarded ones: they turn null
    // by themselves, and the last check waits for that.
    QPointer<frmRecording> w = f.frm.OpenRecording(path);
    QPointer<frmRecording> second = f.frm.OpenRecording(other);
    QVERIFY(w && second && w != second);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QTRY_VERIFY(!w->isLoading());
    // The banner is the token byte's text from the table followed by the plain characters after
    // it. Decoding with another table can therefore change this line while the bytes stay the
    // same.
    const QString banner = qText(TokenTable::builtin().text(0xEF)) + QStringLiteral("1.4.2");
    const QStringList all{"*** Vantorix0 opened", banner, "I2C read 0x50 NAK", "I2C write 0x50 ok",
                          "I2C read 0x51 NAK", "*** Vantorix0 unplugged"};
    QCOMPARE(shownLines(*w->panel()), all);
    const QModelIndex event = w->panel()->model()->index(0, HistoryModel::LineColumn);
    // Event rows are bold and have a background of their own although no highlight rules are set
    // here.
    QVERIFY(event.data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(event.data(Qt::BackgroundRole).isValid());
    QCOMPARE(w->lblDevice->text(), QStringLiteral("Vantorix0"));
    QCOMPARE(w->lblSerial->text(), QStringLiteral("VT012345"));
    QCOMPARE(w->lblStart->text(), QStringLiteral("2026-12-16T04:25:04.498+01:00"));
    QVERIFY(w->lblProgram->text().contains(QStringLiteral("1.0.0.39")));
    QVERIFY(w->lblTable->text().contains(qText(TokenTable::builtin().identity())));
    QVERIFY(!w->lblTableNotice->isVisibleTo(w));
    QVERIFY(!w->lblProblems->isVisibleTo(w));
    // The other recording names another table: its window says so.
    QTRY_VERIFY(!second->isLoading());
    QVERIFY(second->lblTableNotice->isVisibleTo(second));
    QVERIFY(second->lblTableNotice->text().contains(QStringLiteral("Acme 2.1 (00000000)")));

    // The filter, a regular expression through RE2.
    frmHistory &panel = *w->panel();
    panel.cbFilterRegex->setChecked(true);
    panel.txtFilter->setText(QStringLiteral("read.*NAK$"));
    // The spy is in place before the filter is started; a signal sent earlier than that would be
    // missed and the wait would time out.
    QSignalSpy filtered(&panel, &frmHistory::filterFinished);
    // Emits the line edit's signal by name, so the filter starts without a key press or keyboard
    // focus.
    QMetaObject::invokeMethod(panel.txtFilter, "returnPressed");
    QTRY_VERIFY(!filtered.isEmpty());
    QCOMPARE(shownLines(panel), (QStringList{"I2C read 0x50 NAK", "I2C read 0x51 NAK"}));
    QCOMPARE(panel.lblLineCount->text(), QStringLiteral("2 of 6 lines"));

    // Save As writes the lines as the history does, in the recording's time zone.
    const QString saved = dir.filePath(QStringLiteral("saved.txt"));
    // The filter is still on, so two lines are saved and not six. The first was read 1,000
    // microseconds after the start at 04:25:04.498, which gives 04:25:04.499.
    QVERIFY(panel.saveTo(saved, true));
    QCOMPARE(QString::fromUtf8(readAll(saved)),
             QStringLiteral("2026-12-16T04:25:04.499+01:00 I2C read 0x50 NAK\n"
                            "2026-12-16T04:25:04.512+01:00 I2C read 0x51 NAK\n"));

    // Decoded again with another table: the banner's text changes, and the
    // window says that the recording named another table.
    QVERIFY(w->decodeWith(acmeTable()));
    QTRY_VERIFY(!w->isLoading());
    // Row 1 is the banner again, so the new decoding shows the whole recording and not just the
    // lines that the filter had left.
    QCOMPARE(shownLines(*w->panel()).at(1), QStringLiteral("Acme firmware 1.4.2"));
    QVERIFY(w->lblTableNotice->isVisibleTo(w));
    QVERIFY(w->lblTable->text().contains(qText(acmeTable().identity())));

    // The board and the main window are as they were.
    QCOMPARE(f.mod.state(), state);
    // The recording's lines went to its own window; none of them reached the live history.
    QCOMPARE(f.work.history.size(), std::size_t{0});
    w->close();
    second->close();
    QTRY_VERIFY(!w && !second);
}

// The four lines fed in become rows 0 to 3 with NAK in rows 0 and 2, and the colours, counts and
// jumps below all rest on that.
void TestRecordingWindow::rulesColourCountAndJump()
{
    MainFixture f;
    for (const char *line : {"I2C read 0x50 NAK", "I2C write 0x50 ok", "I2C read 0x51 NAK", "VR_SetTest: 1"})
        firmwareSays(f.mod.decoder, std::string(line) + "\n");
    f.frm.mnuHistory->trigger();
    frmHistory *h = f.frm.historyWindow();
    QVERIFY(QTest::qWaitForWindowExposed(h));
    HistoryModel *model = h->model();
    const auto line = [model](int row) { return model->index(row, HistoryModel::LineColumn); };
    // Without rules nothing is coloured and the rules bar is not there.
    QVERIFY(!line(0).data(Qt::BackgroundRole).isValid());
    QVERIFY(!h->fraRules->isVisible());

    h->setRules(nakRule());
    QVERIFY(h->fraRules->isVisible());
    // Colours are there as soon as the rules are set, because the model answers for them row by
    // row. The count needs a pass over the lines and is waited for.
    QCOMPARE(line(0).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xff, 0x40, 0x40));
    QVERIFY(line(0).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!line(1).data(Qt::BackgroundRole).isValid());
    QTRY_COMPARE(h->lblRuleCount->text(), QStringLiteral("2 lines match"));
    QCOMPARE(h->ruleCounts(), (std::vector<std::size_t>{2, 0}));
    QCOMPARE(h->cboRule->currentText(), QStringLiteral("naks"));

    // Next and previous match move the selection.
    QTest::mouseClick(h->cmdRuleNext, Qt::LeftButton);
    QCOMPARE(h->tblHistory->currentIndex().row(), 0);
    QTest::mouseClick(h->cmdRuleNext, Qt::LeftButton);
    QCOMPARE(h->tblHistory->currentIndex().row(), 2);
    // There is no wrapping round: after the last match the call returns false and the selection
    // stays where it was.
    QVERIFY(!h->nextRuleMatch());
    QCOMPARE(h->tblHistory->currentIndex().row(), 2);
    QTest::mouseClick(h->cmdRulePrevious, Qt::LeftButton);
    QCOMPARE(h->tblHistory->currentIndex().row(), 0);

    // A new line is counted as it comes; a colour change counts nothing again.
    firmwareSays(f.mod.decoder, "I2C read 0x52 NAK\n");
    h->refresh();
    QTRY_COMPARE(h->ruleCounts(), (std::vector<std::size_t>{3, 0}));
    highlight::RuleSet recoloured = nakRule(highlight::Scope::Match);
    h->setRules(recoloured);
    // Compared at once, without waiting: the patterns are the same and only the scope differs, so
    // the counts carry over and no new pass has begun.
    QCOMPARE(h->ruleCounts(), (std::vector<std::size_t>{3, 0}));
    QVERIFY(!h->isCounting());
    // A Match rule colours the text only: the line's own roles are plain.
    QVERIFY(!line(0).data(Qt::BackgroundRole).isValid());
    // The line holds NAK once, hence one span.
    QCOMPARE(model->look(0)->spans.size(), std::size_t{1});
    // Painting the window runs the drawing of spans, which asking the model for its roles does
    // not.
    QVERIFY(!h->grab().isNull());

    h->setRules(highlight::RuleSet());
    QVERIFY(!h->fraRules->isVisible());
    QVERIFY(!line(0).data(Qt::BackgroundRole).isValid());
    QVERIFY(!line(0).data(Qt::FontRole).isValid());
}

void TestRecordingWindow::sincePreviousColumn()
{
    MainFixture f;
    QTemporaryDir dir;
    frmRecording *w = f.frm.OpenRecording(writeRecording(dir, QStringLiteral("a.gwrec"), {}));
    QVERIFY(w != nullptr);
    QTRY_VERIFY(!w->isLoading());
    frmHistory &panel = *w->panel();
    // The column starts hidden, but the model gives its texts all the same, so the values are
    // checked before it is shown.
    QVERIFY(panel.tblHistory->isColumnHidden(HistoryModel::DeltaColumn));
    QVERIFY(!panel.cbShowSince->isChecked());
    const auto since = [&panel](int row) {
        return panel.model()->index(row, HistoryModel::DeltaColumn).data().toString();
    };
    // The first row has no line before it, so its text is empty and not a zero.
    QCOMPARE(since(0), QString());
    QCOMPARE(since(1), QStringLiteral("+0.001"));
    // Both lines came in the same read and share its time, so the difference is zero.
    QCOMPARE(since(2), QStringLiteral("+0.000"));
    // From 1,000 to 13,500 microseconds is 12.5 milliseconds; the half does not show.
    QCOMPARE(since(3), QStringLiteral("+0.012"));
    // A time that goes backwards keeps its sign, and long gaps stay in seconds: 3,725 is not
    // turned into hours and minutes.
    QCOMPARE(HistoryModel::sinceText(std::chrono::milliseconds(-1500)), QStringLiteral("-1.500"));
    QCOMPARE(HistoryModel::sinceText(std::chrono::seconds(3725)), QStringLiteral("+3725.000"));

    // The check box and the header's menu show it, beside the time.
    panel.cbShowSince->setChecked(true);
    QVERIFY(!panel.tblHistory->isColumnHidden(HistoryModel::DeltaColumn));
    QCOMPARE(panel.tblHistory->horizontalHeader()->visualIndex(HistoryModel::DeltaColumn), 1);
    auto *item = panel.tblHistory->horizontalHeader()->findChild<QAction *>(QStringLiteral("mnuShowSince"));
    QVERIFY(item != nullptr && item->isChecked());
    // The menu item and the check box are two handles on one setting, so switching it off here
    // must also clear the box.
    item->trigger();
    QVERIFY(panel.tblHistory->isColumnHidden(HistoryModel::DeltaColumn));
    QVERIFY(!panel.cbShowSince->isChecked());
    w->close();
}

void TestRecordingWindow::openRecordingStartsInTheFolderUsedLast()
{
    // A settings folder of this test's own: nothing remembered yet.
    QTemporaryDir config;
    // This has to come before the fixture, since a new path applies only to settings objects made
    // after the call. It also holds for the rest of the process, and this test is the last one in
    // the class.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config.path());
    const QString settingsFile = config.filePath(QStringLiteral("glintwatch/glintwatch.ini"));
    MainFixture f;
    QTemporaryDir dir;
    const QString path = writeRecording(dir, QStringLiteral("a.gwrec"), TokenTable::builtin().identity());

    // Runs File, Open Recording; the dialog opens path, or is cancelled.
    // Gives the folder the dialog started in.
    const auto openRecording = [&f](const QString &choice) {
        QString startedIn;
        // Queued before the menu is triggered, because the trigger does not return until the
        // dialog is closed. The timer runs inside the dialog's own event loop, while the locals it
        // refers to are still alive.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            // Read before a file is selected, since selecting one in another folder moves the
            // dialog there.
            startedIn = dialog->directory().absolutePath();
            if (choice.isEmpty()) {
                dialog->reject();
            } else {
                dialog->selectFile(choice);
                // QFileDialog declares accept() as protected while QDialog has it public; the call
                // is virtual, so the file dialog's own version still runs.
                static_cast<QDialog *>(dialog)->accept();
            }
        });
        f.frm.mnuOpenRecording->trigger();
        return startedIn;
    };

    // Cancelled: nothing remembered, no settings file made.
    QCOMPARE(openRecording(QString()), QDir::current().absolutePath());
    QVERIFY(!QFile::exists(settingsFile));

    // A folder remembered by an earlier run is where the dialog starts; the
    // folder of the recording opened is remembered for the next time.
    QTemporaryDir earlier;
    Settings::setRecordingFolder(earlier.path());
    // The dialog starts in the earlier folder, but the file chosen lies in another one, so the
    // remembered folder has to change to that.
    QCOMPARE(openRecording(path), QDir(earlier.path()).absolutePath());
    QCOMPARE(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("recordings/folder")).toString(),
             QDir(dir.path()).absolutePath());
    QCOMPARE(openRecording(QString()), QDir(dir.path()).absolutePath());
    // Three dialogs were run and two of them cancelled, so exactly one recording window may exist.
    int windows = 0;
    // The list is a copy, so closing windows does not disturb the loop.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmRecording *>(widget) != nullptr) {
            ++windows;
            widget->close();
        }
    }
    QCOMPARE(windows, 1);
}

QTEST_MAIN(TestRecordingWindow)
#include "tst_recordingwindow.moc"
