#pragma once

#include <QString>
#include <cstdint>

class VantorixApi;
class DebugWindow;

// The one device handle and the selected instance: the only callers of the
// library's open, close and presence functions.
class DeviceHandle {
public:
    DeviceHandle(VantorixApi &api, DebugWindow &window) : m_api(api), m_window(window) {}

    void SetDeviceInstance(std::uint8_t instance);
    std::uint8_t OpenDevice();
    void CloseDevice();
    bool CheckDevice();

    VantorixApi &api() const { return m_api; }

    std::int32_t lDevHandle = -1;
    std::uint8_t bDevInstance = 255;
    // Start-up puts the command line here, or "Vantorix" when it is empty.
    QString sDevSymName; // empty until start-up takes the command line

private:
    VantorixApi &m_api;
    DebugWindow &m_window;
};
