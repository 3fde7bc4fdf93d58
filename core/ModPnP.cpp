/*
 * Turns a system event code into a message and, for suspend and resume, into an event for the
 * state machine. The state saved at suspend is handed back as the event at resume.
 */
#include "core/ModPnP.h"

#include "device/AppStateMachine.h"

#include <string_view>

void ModPnP::HandleSystemEvent(const std::int32_t &code)
{
    std::string_view message;
    switch (code) {
    case SE_DEVICE_ADDED:
        message = "Plug and Play Event Detected - a device was added to system";
        break;
    case SE_DEVICE_REMOVED:
        message = "Plug and Play Event Detected - a device was removed from system";
        break;
    case SE_SUSPENDING:
        message = "Plug and Play Event Detected - system suspending";
        break;
    case SE_RESUMING:
        message = "Plug and Play Event Detected - system resuming";
        break;
    default:
        // An unknown code ends here, with neither message nor event.
        return;
    }
    m_messages.programMessage(MessageKind::SystemNotification, message);

    if (code == SE_SUSPENDING) {
        // Read before AE_SUSPEND is handled, as that may change the state.
        lSavedState = m_machine.GetAppState();
        m_machine.HandleAppEvent(AE_SUSPEND);
    } else if (code == SE_RESUMING) {
        // Whatever was saved: AS_SUSPEND takes any code as the signal to reopen.
        m_machine.HandleAppEvent(lSavedState);
    }
}
