#include "sysevents/SysInfo.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include "sysevents/LogindPowerSource.h"
#include "sysevents/UdevDeviceSource.h"
#endif

SysInfo::SysInfo(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_LINUX
    // Each source stands alone: a missing udev or system bus costs only its own
    // notifications, and the source has said so on stderr.
    if (auto *devices = UdevDeviceSource::create(this)) {
        connect(devices, &UdevDeviceSource::added, this, &SysInfo::deviceArrival);
        connect(devices, &UdevDeviceSource::removed, this, &SysInfo::deviceRemoveComplete);
    }
    if (auto *power = LogindPowerSource::create(this)) {
        connect(power, &LogindPowerSource::suspending, this, &SysInfo::powerSuspend);
        connect(power, &LogindPowerSource::resuming, this, &SysInfo::powerResume);
    }
#endif
}
