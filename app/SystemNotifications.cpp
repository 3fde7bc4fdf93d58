/*
 * Attaches a system-information object to a notification window and routes its device and power
 * signals to the window's handlers.
 */
#include "app/SystemNotifications.h"

#include "forms/frmPnP.h"
#include "sysevents/SysInfo.h"

void hostSysInfo(frmPnP &window)
{
    // A repeated call stops here; connecting again would run each handler twice.
    if (window.SysInfo != nullptr)
        return;
    ::SysInfo *info = new ::SysInfo(&window);
    window.SysInfo = info;
    QObject::connect(info, &::SysInfo::deviceArrival, &window, &frmPnP::SysInfo_DeviceArrival);
    QObject::connect(info, &::SysInfo::deviceRemoveComplete, &window, &frmPnP::SysInfo_DeviceRemoveComplete);
    QObject::connect(info, &::SysInfo::powerSuspend, &window, &frmPnP::SysInfo_PowerSuspend);
    QObject::connect(info, &::SysInfo::powerResume, &window, &frmPnP::SysInfo_PowerResume);
}
