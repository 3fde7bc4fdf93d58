/*
 * Checks what the main window shows for each application state: indicator colours, status text,
 * caption, and which controls are enabled. The table test calls the presentation directly, with a
 * device connected and capture switched on beforehand, while the other test sends an event through
 * the state machine with no device. Each run builds its own MainFixture, so no window state
 * carries over.
 */
#include "MainFixture.h"
#include "forms/Indicator.h"
#include "device/AppState.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

class TestStateMachine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test pairs this with the slot of the same name without "_data" and runs that slot once
    // for each row.
    void presentationOfStates_data();
    void presentationOfStates();
    void suspendFromIdleKeepsCaption();
};

void TestStateMachine::presentationOfStates_data()
{
    // Column names and types must match the QFETCH lines, or the fetch fails at run time.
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
    // Shares its colours with the disconnected row; only status and caption tell the two apart.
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
    // Set before connecting, as the expected captions contain this name.
    f.mod.device.sDevSymName = "Vantorix";
    f.connect();
    f.frm.mnuDbgCapture->trigger();
    // Triggering a disabled action does nothing, so this confirms that capture really is on.
    QVERIFY(f.frm.mnuDbgCapture->isChecked());

    f.mod.presentation.ShowAppState(static_cast<std::uint8_t>(state));

    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), colour);
    QCOMPARE(f.frm.lblStatusMsg->text(), status);
    QCOMPARE(f.frm.windowTitle(), caption);
    QCOMPARE(f.frm.mnuCloseDevice->isEnabled(), closeEnabled);
    QCOMPARE(Indicator::colour(f.frm.lblDbgCaptureStatus), captureColour);
    QCOMPARE(f.frm.mnuDbgCapture->isEnabled(), captureControls);
    QCOMPARE(f.frm.cbDbgCapture->isEnabled(), captureControls);
    // Held capture keeps its check mark; only idle takes it away.
    QCOMPARE(f.frm.mnuDbgCapture->isChecked(), state != AS_IDLE);
}

void TestStateMachine::suspendFromIdleKeepsCaption()
{
    MainFixture f;
    // Unlike the table's suspend row, no device was connected, so the idle caption stays and
    // closing remains disabled.
    f.mod.machine.HandleAppEvent(AE_SUSPEND);
    QCOMPARE(f.frm.windowTitle(), QStringLiteral("Glintwatch - no device"));
    QVERIFY(!f.frm.mnuCloseDevice->isEnabled());
    QCOMPARE(f.frm.lblStatusMsg->text(), QStringLiteral("suspend"));
    QCOMPARE(Indicator::colour(f.frm.lblDevStatus), Indicator::LightYellow);
}

QTEST_MAIN(TestStateMachine)
#include "tst_statemachine.moc"
