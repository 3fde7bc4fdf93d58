#pragma once

#include <QWidget>

class Session;
class SysInfo;

// The hidden notification window: never shown, not in the task bar. It hosts
// SysInfo and hands each of its four notifications to HandleSystemEvent.
class frmPnP : public QWidget {
    Q_OBJECT

public:
    explicit frmPnP(Session &session, QWidget *parent = nullptr);

    ::SysInfo *SysInfo = nullptr;

    // Set by every notification; the selection dialog's timer reads and clears it.
    bool bPnPEvent = false;

private:
    void Form_Load();
    void SysInfo_DeviceArrival();
    void SysInfo_DeviceRemoveComplete();
    void SysInfo_PowerSuspend();
    void SysInfo_PowerResume();

    Session &m_session;
};
