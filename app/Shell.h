#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class BoardLink;
class frmMain;
class frmPnP;
struct Workbench;

// Start-up and shutdown, and the windows that live for the whole run.
class Shell {
public:
    explicit Shell(Workbench &work);
    ~Shell();

    // Start-up with the command line's text; recordings named in place of a
    // device name open in windows of their own once the main window stands.
    void Main(const QString &commandLine, const QStringList &recordings = {});
    void ShutdownApp();

    frmMain *mainWindow() const { return m_frmMain.get(); }
    frmPnP *pnpWindow() const { return m_frmPnP.get(); }

    // File, New Window: another main window with a session of its own, for
    // another board. Closing a window closes its board; closing the last
    // one ends the program, as File, Exit does in any window.
    frmMain *newWindow();
    // File, Watch Remote Board... and Watch: a window on a board elsewhere,
    // whose stream comes through this link.
    frmMain *newBoardElsewhere(std::unique_ptr<BoardLink> link, const QString &where);
    // The windows opened by New Window and still open.
    std::size_t otherWindowCount() const { return m_others.size(); }
    frmMain *otherWindow(std::size_t index) const;

    // The last step of a shutdown: end the process at once. Tests replace it
    // to watch a shutdown to its end.
    std::function<void()> endProgram;

private:
    struct OtherWindow;
    void wireWindow(frmMain &window);
    frmMain *addWindow(std::unique_ptr<OtherWindow> other);
    void closeFirstWindow();
    void closeOtherWindow(frmMain *window);
    void endSession(Workbench &work, frmMain &window);

    Workbench &m_work;
    std::unique_ptr<frmPnP> m_frmPnP;
    std::unique_ptr<frmMain> m_frmMain;
    bool m_ended = false;
    bool m_firstClosed = false;
    std::vector<std::unique_ptr<OtherWindow>> m_others;
    // Windows closed, gone once their close is over.
    std::vector<std::unique_ptr<OtherWindow>> m_closed;
};
