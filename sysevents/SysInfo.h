#pragma once

#include <QObject>
#include <QString>

// The system-information control: the operating system's device-arrival,
// device-removal, suspend and resume notifications as four signals, each
// emitted on the UI thread. What stands behind them is the platform's business;
// nothing above this class knows about udev, logind or window messages.
class SysInfo : public QObject {
    Q_OBJECT

public:
    explicit SysInfo(QObject *parent = nullptr);

Q_SIGNALS:
    // name identifies the device for a log; nobody in the program relies on it.
    void deviceArrival(const QString &name);
    void deviceRemoveComplete(const QString &name);
    void powerSuspend();
    void powerResume();
};
