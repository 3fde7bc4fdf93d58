#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>

class QDBusMessage;

// Desktop notifications through the freedesktop notification service on
// the session bus (org.freedesktop.Notifications). Sent without waiting:
// a bus that is slow or missing costs the caller nothing, and a failure is
// told once by failed(). A notification clicked is told by activated().
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject *parent = nullptr);

    // Shows summary and body; number is given back by activated() when the
    // notification is clicked.
    void notify(const QString &summary, const QString &body, std::uint64_t number);

signals:
    void activated(std::uint64_t number);
    void failed(const QString &why);

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QHash<uint, std::uint64_t> m_sent;
    bool m_toldFailure = false;
};
