#pragma once

#include "capture/CaptureControl.h"
#include "capture/DebugDecoder.h"
#include "capture/PollCycle.h"
#include "core/HistoryRecorder.h"
#include "device/AppStateMachine.h"
#include "device/DeviceHandle.h"
#include "device/StatePresentation.h"
#include "display/DebugWindow.h"
#include "display/History.h"
#include "display/LogFile.h"
#include "sysevents/ModPnP.h"

class VantorixApi;

// The application variables and the procedures that share them, the same for
// every face. Every variable holds its start value from construction, before
// any window exists; a test makes a fresh one to start clean. What the
// procedures show goes to plain values until a face attaches its controls.
struct ModMain {
    explicit ModMain(VantorixApi &libraryApi) : api(libraryApi) {}
    ModMain(const ModMain &) = delete;
    ModMain &operator=(const ModMain &) = delete;

    VantorixApi &api;
    DebugWindow debugWindow;
    DebugDecoder decoder{debugWindow};
    DeviceHandle device{api, debugWindow};
    CaptureControl capture{device};
    StatePresentation presentation{device, capture};
    AppStateMachine machine{device, presentation};
    PollCycle poll{device, machine, capture, decoder};
    ModPnP pnp{debugWindow, machine};
    // What the firmware said and what happened to the device, from start-up;
    // the log writes it to a file while one runs.
    History history;
    HistoryRecorder recorder{debugWindow, device, machine, pnp, history};
    LogFile log{history};
};
