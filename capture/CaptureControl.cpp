#include "capture/CaptureControl.h"

#include "device/DeviceHandle.h"
#include "device/VantorixApi.h"

void CaptureControl::attach(CaptureControls *controls)
{
    if (controls == nullptr && m_controls != &m_plain) {
        m_plain.captureChecked = m_controls->isCaptureChecked();
        for (int i = 0; i < CaptureControls::kMaxDataItems; ++i)
            m_plain.maxData[static_cast<std::size_t>(i)] = m_controls->isMaxDataChecked(i);
    }
    m_controls = controls != nullptr ? controls : &m_plain;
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
    if (!m_device.CheckDevice())
        return;
    if (command == CC_OFF) {
        m_device.api().SetProperty(m_device.lDevHandle, kCaptureProperty, 0);
    } else if (command == CC_ON) {
        const auto value = static_cast<std::uint8_t>(GetDebugMaxSetting() | kCaptureOn);
        m_device.api().SetProperty(m_device.lDevHandle, kCaptureProperty, value);
    }
}

std::uint8_t CaptureControl::GetDebugMaxSetting() const
{
    for (int i = 0; i < CaptureControls::kMaxDataItems; ++i) {
        if (m_controls->isMaxDataChecked(i))
            return kMaxSettings[static_cast<std::size_t>(i)];
    }
    return 0;
}

void CaptureControl::toggleCapture()
{
    // The command's check mark is the capture state; the box only follows it.
    if (m_controls->isCaptureChecked()) {
        m_controls->setCaptureBoxChecked(false);
        SetCaptureUI(CC_OFF);
    } else {
        m_controls->setCaptureBoxChecked(true);
        SetCaptureUI(CC_ON);
    }
}

void CaptureControl::chooseMaxData(int index)
{
    for (int i = 0; i < CaptureControls::kMaxDataItems; ++i)
        m_controls->setMaxDataChecked(i, i == index);
    if (m_controls->isCaptureChecked())
        SetCaptureUI(CC_ON);
    else
        tellObserver();
}

void CaptureControl::tellObserver()
{
    if (m_observer != nullptr)
        m_observer->captureSettingChanged();
}
