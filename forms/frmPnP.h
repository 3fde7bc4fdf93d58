#pragma once

#include <QWidget>

class Session;
class SysInfo;

// The hidden notification window: never shown, not in the task bar. It hosts
// SysInfo and hands each of its four notifications to HandleSystemEvent.
// The window knows the notifications only by these four handlers: the
// program's start-up (app/SystemNotifications.h) puts SysInfo in it and
// connects its signals to them.
class frmPnP : public QWidget {
    Q_OBJECT

public:
    explicit frmPnP(Session &session, QWidget *parent = nullptr);

    // The system-information control the window hosts (its child).
    ::SysInfo *SysInfo = nullptr;

    // Set by every notification; the selection dialog's timer reads and clears it.
    bool bPnPEvent = false;

    void SysInfo_DeviceArrival();
    void SysInfo_DeviceRemoveComplete();
    void SysInfo_PowerSuspend();
    void SysInfo_PowerResume();

private:
    void Form_Load();

    Session &m_session;
};
