/*
 * Picks the index of one listed device: an instance number decides before a serial, and an empty
 * list gives nothing.
 */
#include "console/DeviceChoice.h"

#include "console/CliOptions.h"

std::optional<std::size_t> chooseDevice(const std::vector<ListedDevice> &devices, const CliOptions &options)
{
    if (options.instance)
        return findInstance(devices, *options.instance);
    if (options.serial)
        return findSerial(devices, *options.serial);
    if (devices.empty())
        return std::nullopt;
    return 0;
}
