/*
 * Turns application events into device opens and closes, poll timer switches and a new state.
 * HandleAppEvent picks the next state from the present one, the event and whether a device
 * instance is selected, and does the device and timer work on the way. Only at the end does it
 * store the state and tell the observer; an event that the state ignores returns earlier and
 * changes nothing.
 */
#include "device/AppStateMachine.h"

#include "device/DeviceHandle.h"

void AppStateMachine::setTimer(bool enabled)
{
    // Switching on a running timer would restart its interval.
    if (enabled && !m_tmrMain->isEnabled())
        m_tmrMain->setEnabled(true);
    else if (!enabled)
        m_tmrMain->setEnabled(false);
}

void AppStateMachine::HandleAppEvent(std::int32_t event)
{
    const bool noInstance = m_device.bDevInstance == DeviceHandle::kNoInstance;
    std::uint8_t next = bAppState;

    switch (bAppState) {
    case AS_IDLE:
        if (event == AE_OPEN) {
            // A failed open leaves the state idle and the timer as it was, yet the observer is
            // still told, with from and to the same.
            if (!noInstance && m_device.OpenDevice() == 1) {
                setTimer(true);
                next = AS_ACTIVE_CONN;
            }
        } else if (event == AE_SUSPEND) {
            next = AS_SUSPEND;
        } else {
            return;
        }
        break;

    case AS_ACTIVE_CONN:
        if (event == AE_CLOSE) {
            m_device.bDevInstance = DeviceHandle::kNoInstance;
            m_device.CloseDevice();
            setTimer(false);
            next = AS_IDLE;
        } else if (event == AE_DISCON) {
            m_device.CloseDevice();
            if (noInstance) {
                setTimer(true);
                next = AS_IDLE;
            } else {
                next = AS_ACTIVE_DISCON;
            }
        } else if (event == AE_SUSPEND) {
            m_device.CloseDevice();
            setTimer(false);
            next = AS_SUSPEND;
        } else {
            return;
        }
        break;

    case AS_ACTIVE_DISCON:
        if (event == AE_CLOSE) {
            m_device.bDevInstance = DeviceHandle::kNoInstance;
            setTimer(false);
            next = AS_IDLE;
        } else if (event == AE_OPEN) {
            if (noInstance) {
                setTimer(false);
                next = AS_IDLE;
            } else {
                next = m_device.OpenDevice() == 1 ? AS_ACTIVE_CONN : AS_ACTIVE_DISCON;
            }
        } else if (event == AE_SUSPEND) {
            setTimer(false);
            next = AS_SUSPEND;
        } else {
            return;
        }
        break;

    case AS_SUSPEND:
        // Whatever the event, leaving suspend restores the connection.
        if (noInstance) {
            next = AS_IDLE;
        } else {
            // Unlike from idle, a failed open here leads to AS_ACTIVE_DISCON with the timer on,
            // where a later AE_OPEN tries again.
            setTimer(true);
            next = m_device.OpenDevice() == 1 ? AS_ACTIVE_CONN : AS_ACTIVE_DISCON;
        }
        break;

    default:
        return;
    }

    // The new state is in place before the call, so an observer that reads GetAppState sees it.
    const std::uint8_t previous = bAppState;
    bAppState = next;
    if (m_observer != nullptr)
        m_observer->appStateChanged(event, previous, next);
}
