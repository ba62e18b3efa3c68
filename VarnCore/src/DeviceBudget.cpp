/*
 * Turns physical memory, thermal state and low-power mode into limits for a frame cache and a time
 * budget for polishing. `current` reads the three inputs once, and the other members compute from
 * those stored values alone, so a budget that is kept does not follow later heat or power changes.
 * Products saturate at the 64-bit ends instead of wrapping, so a huge input stays huge in the
 * comparisons after it.
 */
#include "varn/core/DeviceBudget.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace varn {

namespace {

constexpr std::uint64_t kSmallMemory = 8 * DeviceBudget::gib;
constexpr std::uint64_t kMediumMemory = 16 * DeviceBudget::gib;
constexpr std::int64_t kStrongPolishCapMs = 8000;
constexpr std::int64_t kWeakPolishCapMs = 4000;
constexpr std::int64_t kBytesPerPixel = 4;

class MachinePowerState final : public DeviceBudget::PowerStateProvider {
public:
    DeviceBudget::ThermalState thermalState() const override {
        return PowerState::system().current().thermal;
    }
    bool isLowPowerModeEnabled() const override { return PowerState::system().current().lowPower; }
};

std::uint64_t physicalMemoryBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell. The 0 returned here lies under kSmallMemory, so
    // a machine of unknown size counts as weak and gets the smallest limits.
    if (pages <= 0 || pageSize <= 0) return 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages),
                               static_cast<std::uint64_t>(pageSize), &bytes)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return bytes;
}

std::int64_t saturatingMultiply(std::int64_t x, std::int64_t y) {
    std::int64_t product = 0;
    if (!__builtin_mul_overflow(x, y, &product)) return product;
    // An overflow means that neither factor is 0, so the signs alone decide which end to hold at.
    return (x < 0) != (y < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

const DeviceBudget::PowerStateProvider& DeviceBudget::PowerStateProvider::system() {
    static const MachinePowerState instance;
    return instance;
}

DeviceBudget DeviceBudget::current() {
    return current(PowerStateProvider::system());
}

DeviceBudget DeviceBudget::current(const PowerStateProvider& power) {
    return DeviceBudget{physicalMemoryBytes(), power.thermalState(), power.isLowPowerModeEnabled()};
}

bool DeviceBudget::isWeak() const {
    return physicalMemory <= kSmallMemory || thermal == ThermalState::serious ||
           thermal == ThermalState::critical || lowPower;
}

std::int64_t DeviceBudget::frameCacheCostLimit() const {
    if (physicalMemory <= kSmallMemory) return 48 * mib;
    if (physicalMemory <= kMediumMemory) return 96 * mib;
    return 128 * mib;
}

std::int64_t DeviceBudget::frameCacheCountLimit() const {
    return physicalMemory <= kSmallMemory ? 64 : 160;
}

// 1920 × 1080 costs 8294400 bytes. A side of 0 or less counts as 1, so no image costs less than 4.
std::int64_t DeviceBudget::imageCost(std::int64_t width, std::int64_t height) {
    return saturatingMultiply(
        saturatingMultiply(std::max<std::int64_t>(width, 1), std::max<std::int64_t>(height, 1)),
        kBytesPerPixel);
}

std::int64_t DeviceBudget::longPolishBudgetMs(std::int64_t pieces,
                                              std::int64_t pieceBudgetMs) const {
    if (thermal == ThermalState::critical) return 0;
    const bool cool = thermal == ThermalState::nominal || thermal == ThermalState::fair;
    // Three pieces of 1500 ms ask for 4500 ms: granted whole under the strong cap, cut to 4000
    // under the weak one.
    const std::int64_t cap =
        physicalMemory > kSmallMemory && cool && !lowPower ? kStrongPolishCapMs : kWeakPolishCapMs;
    return std::min(saturatingMultiply(pieceBudgetMs, std::max<std::int64_t>(pieces, 1)), cap);
}

}  // namespace varn
