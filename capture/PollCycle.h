#pragma once

#include "capture/CaptureControls.h"
#include "device/VantorixApi.h"

#include <array>
#include <cstdint>

class DeviceHandle;
class AppStateMachine;
class CaptureControl;
class DebugDecoder;

// Told of what a poll tick read: the bytes of every read that brought data,
// before they are decoded, and the counters after each change.
class PollObserver {
public:
    virtual ~PollObserver() = default;
    virtual void debugRead(const std::uint8_t *bytes, std::int32_t count) = 0;
    virtual void countersChanged(std::int32_t pollCount, std::int32_t eventCount) = 0;
};

// What the poll timer does on every tick.
class PollCycle {
public:
    static constexpr std::int32_t kReadMax = kMaxDebugRead;

    PollCycle(DeviceHandle &device, AppStateMachine &machine, CaptureControl &capture, DebugDecoder &decoder)
        : m_device(device), m_machine(machine), m_capture(capture), m_decoder(decoder) {}
    // Where the counters show; nullptr goes back to plain values.
    void attach(PollCounters *counters) { m_counters = counters != nullptr ? counters : &m_plain; }
    // One observer, or none (nullptr).
    void setObserver(PollObserver *observer) { m_observer = observer; }

    void PollTimerTick();
    void ReadDebugData();
    // The bytes of a read that a recording kept, taken as the library's
    // answer is taken: counted, told, decoded. A board source other than
    // the library hands its reads in here.
    void takeRecordedRead(const std::uint8_t *bytes, std::int32_t count);

    std::int32_t lPollCount = 0;
    std::int32_t lEventCount = 0;
    std::int32_t lBytesRead = 0;
    std::array<std::uint8_t, 1025> abDebugBuf{};

private:
    void countRead();
    void takeData(const std::uint8_t *bytes, std::int32_t count);

    DeviceHandle &m_device;
    AppStateMachine &m_machine;
    CaptureControl &m_capture;
    DebugDecoder &m_decoder;
    PlainPollCounters m_plain;
    PollCounters *m_counters = &m_plain;
    PollObserver *m_observer = nullptr;
};
