#include "device/DeviceCatalogue.h"

#include "device/VantorixApi.h"

#include <array>

namespace {
// The dialog shows this many characters of a serial.
constexpr std::size_t kShownSerial = 8;
// The count is one byte, so a library that reports more than it should may
// have written up to 255 records: room for all of them.
constexpr std::size_t kRecordRoom = 255;

// The first n characters of a serial. A serial is text in the system's 8-bit
// encoding, UTF-8 here: a character of several bytes counts once. Bytes that
// are not UTF-8 count one each.
std::string_view firstCharacters(std::string_view text, std::size_t n)
{
    std::size_t at = 0;
    for (std::size_t count = 0; count < n && at < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 1;
        std::size_t next = at + 1;
        while (next < at + length && next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80)
            ++next;
        at = next == at + length ? next : at + 1;
    }
    return text.substr(0, at);
}
} // namespace

std::vector<ListedDevice> listDevices(VantorixApi &api, const std::string &name)
{
    std::array<DeviceInfo, kRecordRoom> records{};
    const std::uint8_t count = clampDeviceCount(api.GetDeviceInfo(name.c_str(), records.data()));
    std::vector<ListedDevice> devices;
    devices.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        devices.push_back({records[i].bInstance, std::string(serialIdBytes(records[i]))});
    return devices;
}

std::string deviceItemText(std::string_view name, const ListedDevice &device)
{
    return std::string(name) + std::to_string(device.instance) + " - " + std::string(firstCharacters(device.serial, kShownSerial));
}

std::optional<std::size_t> findInstance(const std::vector<ListedDevice> &devices, std::uint8_t instance)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].instance == instance)
            return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> findSerial(const std::vector<ListedDevice> &devices, std::string_view serial)
{
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].serial == serial)
            return i;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (firstCharacters(devices[i].serial, kShownSerial) == serial)
            return i;
    }
    return std::nullopt;
}

std::string inUseItemText(std::string itemText, const std::string &ownerText)
{
    return itemText + " (in use by " + ownerText + ")";
}
