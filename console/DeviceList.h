#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VantorixApi;
struct CliOptions;

// One attached device as the library lists it.
struct ListedDevice {
    std::uint8_t instance = 0;
    std::string serial; // the serial bytes up to the first zero, at most 9
};

// The attached devices of this name, in the library's order.
std::vector<ListedDevice> listDevices(VantorixApi &api, const std::string &name);

// The selection dialog's item text: name, instance, " - " and the first 8
// serial bytes ("Vantorix0 - VT012345"). Raw bytes; shown through control pictures.
std::string deviceItemText(std::string_view name, const ListedDevice &device);

// The listed device that the options ask for: --instance, --serial (in full,
// else as the item text shows it), or the first one.
std::optional<std::size_t> chooseDevice(const std::vector<ListedDevice> &devices, const CliOptions &options);
