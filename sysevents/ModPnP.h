#pragma once

#include <cstdint>

class DebugWindow;
class AppStateMachine;

// System event codes.
constexpr std::int32_t SE_DEVICE_ADDED = 0;
constexpr std::int32_t SE_DEVICE_REMOVED = 1;
constexpr std::int32_t SE_SUSPENDING = 2;
constexpr std::int32_t SE_RESUMING = 3;

// One line per system notification; suspend and resume drive the state machine.
class ModPnP {
public:
    ModPnP(DebugWindow &window, AppStateMachine &machine) : m_window(window), m_machine(machine) {}

    void HandleSystemEvent(const std::int32_t &code);

    std::int32_t lSavedState = 0;

private:
    DebugWindow &m_window;
    AppStateMachine &m_machine;
};
