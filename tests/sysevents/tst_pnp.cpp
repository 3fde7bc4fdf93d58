#include <QTimer> // MainFixture stops the poll timer

#include "MainFixture.h"
#include "device/AppState.h"
#include "sysevents/ModPnP.h"
#include "sysevents/SysInfo.h"

#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

const QString kAdded = QStringLiteral("Plug and Play Event Detected - a device was added to system");
const QString kRemoved = QStringLiteral("Plug and Play Event Detected - a device was removed from system");
const QString kSuspending = QStringLiteral("Plug and Play Event Detected - system suspending");
const QString kResuming = QStringLiteral("Plug and Play Event Detected - system resuming");
const QString kCrLf = QStringLiteral("\r\n");
const QString kUntouched = QStringLiteral("untouched");

} // namespace

// HandleSystemEvent over a real state machine and main window, and the
// hidden window that feeds it.
class TestPnP : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void writesOneLinePerNotification_data();
    void writesOneLinePerNotification();
    void addedAndRemovedRaiseNoEvent_data();
    void addedAndRemovedRaiseNoEvent();
    void codesOutsideRangeDoNothing_data();
    void codesOutsideRangeDoNothing();
    void suspendThenResume_data();
    void suspendThenResume();
    void resumeWithoutSuspendRaisesClose_data();
    void resumeWithoutSuspendRaisesClose();
    void secondSuspendReopensAndResumeSuspendsAgain();

    void loadClearsFlagAndWindowStaysHidden();
    void notificationSetsFlagThenHandles_data();
    void notificationSetsFlagThenHandles();

private:
    void enter(int state);
    void markPresentation() { m_f->frm.lblStatusMsg->setText(kUntouched); }
    bool presented() const { return m_f->frm.lblStatusMsg->text() != kUntouched; }

    std::unique_ptr<MainFixture> m_f;
};

void TestPnP::init()
{
    m_f = std::make_unique<MainFixture>();
    m_f->mod.device.sDevSymName = "Vantorix";
}

void TestPnP::cleanup()
{
    m_f.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// Reaches a state through the events that lead there, with instance 0
// selected (except in idle) and an empty call log.
void TestPnP::enter(int state)
{
    if (state == AS_IDLE)
        return;
    m_f->connect();
    if (state == AS_ACTIVE_DISCON) {
        m_f->fake.present = false;
        m_f->mod.machine.HandleAppEvent(AE_DISCON);
        m_f->fake.present = true;
    } else if (state == AS_SUSPEND) {
        m_f->mod.machine.HandleAppEvent(AE_SUSPEND);
    }
    m_f->fake.clearLog();
    QCOMPARE(int(m_f->mod.machine.GetAppState()), state);
}

void TestPnP::writesOneLinePerNotification_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("linesBefore");

    const std::pair<int, QString> codes[] = {
        {SE_DEVICE_ADDED, kAdded}, {SE_DEVICE_REMOVED, kRemoved}, {SE_SUSPENDING, kSuspending}, {SE_RESUMING, kResuming}};
    for (const auto &[code, message] : codes) {
        QTest::addRow("code %d, empty window", code) << code << message << 0;
        QTest::addRow("code %d, full window", code) << code << message << 23;
    }
}

void TestPnP::writesOneLinePerNotification()
{
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(int, linesBefore);

    QString before;
    for (int i = 1; i <= linesBefore; ++i) {
        const QString line = QStringLiteral("line %1").arg(i);
        m_f->mod.debugWindow.WriteDebugWindow(line.toStdString(), 1, 1);
        before += line + kCrLf;
    }

    const std::int32_t argument = code;
    m_f->mod.pnp.HandleSystemEvent(argument);

    QCOMPARE(argument, code);
    QString expected = before + message + kCrLf;
    if (linesBefore == 23)
        expected.remove(0, expected.indexOf(kCrLf) + kCrLf.size());
    QCOMPARE(qText(m_f->mod.debugWindow.text()), expected);
    QCOMPARE(int(m_f->mod.debugWindow.bDbgLines), std::min(linesBefore + 1, 23));
}

