#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The three colours of the status bar's indicators.
enum class IndicatorColour : std::uint8_t { Red, Green, LightYellow };

// The capture controls: the capture command's check mark, the capture box,
// the capture indicator and the five maximum-data check marks. They only
// show: the state is CaptureControl's, and nothing asks the controls what
// they show. The GUI shows on its menu items and buttons; a face without a
// window keeps plain values.
class CaptureControls {
public:
    // Maximum-data items in menu order: 8, 16, 32, 64 bytes, Maximum.
    static constexpr int kMaxDataItems = 5;

    virtual ~CaptureControls() = default;
    virtual void setCaptureChecked(bool checked) = 0;
    virtual void setCaptureBoxChecked(bool checked) = 0;
    virtual void setCaptureCommandEnabled(bool enabled) = 0;
    virtual void setCaptureBoxEnabled(bool enabled) = 0;
    virtual void setCaptureIndicator(IndicatorColour colour) = 0;
    virtual void setMaxDataChecked(int item, bool checked) = 0;
};

class PlainCaptureControls final : public CaptureControls {
public:
    void setCaptureChecked(bool checked) override { captureChecked = checked; }
    void setCaptureBoxChecked(bool checked) override { captureBoxChecked = checked; }
    void setCaptureCommandEnabled(bool enabled) override { captureCommandEnabled = enabled; }
    void setCaptureBoxEnabled(bool enabled) override { captureBoxEnabled = enabled; }
    void setCaptureIndicator(IndicatorColour colour) override { captureIndicator = colour; }
    void setMaxDataChecked(int item, bool checked) override
    {
        if (item >= 0 && item < kMaxDataItems)
            maxData[static_cast<std::size_t>(item)] = checked;
    }

    bool captureChecked = false;
    bool captureBoxChecked = false;
    bool captureCommandEnabled = false;
    bool captureBoxEnabled = false;
    IndicatorColour captureIndicator = IndicatorColour::Red;
    // The window's design has 8 bytes checked.
    std::array<bool, kMaxDataItems> maxData{true, false, false, false, false};
};

// Where the poll cycle shows its two counters: the read count in the status
// text, the count of reads that brought data beside "Events:".
class PollCounters {
public:
    virtual ~PollCounters() = default;
    virtual void showPollCount(std::int32_t count) = 0;
    virtual void showEventCount(std::int32_t count) = 0;
};

class PlainPollCounters final : public PollCounters {
public:
    void showPollCount(std::int32_t count) override { pollCount = count; }
    void showEventCount(std::int32_t count) override { eventCount = count; }
    std::int32_t pollCount = 0;
    std::int32_t eventCount = 0;
};
