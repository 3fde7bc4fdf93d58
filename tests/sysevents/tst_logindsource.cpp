#include <QTimer> // MainFixture stops the poll timer

#include "MainFixture.h"
#include "device/AppState.h"
#include "sysevents/LogindPowerSource.h"
#include "sysevents/SysInfo.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kLogind = QStringLiteral("org.freedesktop.login1");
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

// True once every copy of the other end is closed: what logind waits for.
bool peerClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
}

// Open descriptors of this process that refer to the socket with this inode.
int copiesOf(ino_t inode)
{
    int n = 0;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &fd : fds) {
        struct stat st {};
        if (::stat(qPrintable(QStringLiteral("/proc/self/fd/") + fd), &st) == 0 && S_ISSOCK(st.st_mode)
            && st.st_ino == inode)
            ++n;
    }
    return n;
}

} // namespace

// logind's Inhibit: each granted delay lock is one end of a socket pair
// handed out; the fake keeps the other end to see it closed.
class FakeLogind : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Lock {
        QStringList args;
        int kept;
        ino_t sent;
    };

    ~FakeLogind() override { reset(); }
    void reset()
    {
        for (const Lock &lock : locks)
            ::close(lock.kept);
        locks.clear();
        calls = 0;
        refuse = false;
    }

    int calls = 0;
    bool refuse = false;
    std::vector<Lock> locks;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why,
                                    const QString &mode)
    {
        ++calls;
        if (refuse) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not allowed to take this lock"));
            return {};
        }
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            qFatal("socketpair failed");
        struct stat st {};
        ::fstat(ends[1], &st);
        locks.push_back({{what, who, why, mode}, ends[0], st.st_ino});
        // The reply carries a copy; ours closes when this value goes.
        QDBusUnixFileDescriptor sent;
        sent.giveFileDescriptor(ends[1]);
        return sent;
    }

    // Answered after every call the caller's connection sent before.
    void Fence() {}
};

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
    void suspendWorkIsDoneUnderADelayLock();
    void withoutALockSuspendAndResumeStillWork_data();
    void withoutALockSuspendAndResumeStillWork();

private:
    void makeFixture();
    void dropFixture();

    FakeLogind m_fake;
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
    QVERIFY(m_logind->registerService(kLogind));
    QVERIFY(m_logind->registerObject(QStringLiteral("/org/freedesktop/login1"), &m_fake,
                                     QDBusConnection::ExportAllSlots));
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
    makeFixture();
}

void TestLogindSource::makeFixture()
{
    m_f = std::make_unique<MainFixture>();
    m_f->mod.device.sDevSymName = "Vantorix";
    m_f->connect();
    // The poll timer runs as in the program; its presence checks are not counted.
    m_f->frm.tmrMain->start();
}

void TestLogindSource::cleanup()
{
    dropFixture();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// A source asks for a lock when it is made and on each waking; those calls
// may still be under way when it goes. The fence makes sure they reached the
// fake before it forgets them, so the next test counts only its own.
void TestLogindSource::dropFixture()
{
    m_f.reset();
    QVERIFY(m_logind->registerService(kLogind));
    const QDBusPendingCall fence = QDBusConnection::systemBus().asyncCall(QDBusMessage::createMethodCall(
        kLogind, QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Fence")));
    QTRY_VERIFY(fence.isFinished());
    QVERIFY(!fence.isError());
    m_fake.reset();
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

void TestLogindSource::suspendWorkIsDoneUnderADelayLock()
{
    auto *source = m_f->pnp.SysInfo->findChild<LogindPowerSource *>();
    QVERIFY(source);
    QTRY_COMPARE(m_fake.calls, 1);
    const QStringList &args = m_fake.locks.at(0).args;
    QCOMPARE(args.at(0), QStringLiteral("sleep"));
    QCOMPARE(args.at(1), QStringLiteral("Glintwatch"));
    QVERIFY(!args.at(2).isEmpty());
    QCOMPARE(args.at(3), QStringLiteral("delay"));

    // Connected after SysInfo: sees the lock as it was once the board was closed.
    struct Seen {
        int closes;
        int copies;
        bool released;
    };
    std::vector<Seen> seen;
    connect(source, &LogindPowerSource::suspending, source, [&] {
        const FakeLogind::Lock &lock = m_fake.locks.back();
        seen.push_back({m_f->fake.count("close"), copiesOf(lock.sent), peerClosed(lock.kept)});
    });

    // The fake answered Inhibit before it sends PrepareForSleep, so the
    // source has the lock by the time it hears the signal.
    for (int cycle = 0; cycle < 2; ++cycle) {
        QVERIFY(m_logind->send(prepareForSleep(true)));
        QTRY_VERIFY(peerClosed(m_fake.locks.at(cycle).kept));
        QCOMPARE(int(seen.size()), cycle + 1);
        QCOMPARE(seen.back().closes, cycle + 1);
        QCOMPARE(seen.back().copies, 1);
        QVERIFY(!seen.back().released);
        QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));

        QVERIFY(m_logind->send(prepareForSleep(false)));
        QTRY_COMPARE(m_fake.calls, cycle + 2);
        QTRY_COMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    }
    QCOMPARE(qText(m_f->mod.debugWindow.text()), (kSuspending + kResuming).repeated(2));

    // The lock taken on the last waking goes with the source.
    const int last = m_fake.locks.back().kept;
    QVERIFY(!peerClosed(last));
    m_f.reset();
    QTRY_VERIFY(peerClosed(last));
}

void TestLogindSource::withoutALockSuspendAndResumeStillWork_data()
{
    QTest::addColumn<bool>("logindRunning");
    QTest::newRow("no logind at start") << false;
    QTest::newRow("lock refused") << true;
}

void TestLogindSource::withoutALockSuspendAndResumeStillWork()
{
    QFETCH(bool, logindRunning);
    dropFixture();
    if (logindRunning) {
        m_fake.refuse = true;
        makeFixture();
        QTRY_COMPARE(m_fake.calls, 1);
    } else {
        QVERIFY(m_logind->unregisterService(kLogind));
        makeFixture();
        // The source's Inhibit went out before this call on the same connection.
        QDBusConnection bus = QDBusConnection::systemBus();
        QVERIFY(roundTrip(bus));
        QVERIFY(m_logind->registerService(kLogind));
    }

    QVERIFY(m_logind->send(prepareForSleep(true)));
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kSuspending);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_SUSPEND));
    QCOMPARE(m_f->fake.count("close 100"), 1);

    // Waking asks again; logind that came up in between grants it.
    QVERIFY(m_logind->send(prepareForSleep(false)));
    QTRY_COMPARE(qText(m_f->mod.debugWindow.text()), kSuspending + kResuming);
    QCOMPARE(int(m_f->mod.machine.GetAppState()), int(AS_ACTIVE_CONN));
    QTRY_COMPARE(m_fake.calls, logindRunning ? 2 : 1);
    QCOMPARE(int(m_fake.locks.size()), logindRunning ? 0 : 1);
}

QTEST_MAIN(TestLogindSource)
#include "tst_logindsource.moc"
