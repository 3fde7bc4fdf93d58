#pragma once

#include "device/AppState.h"

#include <cstdint>

class QTimer;
class DeviceHandle;
class StatePresentation;

// Opens and closes the selected device and runs the poll timer by the
// application state.
class AppStateMachine {
public:
    AppStateMachine(DeviceHandle &device, StatePresentation &presentation)
        : m_device(device), m_presentation(presentation) {}
    void attach(QTimer *tmrMain) { m_tmrMain = tmrMain; }

    void HandleAppEvent(std::int32_t event);
    std::uint8_t GetAppState() const { return bAppState; }

    std::uint8_t bAppState = AS_IDLE;

private:
    void setTimer(bool enabled);

    DeviceHandle &m_device;
    StatePresentation &m_presentation;
    QTimer *m_tmrMain = nullptr;
};
