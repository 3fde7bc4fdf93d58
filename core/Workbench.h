#pragma once

#include "core/BoardSharing.h"
#include "core/HistoryRecorder.h"
#include "core/Session.h"
#include "display/History.h"
#include "display/LogFile.h"

class VantorixApi;

// What the desktop program keeps for a run: the session, the history of
// everything it told since start-up, and the log that writes that history
// to a file while one runs, and the offer of its board to this user's other
// viewers while it holds one.
struct Workbench {
    explicit Workbench(VantorixApi &api) : session(api) {}
    Workbench(const Workbench &) = delete;
    Workbench &operator=(const Workbench &) = delete;

    Session session;
    History history;
    HistoryRecorder recorder{session, history};
    LogFile log{history};
    BoardSharing sharing{session};
};
