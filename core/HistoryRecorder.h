#pragma once

#include "device/AppStateMachine.h"
#include "display/History.h"
#include "display/LineStream.h"
#include "sysevents/ModPnP.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class DebugWindow;
class DeviceHandle;

// Device events as history lines start with this mark, so that they stand out
// in the window and in plain text alike.
inline constexpr std::string_view kEventMark = "*** ";

// The history line of a change of application state, without the mark, or
// empty when the change is none. device names the device concerned
// ("Vantorix0").
std::string deviceEventText(std::uint8_t from, std::uint8_t to, std::string_view device);

// Fills the history from start-up: every complete line of the debug window,
// and the device's events (opened, closed, unplugged, back, suspend, resume,
// system notifications) as marked lines of their own, each with the host
// time it came. A notification's line, which the debug window also shows, is
// recorded once, as an event.
class HistoryRecorder final : public LineListener, public AppStateObserver, public SystemEventObserver {
public:
    using Clock = std::function<RecordTime()>;

    HistoryRecorder(DebugWindow &window, const DeviceHandle &device, AppStateMachine &machine, ModPnP &pnp,
                    History &history);
    ~HistoryRecorder() override;
    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    // The host clock; tests set one of their own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    void debugLine(std::string_view line) override;
    void appStateChanged(std::int32_t event, std::uint8_t from, std::uint8_t to) override;
    void systemEvent(std::int32_t code, std::string_view line) override;

private:
    void recordEvent(std::string_view text);

    DebugWindow &m_window;
    const DeviceHandle &m_device;
    AppStateMachine &m_machine;
    ModPnP &m_pnp;
    History &m_history;
    Clock m_clock = [] { return RecordClock::now(); };
    // The device last selected; a close forgets the instance before the
    // event is told.
    std::string m_deviceName;
    bool m_nextLineIsNotification = false;
};
