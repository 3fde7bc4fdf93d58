#pragma once

#include "device/AppState.h"
#include "device/StateLook.h"

#include <cstdint>

class DeviceHandle;
class StatePresentation;

// Opens and closes the selected device and runs the poll timer by the
// application state.
class AppStateMachine {
public:
    AppStateMachine(DeviceHandle &device, StatePresentation &presentation)
        : m_device(device), m_presentation(presentation) {}
    // The poll timer to switch; nullptr goes back to a plain one.
    void attach(PollTimer *tmrMain) { m_tmrMain = tmrMain != nullptr ? tmrMain : &m_plainTimer; }
    PollTimer &pollTimer() const { return *m_tmrMain; }

    void HandleAppEvent(std::int32_t event);
    std::uint8_t GetAppState() const { return bAppState; }

    std::uint8_t bAppState = AS_IDLE;

private:
    void setTimer(bool enabled);

    DeviceHandle &m_device;
    StatePresentation &m_presentation;
    PlainPollTimer m_plainTimer;
    PollTimer *m_tmrMain = &m_plainTimer;
};
