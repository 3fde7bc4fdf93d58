#pragma once

#include <cstdint>

// The device information record that VTRX_GetDeviceInfo fills: 10 bytes, packed.
#pragma pack(push, 1)
struct DeviceInfo {
    std::uint8_t bInstance;
    std::uint8_t abSerialId[9];
};
#pragma pack(pop)
static_assert(sizeof(DeviceInfo) == 10, "DeviceInfo is a packed 10-byte record");

// Room for the records that one VTRX_GetDeviceInfo call may fill.
constexpr int kMaxDeviceRecords = 128;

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
