#include "device/DeviceHandle.h"

#include "device/VantorixApi.h"

#include <algorithm>
#include <vector>

namespace {
constexpr std::string_view kCloseFailed = "Error closing handle to device instance";
}

void DeviceHandle::SetDeviceInstance(std::uint8_t instance)
{
    bDevInstance = instance;
}

std::uint8_t DeviceHandle::OpenDevice()
{
    CloseDevice();
    if (bDevInstance != kNoInstance) {
        // The library gets a writable copy that it may rewrite; the copy keeps
        // a terminator of its own, and reading it back never passes the end of
        // the buffer even if the library overwrote that terminator.
        std::vector<char> name(sDevSymName.size() + 1, '\0');
        std::copy(sDevSymName.cbegin(), sDevSymName.cend(), name.begin());
        lDevHandle = m_api.OpenDeviceInstance(name.data(), bDevInstance);
        const auto end = std::find(name.cbegin(), name.cend(), '\0');
        sDevSymName.assign(name.cbegin(), end);
    }
    return lDevHandle != kNoHandle ? 1 : 0;
}

void DeviceHandle::CloseDevice()
{
    if (lDevHandle == kNoHandle)
        return;
    if ((m_api.CloseDeviceInstance(lDevHandle) & 0xFFFF) == 0)
        m_messages.programMessage(MessageKind::CloseError, kCloseFailed);
    lDevHandle = kNoHandle;
}

bool DeviceHandle::CheckDevice()
{
    if (lDevHandle == kNoHandle)
        return OpenDevice() != 0;
    return (m_api.DetectDevice(lDevHandle) & 0xFFFF) != 0;
}
