#pragma once

#include "FakeVantorix.h"
#include "app/SystemNotifications.h"
#include "core/Workbench.h"
#include "forms/frmMain.h"
#include "forms/frmPnP.h"

#include <QString>
#include <QStringList>
#include <QTimer>

// The fake's log as Qt text, for comparisons in Qt tests.
inline QStringList qLog(const FakeVantorix &fake)
{
    QStringList entries;
    for (const std::string &entry : fake.log)
        entries << QString::fromStdString(entry);
    return entries;
}

inline QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A fresh session, with the desktop program's history and log, and a real
// main window over the recording fake. The poll timer is stopped so that a test decides when
// ticks happen.
struct MainFixture {
    MainFixture()
    {
        mod.decoder.InitDebugStrings();
        mod.device.sDevSymName = "Vantorix";
        frm.tmrMain->stop();
    }

    // Selects instance 0, opens it and forgets the calls that took. The timer
    // that the connection starts is stopped again: the test runs the ticks.
    void connect()
    {
        mod.device.SetDeviceInstance(0);
        mod.machine.HandleAppEvent(AE_OPEN);
        frm.tmrMain->stop();
        fake.clearLog();
    }

    QString calls() const { return QString::fromStdString(fake.calls()); }

    FakeVantorix fake;
    Workbench work{fake};
    // The session, under the name the tests have always used for it.
    Session &mod = work.session;
    frmPnP pnp{mod};
    // The notification window as the program's start-up makes it, with its
    // system-information control, before the main window.
    bool pnpHosted = (hostSysInfo(pnp), true);
    frmMain frm{work, pnp};
};
