#include "app/ProcessEnd.h"

#include "app/Shell.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <utility>

namespace {
// The shell of the ProcessEnd that is there.
Shell *g_shell = nullptr;

void shutDownOnExit()
{
    Shell *shell = std::exchange(g_shell, nullptr);
    if (shell == nullptr || QCoreApplication::instance() == nullptr
        || QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    // exit() goes on from here, with its own status.
    shell->endProgram = [] {};
    shell->ShutdownApp();
}
} // namespace

ProcessEnd::ProcessEnd(Shell &shell) : m_signals({SIGTERM, SIGHUP, SIGINT})
{
    QObject::connect(&m_signals, &SignalBridge::received, &m_signals, [&shell](int) { shell.ShutdownApp(); });
    static const bool registered = std::atexit(shutDownOnExit) == 0;
    (void)registered;
    g_shell = &shell;
}

ProcessEnd::~ProcessEnd()
{
    g_shell = nullptr;
}