void TestPnP::addedAndRemovedRaiseNoEvent_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("code");

    const std::pair<const char *, int> states[] = {
        {"idle", AS_IDLE}, {"connected", AS_ACTIVE_CONN}, {"disconnected", AS_ACTIVE_DISCON}, {"suspend", AS_SUSPEND}};
    for (const auto &[name, state] : states) {
        QTest::addRow("added, %s", name) << state << SE_DEVICE_ADDED;
        QTest::addRow("removed, %s", name) << state << SE_DEVICE_REMOVED;
    }
}

void TestPnP::addedAndRemovedRaiseNoEvent()
{
    QFETCH(int, state);
    QFETCH(int, code);
    enter(state);
    m_f->mod.pnp.lSavedState = 2;
    markPresentation();

    m_f->mod.pnp.HandleSystemEvent(code);

    QCOMPARE(m_f->mod.debugWindow.bDbgLines, std::uint8_t(1));
    QCOMPARE(int(m_f->mod.machine.GetAppState()), state);
    QCOMPARE(m_f->calls(), QString());
    QVERIFY(!presented());
    QCOMPARE(m_f->mod.pnp.lSavedState, 2);
}

void TestPnP::codesOutsideRangeDoNothing_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("-1") << -1;
    QTest::newRow("4") << 4;
    QTest::newRow("256 + 2") << 258;
    QTest::newRow("most negative") << std::numeric_limits<int>::min();
    QTest::newRow("largest") << std::numeric_limits<int>::max();
}

void TestPnP::codesOutsideRangeDoNothing()
{
    QFETCH(int, code);
    enter(AS_ACTIVE_CONN);
    m_f->mod.pnp.lSavedState = 2;
    markPresentation();

    m_f->mod.pnp.HandleSystemEvent(code);

    QCOMPARE(qText(m_f->mod.debugWindow.text()), QString());
    QCOMPARE(m_f->mod.debugWindow.bDbgLines, std::uint8_t(0));
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    QCOMPARE(m_f->calls(), QString());
    QVERIFY(!presented());
    QCOMPARE(m_f->mod.pnp.lSavedState, 2);
}

void TestPnP::suspendThenResume_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("presentAtResume");
    QTest::addColumn<int>("saved");
    QTest::addColumn<QString>("suspendCalls");
    QTest::addColumn<QString>("resumeCalls");
    QTest::addColumn<int>("finalState");
    QTest::addColumn<bool>("timerAfterResume");

    QTest::newRow("connected") << int(AS_ACTIVE_CONN) << true << 1 << "close 100" << "open Vantorix 0" << int(AS_ACTIVE_CONN) << true;
    QTest::newRow("connected, device gone at resume") << int(AS_ACTIVE_CONN) << false << 1 << "close 100" << "open Vantorix 0" << int(AS_ACTIVE_DISCON) << true;
    QTest::newRow("disconnected") << int(AS_ACTIVE_DISCON) << true << 2 << "" << "open Vantorix 0" << int(AS_ACTIVE_CONN) << true;
    QTest::newRow("idle, nothing selected") << int(AS_IDLE) << true << 0 << "" << "" << int(AS_IDLE) << false;
}

void TestPnP::suspendThenResume()
{
    QFETCH(int, state);
    QFETCH(bool, presentAtResume);
    QFETCH(int, saved);
    QFETCH(QString, suspendCalls);
    QFETCH(QString, resumeCalls);
    QFETCH(int, finalState);
    QFETCH(bool, timerAfterResume);
    enter(state);

    m_f->mod.pnp.HandleSystemEvent(SE_SUSPENDING);

    QCOMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kCrLf);
    QCOMPARE(m_f->mod.pnp.lSavedState, saved);
    QCOMPARE(m_f->calls(), suspendCalls);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));
    QCOMPARE(m_f->mod.device.lDevHandle, -1);
    QVERIFY(!m_f->frm.tmrMain->isActive());
    QCOMPARE(m_f->frm.lblStatusMsg->text(), QStringLiteral("suspend"));

    m_f->fake.clearLog();
    m_f->fake.present = presentAtResume;
    m_f->mod.pnp.HandleSystemEvent(SE_RESUMING);

    QCOMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kCrLf + kResuming + kCrLf);
    QCOMPARE(m_f->calls(), resumeCalls);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), finalState);
    QCOMPARE(m_f->frm.tmrMain->isActive(), timerAfterResume);
    QCOMPARE(m_f->mod.pnp.lSavedState, saved);
    m_f->frm.tmrMain->stop();
}

