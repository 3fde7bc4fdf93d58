#pragma once

#include "core/StateLook.h"

#include <cstdint>
#include <string>

class DeviceHandle;
class CaptureControl;

// Decides how an application state shows and which capture commands it
// issues; the look itself is the face's.
class StatePresentation {
public:
    StatePresentation(DeviceHandle &device, CaptureControl &capture) : m_device(device), m_capture(capture) {}
    // The look to work on; nullptr goes back to plain values.
    void attach(StateLook *look) { m_look = look != nullptr ? look : &m_plain; }

    void ShowAppState(std::uint8_t state);

    // "Glintwatch - " + symbolic name + instance, the caption while a device is selected.
    static std::string activeCaption(const DeviceHandle &device);

private:
    DeviceHandle &m_device;
    CaptureControl &m_capture;
    PlainStateLook m_plain;
    StateLook *m_look = &m_plain;
};
