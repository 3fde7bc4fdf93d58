#include "core/StatePresentation.h"

#include "capture/CaptureControl.h"
#include "device/AppState.h"
#include "device/DeviceHandle.h"

std::string StatePresentation::activeCaption(const DeviceHandle &device)
{
    return "Glintwatch - " + device.sDevSymName + std::to_string(device.bDevInstance);
}

void StatePresentation::ShowAppState(std::uint8_t state)
{
    StateLook &look = *m_look;
    switch (state) {
    case AS_IDLE:
        // Capture off sends its property after a presence test, and with no
        // handle held that test opens the device: going idle can leave a
        // handle open. The system has always done so; shutdown relies on the
        // order (capture off, then close) and the command line closes what is
        // left. It stays, here and only here.
        look.setDeviceIndicator(IndicatorColour::Red);
        look.setStatusText("idle");
        look.setCloseDeviceEnabled(false);
        look.setCaption("Glintwatch - no device");
        m_capture.SetCaptureUI(CC_OFF);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    case AS_ACTIVE_CONN:
        look.setDeviceIndicator(IndicatorColour::Green);
        look.setStatusText("active, device connected");
        look.setCaption(activeCaption(m_device));
        look.setCloseDeviceEnabled(true);
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_ON);
        m_capture.SetCaptureUI(CC_ENABLE);
        break;
    case AS_ACTIVE_DISCON:
        look.setDeviceIndicator(IndicatorColour::LightYellow);
        look.setStatusText("active, device disconnected");
        look.setCaption(activeCaption(m_device) + " - disconnected");
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_HOLD);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    case AS_SUSPEND:
        look.setDeviceIndicator(IndicatorColour::LightYellow);
        look.setStatusText("suspend");
        if (m_capture.bCaptureEnabled != 0)
            m_capture.SetCaptureUI(CC_HOLD);
        m_capture.SetCaptureUI(CC_DISABLE);
        break;
    default:
        break;
    }
}
