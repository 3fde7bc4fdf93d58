#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// USB devices (whole devices, not their interfaces) added to and removed from
// the system, from a libudev monitor watched in the event loop.
class UdevDeviceSource : public QObject {
    Q_OBJECT

public:
    // Null when no monitor can be made; the reason went to stderr.
    static UdevDeviceSource *create(QObject *parent = nullptr);
    ~UdevDeviceSource() override;

Q_SIGNALS:
    void added(const QString &sysPath);
    void removed(const QString &sysPath);

private:
    struct UdevDeleter {
        void operator()(udev *u) const;
    };
    struct MonitorDeleter {
        void operator()(udev_monitor *m) const;
    };

    UdevDeviceSource(std::unique_ptr<udev, UdevDeleter> context,
                     std::unique_ptr<udev_monitor, MonitorDeleter> monitor, QObject *parent);
    void receiveAll();

    std::unique_ptr<udev, UdevDeleter> m_udev;
    std::unique_ptr<udev_monitor, MonitorDeleter> m_monitor;
    QSocketNotifier *m_notifier = nullptr;
};
