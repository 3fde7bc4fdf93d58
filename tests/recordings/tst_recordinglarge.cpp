// The recording window over a file of a few million lines, read on demand
// through its index: the first lines show while the rest is indexed, the
// end is reached, a filter runs over the whole file and can be cancelled,
// "Go to time" finds the line of a time, and a file still being written
// shows its new lines as they come.
#include "RecordingBytes.h"
#include "forms/HistoryModel.h"
#include "forms/frmHistory.h"
#include "forms/frmRecording.h"
#include "forms/HistoryWidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kLinesPerRead = 300;
constexpr RecordTimeUs kReadEveryUs = 1000;

// Reads of kLinesPerRead lines "line N", one every kReadEveryUs.
void writeReads(RecordingWriter &writer, int &read, int reads)
{
    std::string bytes;
    for (const int end = read + reads; read < end; ++read) {
        bytes.clear();
        for (int i = 0; i < kLinesPerRead; ++i)
            bytes += "line " + std::to_string(static_cast<long long>(read) * kLinesPerRead + i) + "\n";
        writeRead(writer, static_cast<RecordTimeUs>(read) * kReadEveryUs, bytes);
    }
}

QString lineText(const frmHistory &panel, int row)
{
    return panel.model()->index(row, HistoryModel::LineColumn).data().toString();
}

QString lastLine(const frmHistory &panel)
{
    return lineText(panel, panel.model()->rowCount() - 1);
}

bool filter(frmHistory &panel, const QString &pattern)
{
    QSignalSpy finished(&panel, &frmHistory::filterFinished);
    panel.txtFilter->setText(pattern);
    QMetaObject::invokeMethod(panel.txtFilter, "returnPressed");
    return !finished.isEmpty() || finished.wait(60000);
}

} // namespace

class TestRecordingLarge : public QObject {
    Q_OBJECT

private slots:
    void millionsOfLines();
};

