/*
 * Holds capture's on/off state and the chosen maximum, and carries each change out to the
 * controls, the board and the observer. toggleCapture and chooseMaxData feed SetCaptureUI, which
 * updates the state and controls first, then sends the property, then tells the observer, who
 * therefore sees the new state. takeRecorded bypasses that path.
 */
#include "capture/CaptureControl.h"

#include "device/DeviceHandle.h"
#include "device/VantorixApi.h"

void CaptureControl::attach(CaptureControls *controls)
{
    // Falling back to m_plain keeps m_controls non-null, so the other methods use it unchecked.
    m_controls = controls != nullptr ? controls : &m_plain;
    m_controls->setCaptureChecked(bCaptureEnabled != 0);
    showMaxData();
}

void CaptureControl::showMaxData()
{
    // Items are matched by value, so a setting outside kMaxSettings, such as 0, unchecks them all.
    for (int i = 0; i < CaptureControls::kMaxDataItems; ++i)
        m_controls->setMaxDataChecked(i, kMaxSettings[static_cast<std::size_t>(i)] == m_maxSetting);
}

void CaptureControl::SetCaptureUI(int command)
{
    CaptureControls &c = *m_controls;
    switch (command) {
    case CC_OFF:
        c.setCaptureChecked(false);
        bCaptureEnabled = 0;
        c.setCaptureIndicator(IndicatorColour::Red);
        SendCaptureSetting(CC_OFF);
        tellObserver();
        break;
    case CC_ON:
        c.setCaptureChecked(true);
        bCaptureEnabled = 1;
        c.setCaptureIndicator(IndicatorColour::Green);
        SendCaptureSetting(CC_ON);
        tellObserver();
        break;
    // Holding only recolours the indicator: bCaptureEnabled stays and nothing is sent.
    case CC_HOLD:
        c.setCaptureIndicator(IndicatorColour::LightYellow);
        break;
    case CC_ENABLE:
        c.setCaptureCommandEnabled(true);
        c.setCaptureBoxEnabled(true);
        break;
    case CC_DISABLE:
        c.setCaptureCommandEnabled(false);
        c.setCaptureBoxEnabled(false);
        break;
    default:
        break;
    }
}

void CaptureControl::SendCaptureSetting(int command)
{
    // When this check fails nothing is sent, yet SetCaptureUI has already changed the state and
    // still tells the observer.
    if (!m_device.CheckDevice())
        return;
    if (command == CC_OFF) {
        m_device.api().SetProperty(m_device.lDevHandle, kCaptureProperty, 0);
    } else if (command == CC_ON) {
        // The top bit switches capture on and the rest carry the maximum: 64 (0x40) is sent as
        // 0xC0.
        const auto value = static_cast<std::uint8_t>(GetDebugMaxSetting() | kCaptureOn);
        m_device.api().SetProperty(m_device.lDevHandle, kCaptureProperty, value);
    }
}

std::uint8_t CaptureControl::GetDebugMaxSetting() const
{
    return m_maxSetting;
}

void CaptureControl::toggleCapture()
{
    // The box only follows the state; it may show otherwise (it stays
    // checked when going idle switched capture off).
    if (bCaptureEnabled != 0) {
        m_controls->setCaptureBoxChecked(false);
        SetCaptureUI(CC_OFF);
    } else {
        m_controls->setCaptureBoxChecked(true);
        SetCaptureUI(CC_ON);
    }
}

void CaptureControl::chooseMaxData(int index)
{
    m_maxSetting = index >= 0 && index < CaptureControls::kMaxDataItems ? kMaxSettings[static_cast<std::size_t>(index)] : 0;
    showMaxData();
    // While capture is on, rerunning CC_ON sends the new maximum and tells the observer; while
    // off, the choice waits for the next CC_ON.
    if (bCaptureEnabled != 0)
        SetCaptureUI(CC_ON);
    else
        tellObserver();
}

void CaptureControl::takeRecorded(bool on, std::uint8_t maxSetting)
{
    bCaptureEnabled = on ? 1 : 0;
    m_maxSetting = maxSetting;
    m_controls->setCaptureChecked(on);
    showMaxData();
}

void CaptureControl::tellObserver()
{
    if (m_observer != nullptr)
        m_observer->captureSettingChanged();
}
