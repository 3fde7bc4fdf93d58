#include "sysevents/LogindPowerSource.h"

#include <QDBusConnection>
#include <QDBusError>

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
    if (start)
        Q_EMIT suspending();
    else
        Q_EMIT resuming();
}
