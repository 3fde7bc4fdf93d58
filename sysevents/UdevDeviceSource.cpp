#include "sysevents/UdevDeviceSource.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include <libudev.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Test programs make many of these; the user needs to hear each reason once.
void warnOnce(bool &said, const char *text)
{
    if (said)
        return;
    said = true;
    std::fprintf(stderr, "glintwatch: %s\n", text);
}

bool saidCannotStart = false;
bool saidNoDaemon = false;

} // namespace

void UdevDeviceSource::UdevDeleter::operator()(udev *u) const
{
    udev_unref(u);
}

void UdevDeviceSource::MonitorDeleter::operator()(udev_monitor *m) const
{
    udev_monitor_unref(m);
}

UdevDeviceSource *UdevDeviceSource::create(QObject *parent)
{
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) {
        warnOnce(saidCannotStart, "cannot use libudev; device added/removed notifications are off");
        return nullptr;
    }
    std::unique_ptr<udev_monitor, MonitorDeleter> monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
    if (!monitor
        || udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(monitor.get()) < 0) {
        warnOnce(saidCannotStart, "cannot open a udev monitor; device added/removed notifications are off");
        return nullptr;
    }
    // Without a udev daemon the monitor opens fine and simply hears nothing.
    // It stays, so a daemon started later (or umockdev's mock, which sets
    // UMOCKDEV_DIR) is heard.
    if (access("/run/udev/control", F_OK) != 0 && qEnvironmentVariableIsEmpty("UMOCKDEV_DIR"))
        warnOnce(saidNoDaemon, "no udev daemon (/run/udev/control is missing); device added/removed notifications will not arrive");
    return new UdevDeviceSource(std::move(context), std::move(monitor), parent);
}

UdevDeviceSource::UdevDeviceSource(std::unique_ptr<udev, UdevDeleter> context,
                                   std::unique_ptr<udev_monitor, MonitorDeleter> monitor, QObject *parent)
    : QObject(parent), m_udev(std::move(context)), m_monitor(std::move(monitor))
{
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor.get()), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevDeviceSource::receiveAll);
}

UdevDeviceSource::~UdevDeviceSource()
{
    // The notifier must let go of the fd before the monitor closes it.
    delete m_notifier;
}

void UdevDeviceSource::receiveAll()
{
    // The fd is non-blocking: take everything queued, until the monitor has none.
    while (udev_device *device = udev_monitor_receive_device(m_monitor.get())) {
        const char *action = udev_device_get_action(device);
        const QString sysPath = QString::fromLocal8Bit(udev_device_get_syspath(device));
        udev_device_unref(device);
        // One plug also brings bind, unbind and change events: not ours.
        if (action && std::strcmp(action, "add") == 0)
            Q_EMIT added(sysPath);
        else if (action && std::strcmp(action, "remove") == 0)
            Q_EMIT removed(sysPath);
    }
}
