#include "app/Shell.h"

#include "core/ModMain.h"
#include "forms/frmMain.h"
#include "forms/frmPnP.h"
#include "forms/frmSplash.h"

#include <QLabel>
#include <cstdio>
#include <cstdlib>

namespace {
void endProcessNow()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
} // namespace

Shell::Shell(ModMain &mod) : endProgram(endProcessNow), m_mod(mod) {}

Shell::~Shell() = default;

void Shell::Main(const QString &commandLine)
{
    m_mod.decoder.InitDebugStrings();

    m_frmPnP = std::make_unique<frmPnP>(m_mod.pnp);

    m_frmMain = std::make_unique<frmMain>(m_mod, *m_frmPnP);
    m_frmMain->terminateHandler = [this] { ShutdownApp(); };
    m_frmMain->show();

    m_mod.device.sDevSymName = commandLine.toLocal8Bit().toStdString();
    if (m_mod.device.sDevSymName.empty()) {
        m_mod.device.sDevSymName = "Vantorix";
        frmSplash splash(m_frmMain.get());
        splash.exec();
    }

    m_frmMain->show();
    m_frmMain->raise();
    m_frmMain->activateWindow();

    m_frmMain->lblStatusMsg->setText(QStringLiteral("Initializing"));
    m_mod.device.bDevInstance = DeviceHandle::kNoInstance;
    m_mod.device.lDevHandle = DeviceHandle::kNoHandle;
    m_mod.machine.bAppState = AS_IDLE;
    m_frmMain->lblStatusMsg->setText(QStringLiteral("Idle"));
}

void Shell::ShutdownApp()
{
    m_mod.capture.SetCaptureUI(CC_OFF);
    m_mod.machine.HandleAppEvent(AE_CLOSE);
    // Unloading the main window runs its unload handler, which starts a
    // shutdown of its own; that one ends the program, so this run stops here.
    if (m_frmMain)
        m_frmMain->close();
    if (m_ended)
        return;
    m_ended = true;
    // The process ends without running destructors: the log's last lines
    // go to its file now.
    m_mod.log.stop();
    endProgram();
}
