#pragma once

#include "capture/CaptureControls.h"

#include <string>
#include <string_view>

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
