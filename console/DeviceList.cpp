/*
 * Reads the attached devices from the library into a list, writes a device's item text, and picks
 * the list index the options ask for.
 */
#include "console/DeviceList.h"

#include "console/CliOptions.h"
#include "device/VantorixApi.h"

#include <array>

namespace {
// The dialog shows this much of a serial.
constexpr std::size_t kShownSerial = 8;
}

std::vector<ListedDevice> listDevices(VantorixApi &api, const std::string &name)
{
    std::array<DeviceInfo, kMaxDeviceRecords> records{};
    // The clamped count is what bounds the loop over the fixed array below.
    const std::uint8_t count = clampDeviceCount(api.GetDeviceInfo(name.c_str(), records.data()));
    std::vector<ListedDevice> devices;
    devices.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        devices.push_back({records[i].bInstance, std::string(serialIdBytes(records[i]))});
    return devices;
}

std::string deviceItemText(std::string_view name, const ListedDevice &device)
{
    return std::string(name) + std::to_string(device.instance) + " - " + device.serial.substr(0, kShownSerial);
}

std::optional<std::size_t> chooseDevice(const std::vector<ListedDevice> &devices, const CliOptions &options)
{
    if (options.instance) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].instance == *options.instance)
                return i;
        }
        return std::nullopt;
    }
    if (options.serial) {
        // Full serials are compared over the whole list first, so an exact match late in the list
        // wins over an earlier device that only shares the shown part. "VT012345" finds
        // "VT0123456" in the second pass, if no device has exactly that serial.
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].serial == *options.serial)
                return i;
        }
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].serial.substr(0, kShownSerial) == *options.serial)
                return i;
        }
        return std::nullopt;
    }
    if (devices.empty())
        return std::nullopt;
    return 0;
}
