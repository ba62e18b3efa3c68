// A point in clip geometry: normalised canvas coordinates (x from 0 at the left to 1 at the
// right, y from 0 at the top to 1 at the bottom) or pixels with a top-left origin, as the
// field that holds it says. JSON form: [x, y]. A plain value; any thread.
#pragma once

#include "varn/platform/Json.h"

namespace varn {

struct Point {
    double x = 0;
    double y = 0;

    // Coordinates compare as exact floating-point values.
    bool operator==(const Point&) const = default;

    Json toJson() const;
    // An array of exactly two numbers; throws JsonError otherwise.
    static Point fromJson(const Json& value);
};

}  // namespace varn
