#include "forms/frmPnP.h"

#include "core/Session.h"
#include "sysevents/SysInfo.h"

frmPnP::frmPnP(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Tool), SysInfo(new ::SysInfo(this)), m_session(session)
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
    m_session.systemEvent(SE_DEVICE_ADDED);
}

void frmPnP::SysInfo_DeviceRemoveComplete()
{
    bPnPEvent = true;
    m_session.systemEvent(SE_DEVICE_REMOVED);
}

void frmPnP::SysInfo_PowerSuspend()
{
    bPnPEvent = true;
    m_session.systemEvent(SE_SUSPENDING);
}

void frmPnP::SysInfo_PowerResume()
{
    bPnPEvent = true;
    m_session.systemEvent(SE_RESUMING);
}
