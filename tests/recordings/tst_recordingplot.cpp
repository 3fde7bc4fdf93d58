// The recording window offers the plot of its values: Plot... shows only
// with [[value]] tables, and the plot reads the whole file through the
// index, every value in it.
#include "RecordingBytes.h"
#include "forms/frmHistory.h"
#include "forms/frmPlot.h"
#include "forms/frmRecording.h"

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestRecordingPlot : public QObject {
    Q_OBJECT

private slots:
    void plotsTheWholeFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("values.gwrec"));
        RecordingWriter writer;
        writer.beginSession(testSession(TokenTable::builtin().identity()));
        constexpr int kReads = 2000; // 20,000 lines, 10,000 values
        for (int read = 0; read < kReads; ++read) {
            std::string bytes;
            for (int i = 0; i < 10; ++i) {
                const int n = read * 10 + i;
                bytes += (n % 2 == 0 ? "temp=" + std::to_string(n % 50) : "other " + std::to_string(n)) + "\n";
            }
            writeRead(writer, static_cast<RecordTimeUs>(read) * 10000, bytes);
        }
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(writer.bytes().data(), static_cast<qint64>(writer.bytes().size()));
        }
        frmRecording w(path, TokenTable::builtin());
        QVERIFY(w.load());
        w.show();
        frmHistory &panel = *w.panel();
        // Without value tables the button is not there.
        QVERIFY(!panel.cmdPlot->isVisibleTo(&w));
        const highlight::ParseResult parsed = highlight::RuleSet::parse(R"(format = 1
[[value]]
name = "temp"
pattern = 'temp=(\d+)'
)");
        QVERIFY(parsed.ok());
        w.setRules(parsed.rules);
        QVERIFY(panel.cmdPlot->isVisibleTo(&w));
        panel.cmdPlot->click();
        frmPlot *plot = w.plotWindow();
        QVERIFY(plot != nullptr);
        QVERIFY(plot->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.isLoading(), 30000);
        plot->catchUp();
        const PlotSeries &series = plot->values().series(0);
        QCOMPARE(series.size(), std::size_t{kReads * 5});
        QCOMPARE(series.at(series.size() - 1).value, double((kReads * 10 - 2) % 50));
        // The cursor finds the line of a point in the file.
        const double key = static_cast<double>(series.at(7).timeUs) / 1e6;
        QVERIFY2(plot->readoutAt(key, series.at(7).value).endsWith(QStringLiteral("\ntemp=14")),
                 qPrintable(plot->readoutAt(key, series.at(7).value)));
    }
};

QTEST_MAIN(TestRecordingPlot)
#include "tst_recordingplot.moc"
