#include "FakeVantorix.h"

#include <algorithm>
#include <cstring>

std::uint8_t FakeVantorix::GetDeviceInfo(const char *name, DeviceInfo *records)
{
    log << QStringLiteral("info %1").arg(QString::fromLocal8Bit(name));
    const auto n = std::min<std::size_t>(devices.size(), kMaxDeviceRecords);
    for (std::size_t i = 0; i < n; ++i)
        records[i] = devices[i];
    if (reportedCount >= 0)
        return static_cast<std::uint8_t>(reportedCount);
    return static_cast<std::uint8_t>(n);
}

std::int32_t FakeVantorix::OpenDeviceInstance(char *name, std::uint8_t instance)
{
    log << QStringLiteral("open %1 %2").arg(QString::fromLocal8Bit(name)).arg(instance);
    if (onOpenName)
        onOpenName(name);
    if (!present)
        return -1;
    ++openHandles;
    maxOpenHandles = std::max(maxOpenHandles, openHandles);
    return nextHandle++;
}

std::uint16_t FakeVantorix::CloseDeviceInstance(std::int32_t handle)
{
    log << QStringLiteral("close %1").arg(handle);
    --openHandles;
    return closeResult;
}

std::uint16_t FakeVantorix::DetectDevice(std::int32_t handle)
{
    log << QStringLiteral("detect %1").arg(handle);
    return present ? 1 : 0;
}

std::int32_t FakeVantorix::ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    log << QStringLiteral("read %1 %2").arg(handle).arg(maxCount);
    if (!readResults.empty()) {
        const std::int32_t forced = readResults.front();
        readResults.pop_front();
        if (forced <= 0)
            return forced;
    }
    if (reads.empty())
        return 0;
    QByteArray data = reads.front();
    reads.pop_front();
    const auto n = std::min<qsizetype>(data.size(), maxCount);
    std::memcpy(buffer, data.constData(), static_cast<std::size_t>(n));
    return static_cast<std::int32_t>(n);
}

void FakeVantorix::SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    log << QStringLiteral("prop %1 %2 %3").arg(handle).arg(property).arg(value);
}

int FakeVantorix::count(const QString &prefix) const
{
    return static_cast<int>(std::count_if(log.cbegin(), log.cend(), [&](const QString &e) { return e.startsWith(prefix); }));
}
