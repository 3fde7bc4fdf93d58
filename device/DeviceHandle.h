#pragma once

#include "device/ProgramMessage.h"

#include <cstdint>
#include <string>

class VantorixApi;

// The one device handle and the selected instance: the only callers of the
// library's open, close and presence functions.
class DeviceHandle {
public:
    static constexpr std::uint8_t kNoInstance = 255;
    static constexpr std::int32_t kNoHandle = -1;

    DeviceHandle(VantorixApi &api, MessageSink &messages) : m_api(api), m_messages(messages) {}

    void SetDeviceInstance(std::uint8_t instance);
    std::uint8_t OpenDevice();
    void CloseDevice();
    bool CheckDevice();

    VantorixApi &api() const { return m_api; }

    std::int32_t lDevHandle = kNoHandle;
    std::uint8_t bDevInstance = kNoInstance;
    // Start-up puts the command line here, or "Vantorix" when it is empty.
    // Text in the system's 8-bit encoding, as the library takes it.
    std::string sDevSymName; // empty until start-up takes the command line

private:
    VantorixApi &m_api;
    MessageSink &m_messages;
};
