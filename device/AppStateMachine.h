#pragma once

#include "device/AppState.h"
#include "device/PollTimer.h"

#include <cstdint>

class DeviceHandle;

// Told at the end of every event that HandleAppEvent handled (not the ones
// it ignores), with the state before and after; the two may be the same.
// The session shows the new state from here, then tells its listeners.
class AppStateObserver {
public:
    virtual ~AppStateObserver() = default;
    virtual void appStateChanged(std::int32_t event, std::uint8_t from, std::uint8_t to) = 0;
};

// Opens and closes the selected device and runs the poll timer by the
// application state.
class AppStateMachine {
public:
    explicit AppStateMachine(DeviceHandle &device) : m_device(device) {}
    // The poll timer to switch; nullptr goes back to a plain one.
    // A plain one takes over whether the timer ran.
    void attach(PollTimer *tmrMain)
    {
        if (tmrMain == nullptr && m_tmrMain != &m_plainTimer)
            m_plainTimer.enabled = m_tmrMain->isEnabled();
        m_tmrMain = tmrMain != nullptr ? tmrMain : &m_plainTimer;
    }
    PollTimer &pollTimer() const { return *m_tmrMain; }
    // One observer, or none (nullptr).
    void setObserver(AppStateObserver *observer) { m_observer = observer; }

    void HandleAppEvent(std::int32_t event);
    std::uint8_t GetAppState() const { return bAppState; }

    std::uint8_t bAppState = AS_IDLE;

private:
    void setTimer(bool enabled);

    DeviceHandle &m_device;
    PlainPollTimer m_plainTimer;
    PollTimer *m_tmrMain = &m_plainTimer;
    AppStateObserver *m_observer = nullptr;
};
