#include "MainFixture.h"
#include "forms/Indicator.h"

#include <QAction>
#include <QLabel>
#include <QTimer>
#include <QtTest>
#include <limits>

class TestPollCycle : public QObject {
    Q_OBJECT
private slots:
    void captureOffMakesOneCall();
    void readResults_data();
    void readResults();
    void idleWithoutInstanceCallsNothing();
    void unplugAndReplugResumesCapture();
    void countersWrapWithoutGoingNegative();
};

void TestPollCycle::captureOffMakesOneCall()
{
    MainFixture f;
    f.connect();
    f.frm.lblStatusMsg->setText(QStringLiteral("kept"));
    for (int i = 0; i < 3; ++i)
        f.mod.poll.PollTimerTick();
    QCOMPARE(f.calls(), QStringLiteral("detect 100; detect 100; detect 100"));
    QCOMPARE(f.mod.poll.lPollCount, 0);
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("kept"));
    QCOMPARE(f.frm.lblEvents->text(), QStringLiteral("0"));
}

void TestPollCycle::readResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("events");
    QTest::addColumn<QString>("window");

    QTest::newRow("nothing") << 0 << QByteArray() << "detect 100; read 100 128" << 0 << "";
    QTest::newRow("five bytes") << 5 << QByteArray("AB\nCD") << "detect 100; read 100 128" << 1 << "AB\r\nCD";
    QTest::newRow("error") << -1 << QByteArray() << "detect 100; read 100 128; detect 100" << 0 << "";
}

void TestPollCycle::readResults()
{
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    QFETCH(QString, calls);
    QFETCH(int, events);
    QFETCH(QString, window);

    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.fake.clearLog();
    if (result < 0)
        f.fake.readResults.push_back(result);
    else
        f.fake.reads.push_back(data.toStdString());

    f.mod.poll.PollTimerTick();

    QCOMPARE(f.calls(), calls);
    QCOMPARE(f.mod.poll.lPollCount, 1);
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("1"));
    QCOMPARE(f.mod.poll.lBytesRead, result);
    QCOMPARE(f.mod.poll.lEventCount, events);
    QCOMPARE(f.frm.lblEvents->text(), QString::number(events));
    QCOMPARE(qText(f.mod.debugWindow.text()), window);
    QCOMPARE(f.mod.machine.bAppState, std::uint8_t(AS_ACTIVE_CONN));
}

void TestPollCycle::idleWithoutInstanceCallsNothing()
{
    MainFixture f;
    for (int i = 0; i < 5; ++i)
        f.mod.poll.PollTimerTick();
    QCOMPARE(f.calls(), QString());
}

void TestPollCycle::unplugAndReplugResumesCapture()
{
    MainFixture f;
    f.mod.device.sDevSymName = "Vantorix";
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.fake.clearLog();

    f.fake.present = false;
    f.mod.poll.PollTimerTick();
    QCOMPARE(f.calls(), QStringLiteral("detect 100; close 100"));
    QCOMPARE(f.mod.machine.bAppState, std::uint8_t(AS_ACTIVE_DISCON));
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::LightYellow);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::LightYellow);
    QVERIFY(f.frm.windowTitle().endsWith(QStringLiteral(" - disconnected")));

    f.fake.clearLog();
    f.mod.poll.PollTimerTick();
    QCOMPARE(f.calls(), QStringLiteral("open Vantorix 0"));

    f.fake.clearLog();
    f.fake.present = true;
    f.mod.poll.PollTimerTick();
    // The first open finds the board, the event closes that handle and opens it
    // again, and capture-on goes to the new handle.
    QCOMPARE(f.calls(), QStringLiteral("open Vantorix 0; close 101; open Vantorix 0; detect 102; prop 102 10 136"));
    QCOMPARE(f.mod.machine.bAppState, std::uint8_t(AS_ACTIVE_CONN));
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::Green);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
    QCOMPARE(f.frm.windowTitle(), QStringLiteral("Glintwatch - Vantorix0"));
    QCOMPARE(f.fake.openHandles, 1);
    QCOMPARE(f.fake.maxOpenHandles, 1);
}

void TestPollCycle::countersWrapWithoutGoingNegative()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    f.mod.poll.lPollCount = std::numeric_limits<std::int32_t>::max();
    f.mod.poll.lEventCount = std::numeric_limits<std::int32_t>::max();
    f.fake.reads.push_back("x");
    f.mod.poll.PollTimerTick();
    QCOMPARE(f.mod.poll.lPollCount, 1);
    QCOMPARE(f.mod.poll.lEventCount, 1);
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("1"));
    QCOMPARE(f.frm.lblEvents->text(), QStringLiteral("1"));
}

QTEST_MAIN(TestPollCycle)
#include "tst_pollcycle.moc"
