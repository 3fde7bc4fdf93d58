#pragma once

#include "capture/CaptureControls.h"

#include <array>
#include <cstdint>

class DeviceHandle;

// Told after capture was switched on or off (the capture property sent, or
// tried) and after a maximum-data item was chosen.
class CaptureObserver {
public:
    virtual ~CaptureObserver() = default;
    virtual void captureSettingChanged() = 0;
};

// Capture commands, executed by SetCaptureUI.
enum : int {
    CC_OFF = 0,
    CC_ON = 1,
    CC_HOLD = 2,
    CC_ENABLE = 3,
    CC_DISABLE = 4,
};

// Debug capture on and off, the capture property sent to the board, and the
// capture controls. The capture state lives in the controls themselves: the
// capture command's check mark is the reference.
class CaptureControl {
public:
    static constexpr std::uint8_t kCaptureProperty = 10;
    static constexpr std::uint8_t kCaptureOn = 0x80;
    // Maximum-data settings of the five items, in menu order. "Maximum" is
    // 127 so that the setting fits the property's low 7 bits.
    static constexpr std::array<std::uint8_t, CaptureControls::kMaxDataItems> kMaxSettings{8, 16, 32, 64, 127};

    explicit CaptureControl(DeviceHandle &device) : m_device(device) {}
    // The controls to work on; nullptr goes back to plain values, which
    // take over what the controls held: a window that closes leaves the
    // capture state and the maximum data as they were.
    void attach(CaptureControls *controls);
    CaptureControls &controls() const { return *m_controls; }
    // One observer, or none (nullptr).
    void setObserver(CaptureObserver *observer) { m_observer = observer; }

    void SetCaptureUI(int command);
    void SendCaptureSetting(int command);
    std::uint8_t GetDebugMaxSetting() const;

    // The Click event of the capture command, which the capture box also runs.
    void toggleCapture();
    // The Click event of maximum-data item index (0 = 8 bytes ... 4 = Maximum).
    void chooseMaxData(int index);

    std::uint8_t bCaptureEnabled = 0;

private:
    void tellObserver();

    DeviceHandle &m_device;
    PlainCaptureControls m_plain;
    CaptureControls *m_controls = &m_plain;
    CaptureObserver *m_observer = nullptr;
};
