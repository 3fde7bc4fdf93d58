#include "forms/frmPnP.h"

#include "sysevents/ModPnP.h"
#include "sysevents/SysInfo.h"

frmPnP::frmPnP(ModPnP &pnp, QWidget *parent)
    : QWidget(parent, Qt::Tool), SysInfo(new ::SysInfo(this)), m_pnp(pnp)
{
    setWindowTitle(QStringLiteral("Plug and Plag"));
    connect(SysInfo, &::SysInfo::deviceArrival, this, &frmPnP::SysInfo_DeviceArrival);
    connect(SysInfo, &::SysInfo::deviceRemoveComplete, this, &frmPnP::SysInfo_DeviceRemoveComplete);
    connect(SysInfo, &::SysInfo::powerSuspend, this, &frmPnP::SysInfo_PowerSuspend);
    connect(SysInfo, &::SysInfo::powerResume, this, &frmPnP::SysInfo_PowerResume);
    Form_Load();
}

void frmPnP::Form_Load()
{
    bPnPEvent = false;
}

void frmPnP::SysInfo_DeviceArrival()
{
    bPnPEvent = true;
    m_pnp.HandleSystemEvent(SE_DEVICE_ADDED);
}

void frmPnP::SysInfo_DeviceRemoveComplete()
{
    bPnPEvent = true;
    m_pnp.HandleSystemEvent(SE_DEVICE_REMOVED);
}

void frmPnP::SysInfo_PowerSuspend()
{
    bPnPEvent = true;
    m_pnp.HandleSystemEvent(SE_SUSPENDING);
}

void frmPnP::SysInfo_PowerResume()
{
    bPnPEvent = true;
    m_pnp.HandleSystemEvent(SE_RESUMING);
}
