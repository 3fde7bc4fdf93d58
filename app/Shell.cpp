#include "app/Shell.h"

#include "app/SystemNotifications.h"
#include "core/Workbench.h"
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

Shell::Shell(Workbench &work) : endProgram(endProcessNow), m_work(work) {}

Shell::~Shell() = default;

void Shell::Main(const QString &commandLine, const QStringList &recordings)
{
    // The token table is filled when the session is made, before any window.
    m_frmPnP = std::make_unique<frmPnP>(m_work.session);
    hostSysInfo(*m_frmPnP);

    m_frmMain = std::make_unique<frmMain>(m_work, *m_frmPnP);
    m_frmMain->terminateHandler = [this] { ShutdownApp(); };
    m_frmMain->show();

    // Opened with recordings, the program is not asked for a device name.
    if (!m_work.session.takeCommandLine(commandLine.toLocal8Bit().toStdString()) && recordings.isEmpty()) {
        frmSplash splash(m_frmMain.get());
        splash.exec();
    }

    m_frmMain->show();
    m_frmMain->raise();
    m_frmMain->activateWindow();

    m_frmMain->lblStatusMsg->setText(QStringLiteral("Initializing"));
    m_work.session.confirmStartValues();
    m_frmMain->lblStatusMsg->setText(QStringLiteral("Idle"));

    // The token table the user chose in an earlier run, if any: it decodes
    // from the first read, since no device is open before the user opens one.
    m_frmMain->restoreTokenTable();

    for (const QString &path : recordings)
        m_frmMain->OpenRecording(path);
}

void Shell::ShutdownApp()
{
    m_work.session.shutdown();
    // Unloading the main window runs its unload handler, which starts a
    // shutdown of its own; that one ends the program, so this run stops here.
    if (m_frmMain)
        m_frmMain->close();
    if (m_ended)
        return;
    m_ended = true;
    // The process ends without running destructors: the log's last lines
    // (or the recording's last records) go to its file now.
    if (m_frmMain)
        m_frmMain->StopLog();
    m_work.log.stop();
    endProgram();
}
