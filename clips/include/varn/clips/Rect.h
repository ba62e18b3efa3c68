// A rectangle as origin and size, in normalised canvas units or pixels with a top-left origin
// (y grows downwards, so minY is the top edge). JSON form: [[x, y], [width, height]].
// A plain value; any thread.
#pragma once

#include <algorithm>

#include "varn/clips/Point.h"
#include "varn/clips/Size.h"

namespace varn {

struct Rect {
    Point origin;
    Size size;

    static constexpr Rect make(double x, double y, double width, double height) {
        return Rect{{x, y}, {width, height}};
    }

    double width() const { return size.width; }
    double height() const { return size.height; }
    // Edges of the rectangle whatever the sign of its size.
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }

    // Equal origin and equal size, as exact floating-point values.
    bool operator==(const Rect&) const = default;

    Json toJson() const;
    // Two arrays of two numbers each; throws JsonError otherwise.
    static Rect fromJson(const Json& value);
};

}  // namespace varn