void TestRecordingLarge::millionsOfLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("night.gwrec"));
    RecordingWriter writer;
    writer.beginSession(testSession(TokenTable::builtin().identity()));
    int read = 0;
    constexpr int kReads = 10000; // 3,000,000 lines
    writeReads(writer, read, kReads);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(writer.bytes().data(), static_cast<qint64>(writer.bytes().size()));
    }
    const std::size_t written = writer.bytes().size();
    const qint64 total = qint64{kReads} * kLinesPerRead;

    frmRecording w(path, TokenTable::builtin());
    QVERIFY(w.load());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    frmHistory &panel = *w.panel();
    // The first lines show at once, while the rest is indexed.
    QVERIFY(w.isLoading());
    QVERIFY(panel.model()->rowCount() > 0);
    QCOMPARE(lineText(panel, 0), QStringLiteral("line 0"));
    QVERIFY(w.prgWork->isVisibleTo(&w));
    // The file does not grow: following means nothing, its button is hidden.
    QVERIFY(!panel.cmdFollow->isVisibleTo(&w));

    // A filter while the index is still on its way covers the whole file:
    // it may finish with the lines indexed so far, and then takes those
    // that come as they come.
    QVERIFY(filter(panel, QStringLiteral("line 2999999")));
    QTRY_VERIFY_WITH_TIMEOUT(!w.isLoading(), 60000);
    QTRY_COMPARE(panel.model()->rowCount(), 1);
    QCOMPARE(lineText(panel, 0), QStringLiteral("line 2999999"));
    QVERIFY(filter(panel, QString()));
    QCOMPARE(panel.model()->rowCount(), total);

    // The end.
    panel.tblHistory->scrollToBottom();
    QCoreApplication::processEvents();
    QCOMPARE(lastLine(panel), QStringLiteral("line 2999999"));
    const QScrollBar *bar = panel.tblHistory->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());

    // A regular expression over every line, and one cancelled on its way:
    // the rows stay those of the filter before.
    panel.cbFilterRegex->setChecked(true);
    QVERIFY(filter(panel, QStringLiteral("^line 12345\\d\\d$")));
    QCOMPARE(panel.model()->rowCount(), 100);
    QCOMPARE(lineText(panel, 0), QStringLiteral("line 1234500"));
    panel.txtFilter->setText(QStringLiteral("matches no line"));
    QMetaObject::invokeMethod(panel.txtFilter, "returnPressed");
    QVERIFY(panel.isFiltering());
    QTRY_VERIFY(w.cmdCancel->isVisibleTo(&w));
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    QVERIFY(!panel.isFiltering());
    QCOMPARE(panel.model()->rowCount(), 100);
    QCOMPARE(lineText(panel, 99), QStringLiteral("line 1234599"));
    QTRY_VERIFY(!w.cmdCancel->isVisibleTo(&w));
    panel.cbFilterRegex->setChecked(false);
    QVERIFY(filter(panel, QString()));

    // Save As: the whole file goes on being written after the call, with
    // the progress shown; cancelled, the file is gone. The filter's few
    // lines are written at once.
    const QString saved = dir.filePath(QStringLiteral("all.txt"));
    QVERIFY(panel.saveTo(saved, false));
    QVERIFY(panel.isSaving());
    QTRY_COMPARE(w.lblLoading->text(), QStringLiteral("Saving..."));
    QVERIFY(w.cmdCancel->isVisibleTo(&w));
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    QVERIFY(!panel.isSaving());
    QVERIFY(!QFile::exists(saved));
    QVERIFY(filter(panel, QStringLiteral("line 1234567")));
    QVERIFY(panel.saveTo(saved, true));
    QVERIFY(!panel.isSaving());
    QFile savedFile(saved);
    QVERIFY(savedFile.open(QIODevice::ReadOnly));
    QVERIFY(savedFile.readAll().endsWith(" line 1234567\n"));
    QVERIFY(filter(panel, QString()));

    // Copy of many rows: slices, with the progress shown, then the
    // clipboard; cancelled, the clipboard keeps what it had.
    QItemSelectionModel *selection = panel.tblHistory->selectionModel();
    const auto selectRows = [&](int first, int last) {
        selection->select(QItemSelection(panel.model()->index(first, 0), panel.model()->index(last, 2)),
                          QItemSelectionModel::ClearAndSelect);
    };
    panel.cbShowTime->setChecked(false);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    selectRows(0, int(total) - 1);
    panel.tblHistory->setFocus();
    QTest::keyClick(panel.tblHistory, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(panel.isCopying());
    QTRY_COMPARE(w.lblLoading->text(), QStringLiteral("Copying..."));
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    QVERIFY(!panel.isCopying());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    selectRows(2000000, 2049999);
    panel.tblHistory->setFocus();
    QTest::keyClick(panel.tblHistory, Qt::Key_C, Qt::ControlModifier);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isCopying(), 30000);
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(copied.size(), 50000);
    QCOMPARE(copied.front(), QStringLiteral("line 2000000"));
    QCOMPARE(copied.back(), QStringLiteral("line 2049999"));
    panel.cbShowTime->setChecked(true);
    selection->clear();

    // The rules' counts over every line, with their progress; Cancel stops
    // them, and a change of rules counts again.
    highlight::Rule rule;
    rule.pattern = "line 12";
    panel.setRules(highlight::RuleSet({rule}));
    QTRY_COMPARE(w.lblLoading->text(), QStringLiteral("Counting the rules' matches..."));
    QVERIFY(w.cmdCancel->isVisibleTo(&w));
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    QVERIFY(panel.lblRuleCount->text().endsWith(QStringLiteral(" (counting stopped)")));
    QTRY_VERIFY(!w.cmdCancel->isVisibleTo(&w));
    rule.bold = true;
    panel.setRules(highlight::RuleSet({rule}));
    QTRY_VERIFY_WITH_TIMEOUT(!panel.isCounting(), 60000);
    // line 12, 120 to 129, ..., 1200000 to 1299999
    QCOMPARE(panel.ruleCounts(), std::vector<std::size_t>{111111});
    QCOMPARE(panel.lblRuleCount->text(), QStringLiteral("111111 lines match"));
    panel.setRules(highlight::RuleSet());

    // Go to time: an offset from the start, a time of day (the session
    // started at 04:25:04.4985 its time), and text that is no time.
    const auto selected = [&panel] { return lineText(panel, panel.tblHistory->currentIndex().row()); };
    QVERIFY(w.goToTime(QStringLiteral("+5")));
    QCOMPARE(selected(), QStringLiteral("line 1500000"));
    QVERIFY(w.goToTime(QStringLiteral("04:25:07.4985")));
    QCOMPARE(selected(), QStringLiteral("line 900000"));
    w.txtGoTo->setText(QStringLiteral("+1:00:00")); // after the end: the last line
    QTest::mouseClick(w.cmdGoTo, Qt::LeftButton);
    QCOMPARE(selected(), QStringLiteral("line 2999999"));
    QVERIFY(!w.goToTime(QStringLiteral("soon")));

    // The file grows: a record cut in the middle first, as a writer leaves
    // it between two writes, then the rest.
    panel.followNewest();
    writeReads(writer, read, 20);
    const std::string more = writer.bytes().substr(written);
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(more.data(), static_cast<qint64>(more.size() / 2));
    file.flush();
    w.checkGrowth();
    QTRY_VERIFY(!w.isLoading());
    QVERIFY(panel.cmdFollow->isVisibleTo(&w));
    QTRY_VERIFY(panel.model()->rowCount() > total);
    QVERIFY(panel.model()->rowCount() < total + 20 * kLinesPerRead);
    file.write(more.data() + more.size() / 2, static_cast<qint64>(more.size() - more.size() / 2));
    file.close();
    // The window looks at the file by itself.
    QTRY_COMPARE(panel.model()->rowCount(), total + 20 * kLinesPerRead);
    QCOMPARE(panel.cmdFollow->text(), QStringLiteral("Following the newest line"));
    QTRY_COMPARE(lastLine(panel), QStringLiteral("line 3005999"));
    QTRY_COMPARE(bar->value(), bar->maximum());
    QVERIFY(!w.lblProblems->isVisibleTo(&w));
}

QTEST_MAIN(TestRecordingLarge)
#include "tst_recordinglarge.moc"
