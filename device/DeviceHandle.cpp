#include "device/DeviceHandle.h"

#include "device/VantorixApi.h"
#include "display/DebugWindow.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <vector>

void DeviceHandle::SetDeviceInstance(std::uint8_t instance)
{
    bDevInstance = instance;
}

std::uint8_t DeviceHandle::OpenDevice()
{
    CloseDevice();
    if (bDevInstance != 255) {
        // The library gets a writable ANSI copy that it may rewrite; the copy
        // keeps a terminator of its own, and reading it back never passes the
        // end of the buffer even if the library overwrote that terminator.
        const QByteArray ansi = sDevSymName.toLocal8Bit();
        std::vector<char> name(static_cast<std::size_t>(ansi.size()) + 1, '\0');
        std::memcpy(name.data(), ansi.constData(), static_cast<std::size_t>(ansi.size()));
        lDevHandle = m_api.OpenDeviceInstance(name.data(), bDevInstance);
        const auto end = std::find(name.cbegin(), name.cend(), '\0');
        sDevSymName = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(end - name.cbegin()));
    }
    return lDevHandle != -1 ? 1 : 0;
}

void DeviceHandle::CloseDevice()
{
    if (lDevHandle == -1)
        return;
    if ((m_api.CloseDeviceInstance(lDevHandle) & 0xFFFF) == 0)
        m_window.WriteDebugWindow(QStringLiteral("Error closing handle to device instance"), 1, 1);
    lDevHandle = -1;
}

bool DeviceHandle::CheckDevice()
{
    if (lDevHandle == -1)
        return OpenDevice() != 0;
    return (m_api.DetectDevice(lDevHandle) & 0xFFFF) != 0;
}
