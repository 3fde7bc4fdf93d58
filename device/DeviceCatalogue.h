#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class VantorixApi;

// One attached device as the library lists it.
struct ListedDevice {
    std::uint8_t instance = 0;
    std::string serial; // the serial bytes up to the first zero, at most 9
};

// The attached devices of this name, in the library's order: at most 128,
// the rest of a longer list is not offered.
std::vector<ListedDevice> listDevices(VantorixApi &api, const std::string &name);

// The selection dialog's item text: name, instance, " - " and the first 8
// serial bytes ("Vantorix0 - VT012345"). Raw bytes in the system's 8-bit
// encoding, as the library gives them.
std::string deviceItemText(std::string_view name, const ListedDevice &device);

// An item text of a board that another program owns, as lists show it:
// "Vantorix0 - VT012345 (in use by glintwatch-cli, pid 1234, user ci)".
std::string inUseItemText(std::string itemText, const std::string &ownerText);

// The listed device with this instance.
std::optional<std::size_t> findInstance(const std::vector<ListedDevice> &devices, std::uint8_t instance);
// The listed device with this serial: in full, else as the item text shows
// it (its first 8 bytes).
std::optional<std::size_t> findSerial(const std::vector<ListedDevice> &devices, std::string_view serial);
