/*
 * Picks the clicks still within their ring time and computes each ring from its age alone.
 */
#include "ClipClickRipple.h"

#include <cmath>

namespace varn::ClipClickRipple {

namespace {

constexpr double kFadeExponent = 1.6;

}  // namespace

std::vector<State> states(double time, const std::vector<ClickEvent>& clicks) {
    std::vector<State> out;
    for (const auto& click : clicks) {
        if (!click.isInsideCanvas()) continue;
        const double dt = time - click.time;
        if (!(dt >= 0 && dt < duration)) continue;
        // u falls from 1 to 0. At half the duration, 1 - 0.125 = 0.875 of the growth is done, a
        // radius of about 0.049.
        const double u = 1 - dt / duration;
        out.push_back({click.point, (1 - u * u * u) * (endRadius - startRadius) + startRadius,
                       std::pow(u, kFadeExponent)});
    }
    return out;
}

}  // namespace varn::ClipClickRipple
