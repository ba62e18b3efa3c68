// The machine's thermal state from the kernel's thermal zones (/sys/class/thermal): each zone's
// temperature against its own trip points (active: fans run, fair; passive: the kernel
// throttles, serious; hot or critical: critical), the highest level of all zones. Zones that
// cannot be read, are disabled or have no trip points count as nominal. Reads through the
// given FileSystem; thread-safe.
#pragma once

#include <filesystem>

#include "varn/platform/FileSystem.h"
#include "varn/platform/PowerState.h"

namespace varn {

ThermalState thermalStateOfZones(const FileSystem& files, const std::filesystem::path& root);

}  // namespace varn
