#pragma once

#include <QObject>

// logind's PrepareForSleep signal on the system bus: true before the system
// sleeps, false after it woke up. Only the owner of org.freedesktop.login1 is
// heard, so no other bus client can put the program to sleep.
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

private:
    explicit LogindPowerSource(QObject *parent) : QObject(parent) {}
    bool subscribe();
    void unsubscribe();
};
