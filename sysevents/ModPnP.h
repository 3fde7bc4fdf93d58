#pragma once

#include <cstdint>
#include <string_view>

class DebugWindow;
class AppStateMachine;

// System event codes.
constexpr std::int32_t SE_DEVICE_ADDED = 0;
constexpr std::int32_t SE_DEVICE_REMOVED = 1;
constexpr std::int32_t SE_SUSPENDING = 2;
constexpr std::int32_t SE_RESUMING = 3;

// Told of every system notification that HandleSystemEvent handles, with the
// line it writes, just before it writes it.
class SystemEventObserver {
public:
    virtual ~SystemEventObserver() = default;
    virtual void systemEvent(std::int32_t code, std::string_view line) = 0;
};

// One line per system notification; suspend and resume drive the state machine.
class ModPnP {
public:
    ModPnP(DebugWindow &window, AppStateMachine &machine) : m_window(window), m_machine(machine) {}

    void HandleSystemEvent(const std::int32_t &code);
    // One observer, or none (nullptr).
    void setObserver(SystemEventObserver *observer) { m_observer = observer; }

    std::int32_t lSavedState = 0;

private:
    DebugWindow &m_window;
    AppStateMachine &m_machine;
    SystemEventObserver *m_observer = nullptr;
};
