#include "sysevents/LogindPowerSource.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <cstdio>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString kSignal = QStringLiteral("PrepareForSleep");

// Test programs make many of these; the user needs to hear each reason once.
void warnOnce(bool &said, const QString &text)
{
    if (said)
        return;
    said = true;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "glintwatch: %s\n", qPrintable(line));
}

bool saidNoBus = false;
bool saidNoSubscription = false;
bool saidNoLock = false;

void warnNoLock(const QString &reason)
{
    warnOnce(saidNoLock, QStringLiteral("logind gave no sleep delay lock (%1); the board may be closed only after the machine wakes")
                             .arg(reason));
}

} // namespace

LogindPowerSource *LogindPowerSource::create(QObject *parent)
{
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString reason = bus.lastError().message();
        warnOnce(saidNoBus, QStringLiteral("no D-Bus system bus%1; suspend/resume notifications are off")
                                .arg(reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason)));
        return nullptr;
    }
    auto *source = new LogindPowerSource(parent);
    if (!source->subscribe()) {
        warnOnce(saidNoSubscription, QStringLiteral("cannot listen to logind on the system bus (%1); suspend/resume notifications are off")
                                         .arg(bus.lastError().message()));
        delete source;
        return nullptr;
    }
    source->requestLock();
    return source;
}

LogindPowerSource::~LogindPowerSource()
{
    unsubscribe();
}

bool LogindPowerSource::subscribe()
{
    // Naming the service makes the bus deliver the signal only from its owner.
    return QDBusConnection::systemBus().connect(kService, kPath, kInterface, kSignal, this,
                                                SLOT(onPrepareForSleep(bool)));
}

void LogindPowerSource::unsubscribe()
{
    QDBusConnection::systemBus().disconnect(kService, kPath, kInterface, kSignal, this,
                                            SLOT(onPrepareForSleep(bool)));
}

void LogindPowerSource::onPrepareForSleep(bool start)
{
    m_sleeping = start;
    if (start) {
        // The handlers run inside the emit; logind waits until they returned.
        Q_EMIT suspending();
        releaseLock();
    } else {
        // Asked first: logind counts the lock once it has the call, so a
        // sleep during the reopening already waits for the next suspend work.
        requestLock();
        Q_EMIT resuming();
    }
}

// Asynchronous: the GUI thread never waits for logind. At most one request
// is out, and none while a lock is held.
void LogindPowerSource::requestLock()
{
    if (m_lockRequested || m_lock.isValid())
        return;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        warnNoLock(QStringLiteral("the system bus connection cannot pass file descriptors"));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Glintwatch")
         << QStringLiteral("Closing the board before sleep") << QStringLiteral("delay");
    // The reply reaches a slot through a posted event that is destroyed right
    // after the slot: no pending-call object keeps a copy of the descriptor.
    m_lockRequested = bus.callWithCallback(call, this, SLOT(onLockReply(QDBusMessage)),
                                           SLOT(onLockError(QDBusError)));
    if (!m_lockRequested)
        warnNoLock(bus.lastError().message());
}

void LogindPowerSource::onLockReply(const QDBusMessage &reply)
{
    m_lockRequested = false;
    const QVariant arg = reply.arguments().value(0);
    if (arg.metaType() != QMetaType::fromType<QDBusUnixFileDescriptor>()) {
        warnNoLock(QStringLiteral("Inhibit answered with signature \"%1\"").arg(reply.signature()));
        return;
    }
    const auto fd = arg.value<QDBusUnixFileDescriptor>();
    // A lock taken after PrepareForSleep(true) would hold logind up until its
    // timeout, since the suspend work is already done; a second lock is never
    // needed. Either one closes with the reply as this slot returns.
    if (m_sleeping || m_lock.isValid() || !fd.isValid())
        return;
    m_lock = fd;
}

void LogindPowerSource::onLockError(const QDBusError &error)
{
    m_lockRequested = false;
    warnNoLock(QStringLiteral("%1: %2").arg(error.name(), error.message()));
}

void LogindPowerSource::releaseLock()
{
    m_lock = QDBusUnixFileDescriptor();
}
