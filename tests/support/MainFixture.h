#pragma once

#include "FakeVantorix.h"
#include "app/ModMain.h"
#include "forms/frmMain.h"
#include "forms/frmPnP.h"

#include <QStringList>
#include <QTimer>

// A fresh set of application variables with a real main window over the
// recording fake. The poll timer is stopped so that a test decides when
// ticks happen.
struct MainFixture {
    MainFixture()
    {
        mod.decoder.InitDebugStrings();
        mod.device.sDevSymName = QStringLiteral("Vantorix");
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

    QString calls() const { return fake.log.join(QStringLiteral("; ")); }

    FakeVantorix fake;
    ModMain mod{fake};
    frmPnP pnp{mod.pnp};
    frmMain frm{mod, pnp};
};
