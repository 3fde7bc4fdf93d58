/*
 * Turns four system notifications into session events; each handler sets bPnPEvent before it calls
 * the session, so whatever that call runs already finds the flag set.
 */
#include "forms/frmPnP.h"

#include "core/Session.h"

frmPnP::frmPnP(Session &session, QWidget *parent)
    : QWidget(parent, Qt::Tool), m_session(session)
{
    setWindowTitle(QStringLiteral("Plug and Plag"));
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
