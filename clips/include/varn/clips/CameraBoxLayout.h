// Where the presenter's camera bubble sits on a clip's canvas and how it looks: size class,
// shape, normalised centre ((0, 0) top-left, (1, 1) bottom-right) and the fullscreen switch; and
// the pixel rectangle and corner radius that follow on a canvas (top-left origin). Pixel values
// round halves away from zero. A plain value; any thread.
#pragma once

#include <string_view>

#include "varn/clips/Point.h"
#include "varn/clips/Rect.h"
#include "varn/clips/Size.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct CameraBoxLayout {
    enum class Size { small, medium, large };
    enum class Shape { circle, roundedRect };

    // Space kept to the canvas edges, as a fraction of the canvas's shorter side.
    static constexpr double marginFraction = 0.035;
    // Width to height of the rounded rectangle.
    static constexpr double rectAspect = 4.0 / 3.0;
    // Corner radius of the rounded rectangle, as a fraction of its height.
    static constexpr double rectCornerFraction = 0.16;

    Size size = Size::medium;
    Shape shape = Shape::circle;
    Point center{0.5, 0.5};
    bool fullscreen = false;

    bool operator==(const CameraBoxLayout&) const = default;

    // The bubble's pixel size and the edge margin on a canvas.
    varn::Size boxSize(varn::Size canvas) const;
    double margin(varn::Size canvas) const;
    // The bubble rectangle, kept inside the margins (also when `fullscreen` is set); a bubble
    // larger than the space between the margins sits at the left or top margin.
    Rect bubbleFrame(varn::Size canvas) const;
    // What is actually drawn: the whole canvas and no rounding when fullscreen.
    Rect frame(varn::Size canvas) const;
    double cornerRadius(varn::Size canvas) const;

    // A bubble of the given size and shape in the bottom-left corner, not fullscreen.
    static CameraBoxLayout cornered(Size size, Shape shape, varn::Size canvas);
    // The centre moved so that the bubble lies inside the margins; unchanged on a canvas with a
    // side that is not positive.
    CameraBoxLayout clamped(varn::Size canvas) const;
    // Moved by a translation in pixels (width = dx, height = dy), then clamped.
    CameraBoxLayout dragged(varn::Size translation, varn::Size canvas) const;

    // {"center": [x, y], "fullscreen", "shape", "size"}, all required; throws JsonError.
    Json toJson() const;
    static CameraBoxLayout fromJson(const Json& value);
};

template <>
struct EnumTraits<CameraBoxLayout::Size> {
    static constexpr std::string_view name = "Size";
    static constexpr std::array cases{
        EnumCase{CameraBoxLayout::Size::small, "small"},
        EnumCase{CameraBoxLayout::Size::medium, "medium"},
        EnumCase{CameraBoxLayout::Size::large, "large"},
    };
};

template <>
struct EnumTraits<CameraBoxLayout::Shape> {
    static constexpr std::string_view name = "Shape";
    static constexpr std::array cases{
        EnumCase{CameraBoxLayout::Shape::circle, "circle"},
        EnumCase{CameraBoxLayout::Shape::roundedRect, "roundedRect"},
    };
};

// The stable identifiers (the raw values) and the German names shown to the user.
constexpr std::string_view id(CameraBoxLayout::Size size) {
    return rawValue(size);
}
constexpr std::string_view id(CameraBoxLayout::Shape shape) {
    return rawValue(shape);
}
std::string_view title(CameraBoxLayout::Size size);
std::string_view title(CameraBoxLayout::Shape shape);
// The bubble's height as a fraction of the canvas's shorter side: 0.2, 0.28, 0.4.
double fraction(CameraBoxLayout::Size size);
// The next size class, cycling: small, medium, large, small.
CameraBoxLayout::Size next(CameraBoxLayout::Size size);

}  // namespace varn
