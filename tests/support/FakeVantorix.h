#pragma once

#include "device/VantorixApi.h"

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A scripted stand-in for the maker's library that logs every call in order.
// Log entries: "info NAME", "open NAME INST", "close H", "detect H",
// "read H MAX", "prop H NUM VALUE". Plain C++: core tests use it without Qt.
class FakeVantorix : public VantorixApi {
public:
    std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) override;
    std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) override;
    std::uint16_t CloseDeviceInstance(std::int32_t handle) override;
    std::uint16_t DetectDevice(std::int32_t handle) override;
    std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) override;
    void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) override;

    // Calls whose entry starts with prefix ("open", "prop 5 10" ...).
    int count(std::string_view prefix) const;
    // The log joined by "; ".
    std::string calls() const;
    void clearLog() { log.clear(); }

    std::vector<std::string> log;

    // Script.
    bool present = true;             // device plugged: open and detect succeed
    std::int32_t nextHandle = 100;   // handle given by the next successful open
    std::uint16_t closeResult = 1;   // 0 = the close fails
    std::vector<DeviceInfo> devices; // what GetDeviceInfo lists
    int reportedCount = -1;          // when 0..255, GetDeviceInfo returns this count instead (records still at most 128)
    std::deque<std::string> reads;   // data handed out by successive reads; empty = 0 bytes
    std::deque<std::int32_t> readResults; // when not empty, forces the next read's result (negative = error)
    std::function<void(char *name)> onOpenName; // when set, gets the name buffer of every open, to rewrite it
    int openHandles = 0;             // handles open now
    int maxOpenHandles = 0;          // the most ever open at once
};
