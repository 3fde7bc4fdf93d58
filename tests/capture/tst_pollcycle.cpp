/*
 * Calls PollTimerTick by hand and checks what the main form shows afterwards: the poll count in
 * lblStatusMsg, the event count in lblEvents, the two indicators and the window title. The
 * fixture's fake decides what a tick meets, through its present flag and its queued reads and read
 * results. These have to be set before the tick that is to see them.
 */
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
    void captureOffLeavesTheCounters();
    void readResults_data();
    void readResults();
    void unplugAndReplugResumesCapture();
    void countersWrapWithoutGoingNegative();
};

void TestPollCycle::captureOffLeavesTheCounters()
{
    MainFixture f;
    f.connect();
    // A marker text: a tick that counted a poll would write its number over it.
    f.frm.lblStatusMsg->setText(QStringLiteral("kept"));
    for (int i = 0; i < 3; ++i)
        f.mod.poll.PollTimerTick();
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("kept"));
    QCOMPARE(f.frm.lblEvents->text(), QStringLiteral("0"));
}

void TestPollCycle::readResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("events");

    QTest::newRow("nothing") << 0 << QByteArray() << 0;
    QTest::newRow("five bytes") << 5 << QByteArray("AB\nCD") << 1;
    QTest::newRow("error") << -1 << QByteArray() << 0;
}

void TestPollCycle::readResults()
{
    QFETCH(int, result);
    QFETCH(QByteArray, data);
    QFETCH(int, events);

    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // A failure is queued as a bare result code, other rows as data whose length is the result:
    // "AB\nCD" is 2 + 1 + 2 = 5 bytes.
    if (result < 0)
        f.fake.readResults.push_back(result);
    else
        f.fake.reads.push_back(data.toStdString());

    f.mod.poll.PollTimerTick();

    // The poll counts even when the read brings nothing or fails; an event counts only in the row
    // with data.
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("1"));
    QCOMPARE(f.frm.lblEvents->text(), QString::number(events));
}

void TestPollCycle::unplugAndReplugResumesCapture()
{
    MainFixture f;
    f.mod.device.sDevSymName = "Vantorix";
    f.connect();
    f.frm.mnuDbgCapture->trigger();

    f.fake.present = false;
    f.mod.poll.PollTimerTick();
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::LightYellow);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::LightYellow);
    QVERIFY(f.frm.windowTitle().endsWith(QStringLiteral(" - disconnected")));

    // A tick with the board still away must not spoil the recovery on the next one.
    f.mod.poll.PollTimerTick();
    f.fake.present = true;
    f.mod.poll.PollTimerTick();
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::Green);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), Indicator::Green);
    QCOMPARE(f.frm.windowTitle(), QStringLiteral("Glintwatch - Vantorix0"));
}

void TestPollCycle::countersWrapWithoutGoingNegative()
{
    MainFixture f;
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // One tick with data raises both counters from 2147483647. They go on at 1, since a plain
    // signed increment would overflow.
    f.mod.poll.lPollCount = std::numeric_limits<std::int32_t>::max();
    f.mod.poll.lEventCount = std::numeric_limits<std::int32_t>::max();
    f.fake.reads.push_back("x");
    f.mod.poll.PollTimerTick();
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("1"));
    QCOMPARE(f.frm.lblEvents->text(), QStringLiteral("1"));
}

QTEST_MAIN(TestPollCycle)
#include "tst_pollcycle.moc"
