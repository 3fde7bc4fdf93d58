#pragma once

#include "capture/CaptureControls.h"
#include "core/StateLook.h"
#include "device/PollTimer.h"

#include <array>

class QAbstractButton;
class QAction;
class QLabel;
class QTimer;
class QWidget;

// What the core asks of the main window, answered from its real controls:
// the capture command's check mark is the capture state, the five
// maximum-data check marks are the setting, the labels show the counters and
// the state, the window's caption names the device, and tmrMain is the poll timer.
class MainWindowControls final : public CaptureControls, public StateLook, public PollCounters, public PollTimer {
public:
    struct Widgets {
        QWidget *window = nullptr;
        QAction *mnuDbgCapture = nullptr;
        QAbstractButton *cbDbgCapture = nullptr;
        QLabel *lblDbgCaptureStatus = nullptr;
        // mnuDebugMax8, 16, 32, 64, Max, in that order.
        std::array<QAction *, CaptureControls::kMaxDataItems> mnuDebugMax{};
        QLabel *lblDevStatus = nullptr;
        QLabel *lblStatusMsg = nullptr;
        QLabel *lblEvents = nullptr;
        QAction *mnuCloseDevice = nullptr;
        QTimer *tmrMain = nullptr;
    };

    explicit MainWindowControls(const Widgets &widgets) : m_w(widgets) {}

    bool isCaptureChecked() const override;
    void setCaptureChecked(bool checked) override;
    void setCaptureBoxChecked(bool checked) override;
    void setCaptureCommandEnabled(bool enabled) override;
    void setCaptureBoxEnabled(bool enabled) override;
    void setCaptureIndicator(IndicatorColour colour) override;
    bool isMaxDataChecked(int item) const override;
    void setMaxDataChecked(int item, bool checked) override;

    void setDeviceIndicator(IndicatorColour colour) override;
    void setStatusText(std::string_view text) override;
    void setCloseDeviceEnabled(bool enabled) override;
    void setCaption(std::string_view caption) override;

    void showPollCount(std::int32_t count) override;
    void showEventCount(std::int32_t count) override;

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

private:
    Widgets m_w;
};
