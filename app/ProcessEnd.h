#pragma once

#include "app/SignalBridge.h"

class Shell;

// The ends of the process that do not come through the windows, brought to
// the shell's shutdown (capture off, close, the log's last lines), as File,
// Exit does: SIGTERM (a logout, a service manager, kill), SIGHUP (the
// terminal went) and SIGINT (Ctrl+C), unless inherited as ignored; and an
// exit() called while the program runs. The toolkit calls exit(1) when its
// connection to the X server breaks (the server ended, the session went);
// every end of our own goes through ShutdownApp, which ends the process
// without exit(), so the shutdown runs on exit()'s way out, windows and all
// (on a broken connection the toolkit's calls to the server do nothing),
// and the exit status stays the toolkit's. One at a time, on the GUI thread.
class ProcessEnd {
public:
    explicit ProcessEnd(Shell &shell);
    ~ProcessEnd();
    ProcessEnd(const ProcessEnd &) = delete;
    ProcessEnd &operator=(const ProcessEnd &) = delete;

    const SignalBridge &signalBridge() const { return m_signals; }

private:
    SignalBridge m_signals;
};
