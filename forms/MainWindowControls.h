#pragma once

#include "capture/CaptureControls.h"
#include "core/StateLook.h"
#include "device/PollTimer.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QAbstractButton;
class QAction;
class QLabel;
class QTimer;
class QWidget;

// What the core shows on the main window, on its real controls: the capture
// command's check mark and the five maximum-data check marks show the
// session's capture state and setting, the labels show the counters and
// the state, the window's caption names the device, and tmrMain is the poll timer.
//
// The counters change on every poll tick, and changing a label's text costs
// more than the rest of the tick (its geometry, a repaint, an accessibility
// event). A count is put on its label at once when the label's last count
// went on at least kCountIntervalMs before; a count that comes sooner is held
// and put on when the interval is up, or earlier when the window is about to
// paint, so that every paint shows the newest counts. A status text on the
// poll count's label replaces a count still held for it.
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

    // Longest time a count is held: one paint of the main window.
    static constexpr int kCountIntervalMs = 100;

    explicit MainWindowControls(const Widgets &widgets);
    ~MainWindowControls() override;

    void setCaptureChecked(bool checked) override;
    void setCaptureBoxChecked(bool checked) override;
    void setCaptureCommandEnabled(bool enabled) override;
    void setCaptureBoxEnabled(bool enabled) override;
    void setCaptureIndicator(IndicatorColour colour) override;
    void setMaxDataChecked(int item, bool checked) override;

    void setDeviceIndicator(IndicatorColour colour) override;
    void setStatusText(std::string_view text) override;
    void setCloseDeviceEnabled(bool enabled) override;
    void setCaption(std::string_view caption) override;

    void showPollCount(std::int32_t count) override;
    void showEventCount(std::int32_t count) override;

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;

    // A board elsewhere (a remote board, another program's stream): capture,
    // the maximum data and Close Device belong to the far side, shown and
    // disabled; the caption says where the board is; tmrMain runs on to take
    // the stream, whatever the far side's polling.
    void setFarSide(std::string_view where);
    bool farSide() const { return m_far; }

    // Puts the counts still held on their labels now.
    void showHeldCounts();
    bool hasHeldCounts() const;

private:
    class CountPacer;
    struct PacedCount;
    void showCount(PacedCount &paced, QLabel *label, std::int32_t count);

    Widgets m_w;
    bool m_far = false;
    bool m_farPolling = false;
    std::string m_where;
    std::string m_caption;
    std::unique_ptr<PacedCount> m_pollCount;
    std::unique_ptr<PacedCount> m_eventCount;
    std::unique_ptr<CountPacer> m_pacer;
};
