#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// DeviceInfo, the 10-byte packed record that VTRX_GetDeviceInfo fills, is
// declared with the library's C functions.
#include "device/vantorix.h"

static_assert(sizeof(DeviceInfo) == 10, "DeviceInfo is a packed 10-byte record");

// Room for the records that one VTRX_GetDeviceInfo call may fill.
constexpr int kMaxDeviceRecords = 128;
// The most debug bytes one read asks for.
constexpr std::int32_t kMaxDebugRead = 128;

// A device count as the program takes it: a library that reports more than
// 128 devices gets 128 used; the rest are not offered.
constexpr std::uint8_t clampDeviceCount(int reported)
{
    return static_cast<std::uint8_t>(reported < 0 ? 0 : reported > kMaxDeviceRecords ? kMaxDeviceRecords : reported);
}

// A read's result as the program takes it: a count above what was asked for
// is taken as what was asked for, so a library that reports more can never
// make us use bytes it may not have written. Zero and errors stay as they are.
constexpr std::int32_t clampReadCount(std::int32_t count, std::int32_t asked)
{
    return count > asked ? (asked > 0 ? asked : 0) : count;
}

// The serial bytes of a record up to the first zero byte, or all 9 when the
// library wrote no terminator: never reads past the record.
inline std::string_view serialIdBytes(const DeviceInfo &info)
{
    const auto *p = reinterpret_cast<const char *>(info.abSerialId);
    std::size_t n = 0;
    while (n < sizeof info.abSerialId && p[n] != '\0')
        ++n;
    return {p, n};
}

// The six functions of the maker's device-access library that Glintwatch uses.
// Production code talks to the run-time binding; tests put a recording fake here.
class VantorixApi {
public:
    virtual ~VantorixApi() = default;

    // Count of attached devices with that name (at most 128); records 0..n-1 filled.
    virtual std::uint8_t GetDeviceInfo(const char *name, DeviceInfo *records) = 0;
    // name points to a writable, zero-terminated buffer that the library may rewrite.
    virtual std::int32_t OpenDeviceInstance(char *name, std::uint8_t instance) = 0;
    virtual std::uint16_t CloseDeviceInstance(std::int32_t handle) = 0;
    virtual std::uint16_t DetectDevice(std::int32_t handle) = 0;
    // At most maxCount bytes; 0 = none; negative = error.
    virtual std::int32_t ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount) = 0;
    virtual void SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value) = 0;
};
