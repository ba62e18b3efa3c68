// A snapshot of the machine's physical memory, thermal state and low-power mode, and the limits
// derived from it: whether the device counts as weak, the frame cache's limits, the cost of an
// image and the time budget of a long polish run. A plain value; callable from any thread.
// Thermal state and low-power mode come from a provider that tests can replace; the system
// provider is the platform's PowerState (the power profile and the thermal zones, nominal and
// off where the machine has neither), which answers within a few milliseconds.
#pragma once

#include <cstdint>

#include "varn/platform/PowerState.h"

namespace varn {

struct DeviceBudget {
    using ThermalState = varn::ThermalState;

    class PowerStateProvider {
    public:
        virtual ~PowerStateProvider() = default;
        virtual ThermalState thermalState() const = 0;
        virtual bool isLowPowerModeEnabled() const = 0;
        // This machine's (PowerState::system()).
        static const PowerStateProvider& system();
    };

    static constexpr std::uint64_t gib = 1'073'741'824;
    static constexpr std::int64_t mib = 1'048'576;

    std::uint64_t physicalMemory = 0;
    ThermalState thermal = ThermalState::nominal;
    bool lowPower = false;

    // Reads the physical memory (sysconf) and the provider's power state once.
    static DeviceBudget current();
    static DeviceBudget current(const PowerStateProvider& power);

    // At most 8 GiB of memory, a serious or critical thermal state, or low-power mode.
    bool isWeak() const;
    std::int64_t frameCacheCostLimit() const;
    std::int64_t frameCacheCountLimit() const;
    // max(width, 1) × max(height, 1) × 4 bytes, saturating at the largest 64-bit value.
    static std::int64_t imageCost(std::int64_t width, std::int64_t height);
    // 0 when critical; otherwise pieceBudgetMs × max(pieces, 1) (saturating) capped at 8000 ms
    // on a strong, cool machine out of low-power mode and at 4000 ms otherwise.
    std::int64_t longPolishBudgetMs(std::int64_t pieces, std::int64_t pieceBudgetMs) const;

    bool operator==(const DeviceBudget&) const = default;
};

}  // namespace varn
