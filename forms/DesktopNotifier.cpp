/*
 * Sends notifications as asynchronous D-Bus calls and ties the service's answers back to the
 * caller's numbers. The reply to a call carries the id the service chose, and m_sent maps that id
 * to the number. A later click signal looks the id up to emit activated(), and a close signal
 * forgets it.
 */
#include "forms/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Notifications older than this are forgotten when their service never
// says they closed.
constexpr int kMaxRemembered = 64;
} // namespace

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slot is matched by its signature text at run time, so the argument types here, the
    // slot's declaration and the D-Bus signal must stay in step.
    bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                SLOT(actionInvoked(uint, QString)));
    bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
}

void DesktopNotifier::notify(const QString &summary, const QString &body, std::uint64_t number)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The body is the firmware's text: the service takes a little markup,
    // which the line must never be read as.
    QString plain = body.toHtmlEscaped();
    // The arguments go by position: uint(0) replaces no earlier notification, the list pairs the
    // action key "default" with its label, and -1 leaves the timeout to the service.
    call << QStringLiteral("Glintwatch") << uint(0) << QStringLiteral("glintwatch") << summary << plain
         << QStringList{QStringLiteral("default"), QStringLiteral("Show")} << QVariantMap() << int(-1);
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, number](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // The flag is not reset by a later success, so failed() comes at most once per
            // notifier.
            if (!m_toldFailure) {
                m_toldFailure = true;
                emit failed(reply.error().message());
            }
            return;
        }
        // Room is made before the insert, so the map holds at most 64 entries.
        if (m_sent.size() >= kMaxRemembered)
            m_sent.erase(m_sent.begin());
        m_sent.insert(reply.value(), number);
    });
}

void DesktopNotifier::actionInvoked(uint id, const QString &action)
{
    const auto it = m_sent.constFind(id);
    // Ids that are not in m_sent are ignored.
    if (it == m_sent.constEnd() || action != QStringLiteral("default"))
        return;
    emit activated(*it);
}

void DesktopNotifier::notificationClosed(uint id, uint)
{
    m_sent.remove(id);
}
