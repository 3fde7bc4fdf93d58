#include "capture/PollCycle.h"

#include "capture/CaptureControl.h"
#include "capture/DebugDecoder.h"
#include "device/AppState.h"
#include "device/AppStateMachine.h"
#include "device/DeviceHandle.h"
#include "device/VantorixApi.h"

#include <limits>

namespace {
// The counters wrap from 2147483647 back to 1, never into negative numbers:
// a count shown in plain digits stays a count, and 0 keeps meaning "never".
void advance(std::int32_t &counter)
{
    counter = counter == std::numeric_limits<std::int32_t>::max() ? 1 : counter + 1;
}
} // namespace

void PollCycle::PollTimerTick()
{
    // The presence test opens the device when no handle is held. On a replug
    // that makes the road open, close, open: this test opens the new device,
    // then AE_OPEN's OpenDevice closes that handle and opens again. Boards
    // and their users have always seen it so; it stays.
    const bool present = m_device.CheckDevice();
    switch (m_machine.bAppState) {
    case AS_ACTIVE_CONN:
        if (!present)
            m_machine.HandleAppEvent(AE_DISCON);
        else if (m_capture.bCaptureEnabled != 0)
            ReadDebugData();
        break;
    case AS_ACTIVE_DISCON:
        if (present)
            m_machine.HandleAppEvent(AE_OPEN);
        break;
    default:
        break;
    }
}

void PollCycle::ReadDebugData()
{
    countRead();

    // The library binding keeps the count within what was asked for: the
    // one place where the library's answer is taken in.
    lBytesRead = m_device.api().ReadDebugBuffer(abDebugBuf.data(), m_device.lDevHandle, kReadMax);
    if (lBytesRead <= 0) {
        if (lBytesRead < 0) {
            // A device that has gone away is found by the next tick's presence test.
            m_device.CheckDevice();
        }
        if (m_observer != nullptr)
            m_observer->countersChanged(lPollCount, lEventCount);
        return;
    }
    takeData(abDebugBuf.data(), lBytesRead);
}

void PollCycle::countRead()
{
    advance(lPollCount);
    m_counters->showPollCount(lPollCount);
}

void PollCycle::takeData(const std::uint8_t *bytes, std::int32_t count)
{
    if (m_observer != nullptr)
        m_observer->debugRead(bytes, count);
    m_decoder.DecodeDebugData(bytes, count);
    advance(lEventCount);
    m_counters->showEventCount(lEventCount);
    if (m_observer != nullptr)
        m_observer->countersChanged(lPollCount, lEventCount);
}

void PollCycle::takeRecordedRead(const std::uint8_t *bytes, std::int32_t count)
{
    // A recording keeps only the reads that brought data: each counts as a
    // read and as one that brought data, and goes the live read's way.
    if (bytes == nullptr || count < 1)
        return;
    countRead();
    takeData(bytes, count);
}
