#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The three colours of the status bar's indicators.
enum class IndicatorColour : std::uint8_t { Red, Green, LightYellow };

// How an application state shows: the device indicator, the status text, the
// Close Device command and the caption. The GUI answers from the main
// window's controls; a face without a window keeps plain values.
class StateLook {
public:
    virtual ~StateLook() = default;
    virtual void setDeviceIndicator(IndicatorColour colour) = 0;
    virtual void setStatusText(std::string_view text) = 0;
    virtual void setCloseDeviceEnabled(bool enabled) = 0;
    virtual void setCaption(std::string_view caption) = 0;
};

class PlainStateLook final : public StateLook {
public:
    void setDeviceIndicator(IndicatorColour colour) override { deviceIndicator = colour; }
    void setStatusText(std::string_view text) override { statusText = text; }
    void setCloseDeviceEnabled(bool enabled) override { closeDeviceEnabled = enabled; }
    void setCaption(std::string_view text) override { caption = text; }

    IndicatorColour deviceIndicator = IndicatorColour::Red;
    std::string statusText = "init";
    bool closeDeviceEnabled = false;
    std::string caption = "Glintwatch - no device";
};

// The Enabled property of the poll timer. Switching it on while it is on
// leaves its rhythm alone.
class PollTimer {
public:
    virtual ~PollTimer() = default;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
};

class PlainPollTimer final : public PollTimer {
public:
    bool isEnabled() const override { return enabled; }
    void setEnabled(bool on) override { enabled = on; }
    bool enabled = false;
};
