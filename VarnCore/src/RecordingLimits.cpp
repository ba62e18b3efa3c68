/*
 * Decides when a recording must stop, testing elapsed time before free disk space; if the free
 * space cannot be determined, it counts as unlimited.
 */
#include "varn/core/RecordingLimits.h"

#include <limits>

#include "varn/core/DiskSpace.h"

namespace varn {

std::optional<std::string> RecordingLimits::stopReason(double elapsed, std::int64_t freeBytes) {
    if (elapsed >= maxSeconds) return "25 min erreicht";
    if (freeBytes < minFreeBytes) return "Platte fast voll";
    return std::nullopt;
}

std::int64_t RecordingLimits::freeBytes(const std::filesystem::path& at) {
    return DiskSpace::free(at).value_or(std::numeric_limits<std::int64_t>::max());
}

}  // namespace varn
