#include <QTimer> // MainFixture stops the poll timer

#include "MainFixture.h"
#include "device/AppState.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QtTest>

#include <memory>

namespace {

const QString kSuspending = QStringLiteral("Plug and Play Event Detected - system suspending\r\n");
const QString kResuming = QStringLiteral("Plug and Play Event Detected - system resuming\r\n");

QDBusMessage prepareForSleep(bool start)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << start;
    return signal;
}

// Returns once the bus has routed everything that connection sent before.
bool roundTrip(QDBusConnection &connection)
{
    return connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value();
}

} // namespace

// logind's PrepareForSleep on a private bus that stands in for the system
// bus, up to the state machine and the device. Runs under dbus-run-session.
class TestLogindSource : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void suspendClosesAndResumeReopens();
    void onlyTheOwnerOfLogindsNameIsHeard();

private:
    std::unique_ptr<QDBusConnection> m_logind;
    std::unique_ptr<QDBusConnection> m_stranger;
    std::unique_ptr<MainFixture> m_f;
};

void TestLogindSource::initTestCase()
{
    if (!QDBusConnection::systemBus().isConnected())
        QSKIP("needs a system bus: run under dbus-run-session with DBUS_SYSTEM_BUS_ADDRESS set");
    m_logind = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("fake-logind")));
    m_stranger = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("stranger")));
    QVERIFY(m_logind->isConnected());
    QVERIFY(m_stranger->isConnected());
    QVERIFY(m_logind->registerService(QStringLiteral("org.freedesktop.login1")));
}

void TestLogindSource::cleanupTestCase()
{
    m_logind.reset();
    m_stranger.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
}

void TestLogindSource::init()
{
    m_f = std::make_unique<MainFixture>();
    m_f->mod.device.sDevSymName = "Vantorix";
    m_f->connect();
    // The poll timer runs as in the program; its presence checks are not counted.
    m_f->frm.tmrMain->start();
}

void TestLogindSource::cleanup()
{
    m_f.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void TestLogindSource::suspendClosesAndResumeReopens()
{
    QVERIFY(m_logind->send(prepareForSleep(true)));
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kSuspending);
    QVERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(m_f->mod.pnp.lSavedState, 1);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));
    QCOMPARE(m_f->fake.count("close 100"), 1);
    QCOMPARE(m_f->fake.count("open"), 0);
    QCOMPARE(m_f->fake.openHandles, 0);

    m_f->pnp.bPnPEvent = false;
    QVERIFY(m_logind->send(prepareForSleep(false)));
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kResuming);
    QVERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    QCOMPARE(m_f->fake.count("open Vantorix 0"), 1);
    QCOMPARE(m_f->mod.device.lDevHandle, 101);
    QCOMPARE(m_f->fake.openHandles, 1);
}

void TestLogindSource::onlyTheOwnerOfLogindsNameIsHeard()
{
    // Had the stranger's suspend come through, the owner's would act as a
    // second suspend and reopen; had its resume, there would be two resumes.
    QVERIFY(m_stranger->send(prepareForSleep(true)));
    QVERIFY(roundTrip(*m_stranger));
    QVERIFY(m_logind->send(prepareForSleep(true)));
    QTRY_VERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(qText(m_f->mod.debugWindow.text()), kSuspending);
    QCOMPARE(m_f->mod.pnp.lSavedState, 1);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));

    m_f->pnp.bPnPEvent = false;
    QVERIFY(m_stranger->send(prepareForSleep(false)));
    QVERIFY(roundTrip(*m_stranger));
    QVERIFY(m_logind->send(prepareForSleep(false)));
    QTRY_VERIFY(m_f->pnp.bPnPEvent);
    QCOMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kResuming);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    QCOMPARE(m_f->fake.count("open"), 1);
    QCOMPARE(m_f->fake.count("close"), 1);
}

QTEST_MAIN(TestLogindSource)
#include "tst_logindsource.moc"
