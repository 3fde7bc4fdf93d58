#pragma once

#include "device/DeviceCatalogue.h"

#include <optional>
#include <vector>

struct CliOptions;

// The listed device that the options ask for: --instance, --serial (in full,
// else as the item text shows it), or the first one.
std::optional<std::size_t> chooseDevice(const std::vector<ListedDevice> &devices, const CliOptions &options);
