#include "MainFixture.h"
#include "forms/Indicator.h"
#include "device/AppState.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TestStateMachine : public QObject {
    Q_OBJECT
private slots:
    void transitions_data();
    void transitions();
    void presentationOfStates_data();
    void presentationOfStates();
    void suspendFromIdleKeepsCaption();
};

void TestStateMachine::transitions_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("instance");
    QTest::addColumn<bool>("handleOpen");
    QTest::addColumn<bool>("present");
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("timerIn");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<int>("nextState");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("timerOut");

    // A failed open in idle is retried once more by the capture-off send of the idle presentation.
    QTest::newRow("idle open, no instance") << int(AS_IDLE) << 255 << false << true << AE_OPEN << false << "" << int(AS_IDLE) << true << false;
    QTest::newRow("idle open") << int(AS_IDLE) << 0 << false << true << AE_OPEN << false << "open Vantorix 0" << int(AS_ACTIVE_CONN) << true << true;
    QTest::newRow("idle open fails") << int(AS_IDLE) << 0 << false << false << AE_OPEN << false << "open Vantorix 0; open Vantorix 0" << int(AS_IDLE) << true << false;
    QTest::newRow("idle suspend") << int(AS_IDLE) << 255 << false << true << AE_SUSPEND << true << "" << int(AS_SUSPEND) << true << true;
    QTest::newRow("idle close ignored") << int(AS_IDLE) << 255 << false << true << AE_CLOSE << true << "" << int(AS_IDLE) << false << true;
    QTest::newRow("idle discon ignored") << int(AS_IDLE) << 0 << false << true << AE_DISCON << true << "" << int(AS_IDLE) << false << true;
    QTest::newRow("idle unknown ignored") << int(AS_IDLE) << 0 << false << true << 7 << true << "" << int(AS_IDLE) << false << true;
    QTest::newRow("conn close") << int(AS_ACTIVE_CONN) << 0 << true << true << AE_CLOSE << true << "close 100" << int(AS_IDLE) << true << false;
    QTest::newRow("conn discon") << int(AS_ACTIVE_CONN) << 0 << true << false << AE_DISCON << true << "close 100" << int(AS_ACTIVE_DISCON) << true << true;
    QTest::newRow("conn discon, no instance") << int(AS_ACTIVE_CONN) << 255 << true << false << AE_DISCON << false << "close 100" << int(AS_IDLE) << true << true;
    QTest::newRow("conn suspend") << int(AS_ACTIVE_CONN) << 0 << true << true << AE_SUSPEND << true << "close 100" << int(AS_SUSPEND) << true << false;
    QTest::newRow("conn open ignored") << int(AS_ACTIVE_CONN) << 0 << true << true << AE_OPEN << true << "" << int(AS_ACTIVE_CONN) << false << true;
    QTest::newRow("discon close") << int(AS_ACTIVE_DISCON) << 0 << false << false << AE_CLOSE << true << "" << int(AS_IDLE) << true << false;
    QTest::newRow("discon open, no instance") << int(AS_ACTIVE_DISCON) << 255 << false << true << AE_OPEN << true << "" << int(AS_IDLE) << true << false;
    QTest::newRow("discon open") << int(AS_ACTIVE_DISCON) << 0 << false << true << AE_OPEN << true << "open Vantorix 0" << int(AS_ACTIVE_CONN) << true << true;
    QTest::newRow("discon open fails") << int(AS_ACTIVE_DISCON) << 0 << false << false << AE_OPEN << true << "open Vantorix 0" << int(AS_ACTIVE_DISCON) << true << true;
    QTest::newRow("discon suspend") << int(AS_ACTIVE_DISCON) << 0 << false << false << AE_SUSPEND << true << "" << int(AS_SUSPEND) << true << false;
    QTest::newRow("discon discon ignored") << int(AS_ACTIVE_DISCON) << 0 << false << false << AE_DISCON << true << "" << int(AS_ACTIVE_DISCON) << false << true;
    QTest::newRow("suspend, no instance") << int(AS_SUSPEND) << 255 << false << true << AE_CLOSE << false << "" << int(AS_IDLE) << true << false;
    QTest::newRow("suspend close reopens") << int(AS_SUSPEND) << 0 << false << true << AE_CLOSE << false << "open Vantorix 0" << int(AS_ACTIVE_CONN) << true << true;
    QTest::newRow("suspend code 3 reopen fails") << int(AS_SUSPEND) << 0 << false << false << 3 << false << "open Vantorix 0" << int(AS_ACTIVE_DISCON) << true << true;
    QTest::newRow("state out of range") << 9 << 0 << false << true << AE_OPEN << true << "" << 9 << false << true;
}

