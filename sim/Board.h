#pragma once

#include "device/vantorix.h"
#include "sim/Playback.h"
#include "sim/SimState.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vsim {

// The six library functions over a board state. Each call returns at once:
// nothing here waits for the control side or for another reader.
class Board {
public:
    explicit Board(State &state) : m_state(state) {}

    std::uint8_t getDeviceInfo(const char *name, DeviceInfo *records);
    std::int32_t openDeviceInstance(char *name, std::uint8_t instance);
    std::uint16_t closeDeviceInstance(std::int32_t handle);
    std::uint16_t detectDevice(std::int32_t handle);
    std::int32_t readDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount);
    void setProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value);

    // The most records one list call fills: the caller's array holds 128.
    static constexpr int kMaxRecords = 128;
    // Lines a firmware keeps for a reader that falls behind; older ones are lost.
    static constexpr std::uint64_t kBacklogLines = 64;
    static constexpr std::uint8_t kCaptureProperty = 10;

private:
    // What a read takes from a played recording: its bytes, and whether a
    // play holds the firmware's own lines back.
    struct Played {
        std::size_t count = 0;
        bool playing = false;
    };
    // The recording this process loaded for the state's play generation.
    struct LoadedPlay {
        bool known = false;
        std::uint32_t generation = 0;
        bool on = false;
        bool loop = false;
        std::unique_ptr<PlayRecording> recording;
    };

    HandleSlot *findHandle(std::int32_t handle);
    Device *liveDevice(const HandleSlot &slot);
    std::int32_t readFirmware(Device &device, std::uint8_t *buffer, std::int32_t limit);
    std::size_t takeInjected(std::uint8_t *buffer, std::size_t room);
    void startDebugOutput(Device &device, std::uint8_t limit);
    Played takePlayed(std::uint8_t *buffer, std::size_t room, std::int64_t now);
    void loadPlay(std::uint32_t generation);

    State &m_state;
    LoadedPlay m_play; // used only while holding the state's play.busy
};

} // namespace vsim
