#pragma once

#include "device/ProgramMessage.h"

#include <cstdint>

class AppStateMachine;

// System event codes.
constexpr std::int32_t SE_DEVICE_ADDED = 0;
constexpr std::int32_t SE_DEVICE_REMOVED = 1;
constexpr std::int32_t SE_SUSPENDING = 2;
constexpr std::int32_t SE_RESUMING = 3;

// One message per system notification; suspend and resume drive the state machine.
class ModPnP {
public:
    ModPnP(MessageSink &messages, AppStateMachine &machine) : m_messages(messages), m_machine(machine) {}

    void HandleSystemEvent(const std::int32_t &code);

    std::int32_t lSavedState = 0;

private:
    MessageSink &m_messages;
    AppStateMachine &m_machine;
};
