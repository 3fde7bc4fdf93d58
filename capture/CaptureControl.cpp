#include "capture/CaptureControl.h"

#include "capture/Indicator.h"
#include "device/DeviceHandle.h"
#include "device/VantorixApi.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>

namespace {
// Maximum-data settings of the five menu items, in menu order. "Maximum" is
// 127 so that the setting fits the property's low 7 bits.
constexpr std::array<std::uint8_t, 5> kMaxSettings{8, 16, 32, 64, 127};
} // namespace

void CaptureControl::SetCaptureUI(int command)
{
    switch (command) {
    case CC_OFF:
        m_w.mnuDbgCapture->setChecked(false);
        bCaptureEnabled = 0;
        Indicator::setColour(m_w.lblDbgCaptureStatus, Indicator::Red);
        SendCaptureSetting(CC_OFF);
        break;
    case CC_ON:
        m_w.mnuDbgCapture->setChecked(true);
        bCaptureEnabled = 1;
        Indicator::setColour(m_w.lblDbgCaptureStatus, Indicator::Green);
        SendCaptureSetting(CC_ON);
        break;
    case CC_HOLD:
        Indicator::setColour(m_w.lblDbgCaptureStatus, Indicator::LightYellow);
        break;
    case CC_ENABLE:
        m_w.mnuDbgCapture->setEnabled(true);
        m_w.cbDbgCapture->setEnabled(true);
        break;
    case CC_DISABLE:
        m_w.mnuDbgCapture->setEnabled(false);
        m_w.cbDbgCapture->setEnabled(false);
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
        const auto value = static_cast<std::uint8_t>(GetDebugMaxSetting() | 0x80);
        m_device.api().SetProperty(m_device.lDevHandle, kCaptureProperty, value);
    }
}

std::uint8_t CaptureControl::GetDebugMaxSetting() const
{
    for (std::size_t i = 0; i < m_w.mnuDebugMax.size(); ++i) {
        if (m_w.mnuDebugMax[i]->isChecked())
            return kMaxSettings[i];
    }
    return 0;
}

void CaptureControl::toggleCapture()
{
    // The menu item's check mark is the capture state; the box only follows it.
    if (m_w.mnuDbgCapture->isChecked()) {
        m_w.cbDbgCapture->setChecked(false);
        SetCaptureUI(CC_OFF);
    } else {
        m_w.cbDbgCapture->setChecked(true);
        SetCaptureUI(CC_ON);
    }
}

void CaptureControl::chooseMaxData(int index)
{
    for (std::size_t i = 0; i < m_w.mnuDebugMax.size(); ++i)
        m_w.mnuDebugMax[i]->setChecked(static_cast<int>(i) == index);
    if (m_w.mnuDbgCapture->isChecked())
        SetCaptureUI(CC_ON);
}
