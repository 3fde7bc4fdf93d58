#pragma once

#include <QDBusUnixFileDescriptor>
#include <QObject>

class QDBusError;
class QDBusMessage;

// logind's PrepareForSleep signal on the system bus: true before the system
// sleeps, false after it woke up. Only the owner of org.freedesktop.login1 is
// heard, so no other bus client can put the program to sleep.
//
// A delay inhibitor lock makes logind wait for the suspending() handlers:
// the lock is held while awake and released once they returned.
class LogindPowerSource : public QObject {
    Q_OBJECT

public:
    // Null without a system bus; the reason went to stderr.
    static LogindPowerSource *create(QObject *parent = nullptr);
    ~LogindPowerSource() override;

Q_SIGNALS:
    void suspending();
    void resuming();

private Q_SLOTS:
    void onPrepareForSleep(bool start);
    void onLockReply(const QDBusMessage &reply);
    void onLockError(const QDBusError &error);

private:
    explicit LogindPowerSource(QObject *parent) : QObject(parent) {}
    bool subscribe();
    void unsubscribe();
    void requestLock();
    void releaseLock();

    // The only reference to the descriptor once its reply was handled:
    // dropping it closes the descriptor, which is what logind waits for.
    QDBusUnixFileDescriptor m_lock;
    bool m_lockRequested = false;
    bool m_sleeping = false;
};
