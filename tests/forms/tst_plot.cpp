// The plot window fed a known series through the history: its points, a
// paused view that stays where it was put, the cursor's readout with the
// line, and the files it saves.
#include "display/History.h"
#include "display/LineStore.h"
#include "forms/frmPlot.h"

#include <qcustomplot.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace {

highlight::ValueTable tempTable()
{
    highlight::ValueSpec temp;
    temp.name = "temp";
    temp.pattern = R"(temp=(?P<value>-?[\d.]+))";
    temp.unit = "°C";
    return highlight::ValueTable({temp});
}

RecordTime at(double seconds)
{
    return RecordTime(std::chrono::duration_cast<RecordTime::duration>(
        std::chrono::microseconds(1'797'390'000'000'000 + static_cast<std::int64_t>(seconds * 1e6))));
}

} // namespace

class TestPlot : public QObject {
    Q_OBJECT

private slots:
    void followsPausesReadsOutAndSaves()
    {
        History history;
        // Lines held before the window opens, one event among them.
        for (int i = 0; i < 100; ++i)
            history.append(at(i), HistoryKind::Line, "temp=" + std::to_string(20 + i % 7) + " sensor " + std::to_string(i));
        history.append(at(100.5), HistoryKind::Event, "temp=99 is an event, not a line");
        HistoryLineStore store(history);
        frmPlot plot(store, tempTable(), QStringLiteral("Plot"));
        plot.resize(800, 400);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        plot.catchUp();
        plot.refresh();
        const PlotSeries &series = plot.values().series(0);
        QCOMPARE(series.size(), std::size_t{100});
        QCOMPARE(series.at(99).value, 20.0 + 99 % 7);
        // Following: the newest point is in view.
        QVERIFY(plot.plot->xAxis->range().contains(static_cast<double>(series.at(99).timeUs) / 1e6));

        // Paused, the view stays while values keep coming; they are taken.
        plot.setPaused(true);
        const QCPRange held = plot.plot->xAxis->range();
        for (int i = 100; i < 400; ++i)
            history.append(at(i + 1), HistoryKind::Line, "temp=" + std::to_string(i));
        QTRY_COMPARE(plot.values().series(0).size(), std::size_t{400});
        QCOMPARE(plot.plot->xAxis->range().lower, held.lower);
        QCOMPARE(plot.plot->xAxis->range().upper, held.upper);
        plot.setPaused(false);
        QVERIFY(plot.plot->xAxis->range().contains(static_cast<double>(series.at(399).timeUs) / 1e6));

        // The cursor: the nearest point, its value and its line.
        const double key = static_cast<double>(series.at(42).timeUs) / 1e6 + 0.1;
        const QString readout = plot.readoutAt(key, 20.0);
        QVERIFY2(readout.contains(QStringLiteral("temp = 20 °C")), qPrintable(readout));
        QVERIFY2(readout.endsWith(QStringLiteral("\ntemp=20 sensor 42")), qPrintable(readout));

        QTemporaryDir dir;
        QString error;
        QVERIFY(plot.saveCsv(dir.filePath(QStringLiteral("v.csv")), &error));
        QFile csv(dir.filePath(QStringLiteral("v.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = csv.readAll().split('\n');
        QCOMPARE(rows.size(), 402); // header, 400 rows, the last line end
        QCOMPARE(rows[0], QByteArray("time,name,value"));
        QVERIFY(rows[400].endsWith(",temp,399"));
        QVERIFY(plot.savePng(dir.filePath(QStringLiteral("v.png")), &error));
        QVERIFY(!QImage(dir.filePath(QStringLiteral("v.png"))).isNull());
        QVERIFY(!plot.saveCsv(dir.filePath(QStringLiteral("no/such/folder/v.csv")), &error));
        QVERIFY(!error.isEmpty());

        // New tables: the plot is made again from the lines held.
        highlight::ValueSpec sensor;
        sensor.name = "sensor";
        sensor.pattern = R"(sensor (\d+))";
        plot.setTable(highlight::ValueTable({sensor}));
        plot.catchUp();
        QCOMPARE(plot.values().series(0).size(), std::size_t{100});
    }
};

QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