void TestPnP::resumeWithoutSuspendRaisesClose_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("calls");
    QTest::addColumn<bool>("shown");

    // Code 0 is AE_CLOSE: it ends a connection, and idle ignores it.
    QTest::newRow("idle") << int(AS_IDLE) << "" << false;
    QTest::newRow("connected") << int(AS_ACTIVE_CONN) << "close 100" << true;
    QTest::newRow("disconnected") << int(AS_ACTIVE_DISCON) << "" << true;
}

void TestPnP::resumeWithoutSuspendRaisesClose()
{
    QFETCH(int, state);
    QFETCH(QString, calls);
    QFETCH(bool, shown);
    enter(state);
    markPresentation();

    m_f->mod.pnp.HandleSystemEvent(SE_RESUMING);

    QCOMPARE(qText(m_f->mod.debugWindow.text()), kResuming + kCrLf);
    QCOMPARE(m_f->calls(), calls);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_IDLE));
    QCOMPARE(m_f->mod.device.bDevInstance, std::uint8_t(255));
    QCOMPARE(presented(), shown);
    QCOMPARE(m_f->mod.pnp.lSavedState, 0);
}

void TestPnP::secondSuspendReopensAndResumeSuspendsAgain()
{
    enter(AS_ACTIVE_CONN);

    m_f->mod.pnp.HandleSystemEvent(SE_SUSPENDING);
    QCOMPARE(m_f->mod.pnp.lSavedState, 1);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));

    // AE_SUSPEND in AS_SUSPEND is taken as a resume.
    m_f->mod.pnp.HandleSystemEvent(SE_SUSPENDING);
    QCOMPARE(m_f->mod.pnp.lSavedState, 3);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    QCOMPARE(m_f->mod.device.lDevHandle, 101);

    // Code 3 acts as AE_SUSPEND in the connected state.
    m_f->mod.pnp.HandleSystemEvent(SE_RESUMING);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));
    QCOMPARE(m_f->mod.device.lDevHandle, -1);
    QVERIFY(!m_f->frm.tmrMain->isActive());

    QCOMPARE(m_f->calls(), QStringLiteral("close 100; open Vantorix 0; close 101"));
    QCOMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kCrLf + kSuspending + kCrLf + kResuming + kCrLf);
    QCOMPARE(m_f->fake.openHandles, 0);
}

void TestPnP::loadClearsFlagAndWindowStaysHidden()
{
    frmPnP &pnp = m_f->pnp;
    QVERIFY(!pnp.bPnPEvent);
    QCOMPARE(pnp.windowTitle(), QStringLiteral("Plug and Plag"));
    QCOMPARE(pnp.windowType(), Qt::Tool);
    QVERIFY(pnp.SysInfo);
    QCOMPARE(pnp.SysInfo->parent(), &pnp);

    m_f->frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&m_f->frm));
    QVERIFY(!pnp.isVisible());
}

void TestPnP::notificationSetsFlagThenHandles_data()
{
    QTest::addColumn<int>("notification");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("state");

    QTest::newRow("device arrival") << 0 << kAdded << int(AS_ACTIVE_CONN);
    QTest::newRow("device remove complete") << 1 << kRemoved << int(AS_ACTIVE_CONN);
    QTest::newRow("power suspend") << 2 << kSuspending << int(AS_SUSPEND);
    QTest::newRow("power resume") << 3 << kResuming << int(AS_IDLE);
}

void TestPnP::notificationSetsFlagThenHandles()
{
    QFETCH(int, notification);
    QFETCH(QString, message);
    QFETCH(int, state);
    enter(AS_ACTIVE_CONN);

    ::SysInfo *sysInfo = m_f->pnp.SysInfo;
    switch (notification) {
    case 0: Q_EMIT sysInfo->deviceArrival(QStringLiteral("/sys/devices/usb1/1-4")); break;
    case 1: Q_EMIT sysInfo->deviceRemoveComplete(QStringLiteral("/sys/devices/usb1/1-4")); break;
    case 2: Q_EMIT sysInfo->powerSuspend(); break;
    case 3: Q_EMIT sysInfo->powerResume(); break;
    }

    QVERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(qText(m_f->mod.debugWindow.text()), message + kCrLf);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), state);
    m_f->frm.tmrMain->stop();
}

QTEST_MAIN(TestPnP)
#include "tst_pnp.moc"
