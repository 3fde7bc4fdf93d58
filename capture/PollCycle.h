#pragma once

#include <array>
#include <cstdint>

class QLabel;
class DeviceHandle;
class AppStateMachine;
class CaptureControl;
class DebugDecoder;

// What the main window's 10 ms timer does on every tick.
class PollCycle {
public:
    static constexpr std::int32_t kReadMax = 128;

    PollCycle(DeviceHandle &device, AppStateMachine &machine, CaptureControl &capture, DebugDecoder &decoder)
        : m_device(device), m_machine(machine), m_capture(capture), m_decoder(decoder) {}
    void attach(QLabel *lblStatusMsg, QLabel *lblEvents)
    {
        m_lblStatusMsg = lblStatusMsg;
        m_lblEvents = lblEvents;
    }

    void PollTimerTick();
    void ReadDebugData();

    std::int32_t lPollCount = 0;
    std::int32_t lEventCount = 0;
    std::int32_t lBytesRead = 0;
    std::array<std::uint8_t, 1025> abDebugBuf{};

private:
    DeviceHandle &m_device;
    AppStateMachine &m_machine;
    CaptureControl &m_capture;
    DebugDecoder &m_decoder;
    QLabel *m_lblStatusMsg = nullptr;
    QLabel *m_lblEvents = nullptr;
};
