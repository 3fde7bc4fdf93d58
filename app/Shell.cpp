#include "app/Shell.h"

#include "app/SystemNotifications.h"
#include "core/RemoteBoard.h"
#include "core/Workbench.h"
#include "device/NoBoardApi.h"
#include "forms/frmMain.h"
#include "forms/frmPnP.h"
#include "forms/frmSplash.h"

#include <QLabel>
#include <QTimer>

#include <algorithm>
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

// A window of New Window's: its own session, history and log, its own
// notification window, on the same library.
struct Shell::OtherWindow {
    explicit OtherWindow(VantorixApi &api) : work(api) {}
    // A board elsewhere: nothing reaches a library from this window.
    explicit OtherWindow(std::unique_ptr<NoBoardApi> none) : noBoard(std::move(none)), work(*noBoard) {}
    std::unique_ptr<NoBoardApi> noBoard;
    Workbench work;
    std::unique_ptr<frmPnP> pnp;
    std::unique_ptr<frmMain> frm;
};

Shell::Shell(Workbench &work) : endProgram(endProcessNow), m_work(work) {}

Shell::~Shell() = default;

void Shell::Main(const QString &commandLine, const QStringList &recordings)
{
    // The token table is filled when the session is made, before any window.
    m_frmPnP = std::make_unique<frmPnP>(m_work.session);
    hostSysInfo(*m_frmPnP);

    m_frmMain = std::make_unique<frmMain>(m_work, *m_frmPnP);
    m_frmMain->terminateHandler = [this] { ShutdownApp(); };
    wireWindow(*m_frmMain);
    // With no other window, closing this one is File, Exit, as it always was.
    m_frmMain->closeHandler = [this] {
        if (m_others.empty())
            ShutdownApp();
        else
            closeFirstWindow();
    };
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

void Shell::wireWindow(frmMain &window)
{
    window.newWindowHandler = [this] { newWindow(); };
    window.remoteHandler = [this](const std::vector<std::string> &command, const QString &where) {
        newBoardElsewhere(commandLink(command), where);
    };
    window.watchHandler = [this](const std::string &serial) {
        newBoardElsewhere(watchLink(serial), QStringLiteral("watching %1").arg(QString::fromStdString(serial)));
    };
}

frmMain *Shell::addWindow(std::unique_ptr<OtherWindow> other)
{
    other->pnp = std::make_unique<frmPnP>(other->work.session);
    // This machine's devices and power are no business of a board elsewhere.
    if (!other->noBoard)
        hostSysInfo(*other->pnp);
    other->frm = std::make_unique<frmMain>(other->work, *other->pnp);
    frmMain *window = other->frm.get();
    window->terminateHandler = [this] { ShutdownApp(); };
    wireWindow(*window);
    window->closeHandler = [this, window] { closeOtherWindow(window); };
    m_others.push_back(std::move(other));
    window->show();
    return window;
}

frmMain *Shell::newBoardElsewhere(std::unique_ptr<BoardLink> link, const QString &where)
{
    frmMain *window = addWindow(std::make_unique<OtherWindow>(std::make_unique<NoBoardApi>()));
    window->lblStatusMsg->setText(QStringLiteral("Initializing"));
    window->session().confirmStartValues();
    window->lblStatusMsg->setText(QStringLiteral("Idle"));
    window->restoreTokenTable();
    window->showBoardElsewhere(std::move(link), where);
    return window;
}

frmMain *Shell::newWindow()
{
    frmMain *window = addWindow(std::make_unique<OtherWindow>(m_work.session.api));
    // Its boards are claimed as the first window's are: two windows never
    // share one board; the second is offered to watch the first's.
    if (m_work.session.claimsBoards())
        window->session().claimBoardsAs("glintwatch");
    // The device name the program was started with, for this window's board too.
    window->session().takeCommandLine(m_work.session.symbolicName());
    window->lblStatusMsg->setText(QStringLiteral("Initializing"));
    window->session().confirmStartValues();
    window->lblStatusMsg->setText(QStringLiteral("Idle"));
    window->restoreTokenTable();
    return window;
}

frmMain *Shell::otherWindow(std::size_t index) const
{
    return index < m_others.size() ? m_others[index]->frm.get() : nullptr;
}

void Shell::endSession(Workbench &work, frmMain &window)
{
    // The window's board goes as at the end of the program: capture off,
    // close; a board elsewhere's link stops first. Its watchers get the end.
    window.endBoardElsewhere();
    work.session.shutdown();
    work.sharing.close();
    work.session.closeLeftoverHandle();
    window.StopLog();
    work.log.stop();
}

void Shell::closeFirstWindow()
{
    // Other windows go on; the program ends with the last of them.
    if (m_firstClosed)
        return;
    m_firstClosed = true;
    endSession(m_work, *m_frmMain);
}

void Shell::closeOtherWindow(frmMain *window)
{
    const auto it = std::find_if(m_others.begin(), m_others.end(),
                                 [window](const auto &other) { return other->frm.get() == window; });
    if (it == m_others.end())
        return;
    endSession((*it)->work, *window);
    // The window is in its own close: it goes once that is over.
    m_closed.push_back(std::move(*it));
    m_others.erase(it);
    QTimer::singleShot(0, m_frmMain.get(), [this] { m_closed.clear(); });
    if (m_others.empty() && m_firstClosed)
        ShutdownApp();
}

void Shell::ShutdownApp()
{
    // Every other window's board goes first, as this one's does below.
    for (const auto &other : m_others) {
        if (!m_ended)
            endSession(other->work, *other->frm);
    }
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
