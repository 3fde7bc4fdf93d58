/*
 * Emits the four system notifications by hand on the SysInfo object of the hidden window, then
 * checks the flag, the debug text and the state machine they lead to. QtTest runs init and cleanup
 * around each data row, so every row starts from a new MainFixture and no text or state carries
 * over. The checks follow the emit with no wait, so the handling has to finish inside the emit.
 */
#include <QTimer> // MainFixture stops the poll timer

#include "MainFixture.h"
#include "device/AppState.h"
#include "core/ModPnP.h"
#include "sysevents/SysInfo.h"

#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kAdded = QStringLiteral("Plug and Play Event Detected - a device was added to system");
const QString kRemoved = QStringLiteral("Plug and Play Event Detected - a device was removed from system");
const QString kSuspending = QStringLiteral("Plug and Play Event Detected - system suspending");
const QString kResuming = QStringLiteral("Plug and Play Event Detected - system resuming");
const QString kCrLf = QStringLiteral("\r\n");

} // namespace

// The hidden window that feeds HandleSystemEvent, over a real main window.
// HandleSystemEvent itself is tested on the session alone (tst_pnp_core).
class TestPnP : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void loadClearsFlagAndWindowStaysHidden();
    void notificationSetsFlagThenHandles_data();
    void notificationSetsFlagThenHandles();

private:
    std::unique_ptr<MainFixture> m_f;
};

void TestPnP::init()
{
    m_f = std::make_unique<MainFixture>();
    m_f->mod.device.sDevSymName = "Vantorix";
}

void TestPnP::cleanup()
{
    // The fixture goes first, because its windows are top-level widgets and the check below would
    // count them.
    m_f.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestPnP::loadClearsFlagAndWindowStaysHidden()
{
    frmPnP &pnp = m_f->pnp;
    QVERIFY(!pnp.bPnPEvent);
    QCOMPARE(pnp.windowTitle(), QStringLiteral("Plug and Plag"));
    QCOMPARE(pnp.windowType(), Qt::Tool);
    // QVERIFY leaves the function on failure, so the next line never dereferences a null pointer.
    QVERIFY(pnp.SysInfo);
    QCOMPARE(pnp.SysInfo->parent(), &pnp);

    // Waiting until the main window is exposed gives the hidden one its chance to appear before
    // the negative check.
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
    // No suspend comes before this resume, so the connected session ends in idle.
    QTest::newRow("power resume") << 3 << kResuming << int(AS_IDLE);
}

void TestPnP::notificationSetsFlagThenHandles()
{
    QFETCH(int, notification);
    QFETCH(QString, message);
    QFETCH(int, state);
    // Starting from connected makes "state unchanged" in the first two rows distinct from idle.
    m_f->connect();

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
