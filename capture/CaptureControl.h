#pragma once

#include <array>
#include <cstdint>

class QAction;
class QAbstractButton;
class QLabel;
class DeviceHandle;

// Capture commands, executed by SetCaptureUI.
enum : int {
    CC_OFF = 0,
    CC_ON = 1,
    CC_HOLD = 2,
    CC_ENABLE = 3,
    CC_DISABLE = 4,
};

// Debug capture on and off, the capture property sent to the board, and the
// capture controls of the main window. The capture state lives in the
// controls themselves: the check mark of mnuDbgCapture is the reference.
class CaptureControl {
public:
    struct Widgets {
        QAction *mnuDbgCapture = nullptr;
        QAbstractButton *cbDbgCapture = nullptr;
        QLabel *lblDbgCaptureStatus = nullptr;
        // mnuDebugMax8, 16, 32, 64, Max, in that order.
        std::array<QAction *, 5> mnuDebugMax{};
    };

    static constexpr std::uint8_t kCaptureProperty = 10;

    explicit CaptureControl(DeviceHandle &device) : m_device(device) {}
    void attach(const Widgets &widgets) { m_w = widgets; }

    void SetCaptureUI(int command);
    void SendCaptureSetting(int command);
    std::uint8_t GetDebugMaxSetting() const;

    // The Click event of mnuDbgCapture, which the check box also runs.
    void toggleCapture();
    // The Click event of maximum-data item index (0 = 8 bytes ... 4 = Maximum).
    void chooseMaxData(int index);

    std::uint8_t bCaptureEnabled = 0;

private:
    DeviceHandle &m_device;
    Widgets m_w;
};
