/*
 * Subtracts a fixed origin from host times; a second start changes nothing, and a time before the
 * origin has no value.
 */
#include "ClipClock.h"

#include <cmath>

namespace varn {

void ClipClock::start(double host) {
    if (!origin && std::isfinite(host)) origin = host;
}

std::optional<double> ClipClock::time(double host) const {
    if (!origin || !std::isfinite(host)) return std::nullopt;
    const double t = host - *origin;
    if (!(t >= 0)) return std::nullopt;  // negative or NaN
    return t;
}

}  // namespace varn
