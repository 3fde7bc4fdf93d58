/*
 * Each device call first writes its log entry and then answers from the scripted fields, so calls
 * that fail are logged too. Opens and closes share one handle tally, while reads use up their
 * queues front to back. The log queries at the end work on the entry text alone.
 */
#include "FakeVantorix.h"

#include <algorithm>
#include <cstring>

std::uint8_t FakeVantorix::GetDeviceInfo(const char *name, DeviceInfo *records)
{
    log.push_back(std::string("info ") + name);
    const auto n = std::min<std::size_t>(devices.size(), kMaxDeviceRecords);
    for (std::size_t i = 0; i < n; ++i)
        records[i] = devices[i];
    // The reported count can differ from the records filled: with 2 devices and reportedCount 5,
    // two records are written and 5 is returned.
    if (reportedCount >= 0)
        return static_cast<std::uint8_t>(reportedCount);
    return static_cast<std::uint8_t>(n);
}

std::int32_t FakeVantorix::OpenDeviceInstance(char *name, std::uint8_t instance)
{
    log.push_back(std::string("open ") + name + ' ' + std::to_string(instance));
    // Runs after the entry is logged, so the log keeps the name as the caller passed it, and
    // before the presence check, so failed opens reach it too.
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
    log.push_back("close " + std::to_string(handle));
    --openHandles;
    return closeResult;
}

std::uint16_t FakeVantorix::DetectDevice(std::int32_t handle)
{
    log.push_back("detect " + std::to_string(handle));
    return present ? 1 : 0;
}

std::int32_t FakeVantorix::ReadDebugBuffer(std::uint8_t *buffer, std::int32_t handle, std::int32_t maxCount)
{
    log.push_back("read " + std::to_string(handle) + ' ' + std::to_string(maxCount));
    if (!readResults.empty()) {
        const std::int32_t forced = readResults.front();
        readResults.pop_front();
        // A forced -1 leaves the queued data for a later read; a positive value is used up without
        // setting the length.
        if (forced <= 0)
            return forced;
    }
    if (reads.empty())
        return 0;
    const std::string data = reads.front();
    reads.pop_front();
    // Clamping a negative maxCount to 0 keeps the cast from turning it into a huge size. The entry
    // is already popped, so 10 bytes read with maxCount 4 lose the last 6.
    const auto n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(std::max(maxCount, 0)));
    std::memcpy(buffer, data.data(), n);
    return static_cast<std::int32_t>(n);
}

void FakeVantorix::SetProperty(std::int32_t handle, std::uint8_t property, std::uint8_t value)
{
    log.push_back("prop " + std::to_string(handle) + ' ' + std::to_string(property) + ' ' + std::to_string(value));
}

int FakeVantorix::count(std::string_view prefix) const
{
    // Plain text match: "prop 5 1" also counts "prop 5 10 0".
    return static_cast<int>(std::count_if(log.cbegin(), log.cend(), [&](const std::string &e) { return e.starts_with(prefix); }));
}

std::string FakeVantorix::calls() const
{
    std::string joined;
    for (const std::string &entry : log) {
        if (!joined.empty())
            joined += "; ";
        joined += entry;
    }
    return joined;
}
