// The rings drawn where the user clicked: each grows from 1 % to 5.5 % of the canvas height
// with a cubic ease-out and fades over 0.55 s. Pure functions; any thread.
#pragma once

#include <vector>

#include "varn/clips/ClickEvent.h"
#include "varn/clips/Point.h"

namespace varn::ClipClickRipple {

constexpr double duration = 0.55;  // seconds
constexpr double startRadius = 0.01;
constexpr double endRadius = 0.055;  // radii as fractions of the canvas height

struct State {
    Point center;  // normalised
    double radius = 0;
    double opacity = 0;  // 0…1
    bool operator==(const State&) const = default;
};

// The rings at a time, in click order; clicks of either button inside the canvas ring for
// `duration` from their time on.
std::vector<State> states(double time, const std::vector<ClickEvent>& clicks);

}  // namespace varn::ClipClickRipple