void TestStateMachine::transitions()
{
    QFETCH(int, state);
    QFETCH(int, instance);
    QFETCH(bool, handleOpen);
    QFETCH(bool, present);
    QFETCH(int, event);
    QFETCH(bool, timerIn);
    QFETCH(QString, calls);
    QFETCH(int, nextState);
    QFETCH(bool, shown);
    QFETCH(bool, timerOut);

    MainFixture f;
    f.mod.device.sDevSymName = "Vantorix";
    f.mod.machine.bAppState = static_cast<std::uint8_t>(state);
    f.mod.device.bDevInstance = static_cast<std::uint8_t>(instance);
    f.mod.device.lDevHandle = handleOpen ? 100 : -1;
    f.fake.nextHandle = 200;
    f.fake.present = present;
    if (timerIn)
        f.frm.tmrMain->start();
    f.frm.lblStatusMsg->setText(QStringLiteral("unchanged"));

    f.mod.machine.HandleAppEvent(event);

    QCOMPARE(f.calls(), calls);
    QCOMPARE(int(f.mod.machine.bAppState), nextState);
    QCOMPARE(f.frm.lblStatusMsg->text() != QStringLiteral("unchanged"), shown);
    QCOMPARE(f.frm.tmrMain->isActive(), timerOut);
    f.frm.tmrMain->stop();
}

void TestStateMachine::presentationOfStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("closeEnabled");
    QTest::addColumn<QColor>("captureColour");
    QTest::addColumn<bool>("captureControls");

    // Capture was on before each state is shown.
    QTest::newRow("idle") << int(AS_IDLE) << Indicator::Red << "idle" << "Glintwatch - no device" << false << Indicator::Red << false;
    QTest::newRow("connected") << int(AS_ACTIVE_CONN) << Indicator::Green << "active, device connected" << "Glintwatch - Vantorix0" << true << Indicator::Green << true;
    QTest::newRow("disconnected") << int(AS_ACTIVE_DISCON) << Indicator::LightYellow << "active, device disconnected" << "Glintwatch - Vantorix0 - disconnected" << true << Indicator::LightYellow << false;
    QTest::newRow("suspend") << int(AS_SUSPEND) << Indicator::LightYellow << "suspend" << "Glintwatch - Vantorix0" << true << Indicator::LightYellow << false;
}

void TestStateMachine::presentationOfStates()
{
    QFETCH(int, state);
    QFETCH(QColor, colour);
    QFETCH(QString, status);
    QFETCH(QString, caption);
    QFETCH(bool, closeEnabled);
    QFETCH(QColor, captureColour);
    QFETCH(bool, captureControls);

    MainFixture f;
    f.mod.device.sDevSymName = "Vantorix";
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(1));

    f.mod.presentation.ShowAppState(static_cast<std::uint8_t>(state));

    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), colour);
    QCOMPARE(f.frm.lblStatusMsg->text(), status);
    QCOMPARE(f.frm.windowTitle(), caption);
    QCOMPARE(f.frm.mnuCloseDevice->isEnabled(), closeEnabled);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), captureColour);
    QCOMPARE(f.frm.mnuDbgCapture->isEnabled(), captureControls);
    QCOMPARE(f.frm.cbDbgCapture->isEnabled(), captureControls);
    // Held capture stays on; only idle switches it off.
    QCOMPARE(f.mod.capture.bCaptureEnabled, std::uint8_t(state == AS_IDLE ? 0 : 1));
}

void TestStateMachine::suspendFromIdleKeepsCaption()
{
    MainFixture f;
    f.mod.machine.HandleAppEvent(AE_SUSPEND);
    QCOMPARE(f.frm.windowTitle(), QStringLiteral("Glintwatch - no device"));
    QVERIFY(!f.frm.mnuCloseDevice->isEnabled());
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("suspend"));
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::LightYellow);
    QCOMPARE(f.calls(), QString());
}

QTEST_MAIN(TestStateMachine)
#include "tst_statemachine.moc"
