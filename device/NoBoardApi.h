#pragma once

#include "device/VantorixApi.h"

// The library's functions with no board behind them: no device is listed,
// none opens, nothing is read. A session whose board is a recording stands
// on it, so that nothing in it can reach a real board.
class NoBoardApi final : public VantorixApi {
public:
    std::uint8_t GetDeviceInfo(const char *, DeviceInfo *) override { return 0; }
    std::int32_t OpenDeviceInstance(char *, std::uint8_t) override { return -1; }
    std::uint16_t CloseDeviceInstance(std::int32_t) override { return 1; }
    std::uint16_t DetectDevice(std::int32_t) override { return 0; }
    std::int32_t ReadDebugBuffer(std::uint8_t *, std::int32_t, std::int32_t) override { return 0; }
    void SetProperty(std::int32_t, std::uint8_t, std::uint8_t) override {}
};
