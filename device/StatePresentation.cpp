/*
 * Turns one application state into what the main window shows: indicator colour, status text,
 * caption, the Close Device action and the capture controls. ShowAppState does it in one switch
 * and remembers nothing between calls. It reads the device's name and the capture flag afresh each
 * time, so both must be up to date before the call.
 */
#include "device/StatePresentation.h"

#include "capture/CaptureControl.h"
#include "capture/Indicator.h"
#include "device/AppState.h"
#include "device/DeviceHandle.h"

#include <QAction>
#include <QLabel>
#include <QWidget>

namespace {
// Name and instance number are joined without a space: "Board" and 0 give "Glintwatch - Board0".
QString activeCaption(const DeviceHandle &device)
{
    return QStringLiteral("Glintwatch - ") + device.sDevSymName + QString::number(device.bDevInstance);
}
} // namespace

void StatePresentation::ShowAppState(std::uint8_t state)
{
    switch (state) {
    case AS_IDLE:
        Indicator::setColour(m_w.lblDevStatus, Indicator::Red);
        m_w.lblStatusMsg->setText(QStringLiteral("idle"));
        m_w.mnuCloseDevice->setEnabled(false);
        m_w.window->setWindowTitle(QStringLiteral("Glintwatch - no device"));
        // Sent whatever bCaptureEnabled says; the other states check that flag before they send
        // CC_ON or CC_HOLD.
        m_capture.SetCaptureUI(CC_OFF);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    case AS_ACTIVE_CONN:
        Indicator::setColour(m_w.lblDevStatus, Indicator::Green);
        m_w.lblStatusMsg->setText(QStringLiteral("active, device connected"));
        m_w.window->setWindowTitle(activeCaption(m_device));
        m_w.mnuCloseDevice->setEnabled(true);
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_ON);
        m_capture.SetCaptureUI(CC_ENABLE);
        break;
    case AS_ACTIVE_DISCON:
        Indicator::setColour(m_w.lblDevStatus, Indicator::LightYellow);
        m_w.lblStatusMsg->setText(QStringLiteral("active, device disconnected"));
        m_w.window->setWindowTitle(activeCaption(m_device) + QStringLiteral(" - disconnected"));
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_HOLD);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    // The caption and the Close Device action keep what the previous state gave them.
    case AS_SUSPEND:
        Indicator::setColour(m_w.lblDevStatus, Indicator::LightYellow);
        m_w.lblStatusMsg->setText(QStringLiteral("suspend"));
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_HOLD);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    // An unknown state changes nothing on screen.
    default:
        break;
    }
}
