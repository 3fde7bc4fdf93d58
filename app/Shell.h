#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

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

    // The last step of a shutdown: end the process at once. Tests replace it
    // to watch a shutdown to its end.
    std::function<void()> endProgram;

private:
    Workbench &m_work;
    std::unique_ptr<frmPnP> m_frmPnP;
    std::unique_ptr<frmMain> m_frmMain;
    bool m_ended = false;
};
