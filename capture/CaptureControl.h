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
// capture controls. The state is this object's own: capture on or off
// (bCaptureEnabled) and the maximum data chosen, set only by the operations
// below and shown on the controls, which are never asked what they show.
class CaptureControl {
public:
    static constexpr std::uint8_t kCaptureProperty = 10;
    static constexpr std::uint8_t kCaptureOn = 0x80;
    // Maximum-data settings of the five items, in menu order. "Maximum" is
    // 127 so that the setting fits the property's low 7 bits.
    static constexpr std::array<std::uint8_t, CaptureControls::kMaxDataItems> kMaxSettings{8, 16, 32, 64, 127};
    // An index of no item: none chosen, a setting of 0.
    static constexpr int kNoMaxItem = -1;

    explicit CaptureControl(DeviceHandle &device) : m_device(device) {}
    // The controls to show the state on; nullptr goes back to plain values.
    // Controls that come show the state as it is (capture's check mark and
    // the maximum-data items); a window that goes leaves it as it was.
    void attach(CaptureControls *controls);
    CaptureControls &controls() const { return *m_controls; }
    // One observer, or none (nullptr).
    void setObserver(CaptureObserver *observer) { m_observer = observer; }

    void SetCaptureUI(int command);
    void SendCaptureSetting(int command);
    std::uint8_t GetDebugMaxSetting() const;

    // The Click event of the capture command, which the capture box also runs.
    void toggleCapture();
    // The Click event of maximum-data item index (0 = 8 bytes ... 4 = Maximum);
    // an index of no item leaves none chosen.
    void chooseMaxData(int index);
    // A recorded board's capture and maximum data: taken and shown, nothing
    // sent and nobody told (the session tells its listeners itself). A
    // setting no item has leaves every item unchecked.
    void takeRecorded(bool on, std::uint8_t maxSetting);

    // Capture on (1) or off (0). Read by the poll cycle and the state's
    // presentation; written only by the operations above.
    std::uint8_t bCaptureEnabled = 0;

private:
    void tellObserver();
    void showMaxData();

    DeviceHandle &m_device;
    // The window's design has 8 bytes checked.
    std::uint8_t m_maxSetting = kMaxSettings[0];
    PlainCaptureControls m_plain;
    CaptureControls *m_controls = &m_plain;
    CaptureObserver *m_observer = nullptr;
};
