/*
 * Turns a camera box's size step, shape and relative centre into a rectangle on a canvas of given
 * dimensions, and turns a drag back into a relative centre. The centre is stored as fractions of
 * the canvas, so one layout can be applied to canvases of different sizes. Placement goes through
 * bubbleFrame, which keeps the box inside a margin; clamped writes that result back into the
 * centre, and both cornered and dragged end with it.
 */
#include "varn/clips/CameraBoxLayout.h"

#include <algorithm>
#include <cmath>

namespace varn {

std::string_view title(CameraBoxLayout::Size size) {
    switch (size) {
        case CameraBoxLayout::Size::small:
            return "Klein";
        case CameraBoxLayout::Size::medium:
            return "Mittel";
        case CameraBoxLayout::Size::large:
            return "Groß";
    }
    return "Mittel";
}

std::string_view title(CameraBoxLayout::Shape shape) {
    return shape == CameraBoxLayout::Shape::circle ? "Rund" : "Rechteck";
}

double fraction(CameraBoxLayout::Size size) {
    switch (size) {
        case CameraBoxLayout::Size::small:
            return 0.2;
        case CameraBoxLayout::Size::medium:
            return 0.28;
        case CameraBoxLayout::Size::large:
            return 0.4;
    }
    // Reached only by a value outside the three cases, which then counts as medium.
    return 0.28;
}

CameraBoxLayout::Size next(CameraBoxLayout::Size size) {
    switch (size) {
        case CameraBoxLayout::Size::small:
            return CameraBoxLayout::Size::medium;
        case CameraBoxLayout::Size::medium:
            return CameraBoxLayout::Size::large;
        case CameraBoxLayout::Size::large:
            return CameraBoxLayout::Size::small;
    }
    return CameraBoxLayout::Size::medium;
}

namespace {

// Measuring by the shorter side gives the box the same size in portrait and landscape.
double shorterSide(varn::Size canvas) {
    return std::min(canvas.width, canvas.height);
}

bool isPositive(varn::Size canvas) {
    return canvas.width > 0 && canvas.height > 0;
}

}  // namespace

varn::Size CameraBoxLayout::boxSize(varn::Size canvas) const {
    // Medium on 1920 × 1080: 1080 × 0.28 = 302.4, rounded to 302; a circle is then 302 × 302.
    const double h = std::round(shorterSide(canvas) * fraction(size));
    const double w = shape == Shape::roundedRect ? std::round(h * rectAspect) : h;
    return {w, h};
}

double CameraBoxLayout::margin(varn::Size canvas) const {
    return std::round(shorterSide(canvas) * marginFraction);
}

Rect CameraBoxLayout::bubbleFrame(varn::Size canvas) const {
    const double g = margin(canvas);
    const varn::Size box = boxSize(canvas);
    // When box and margins do not fit, the upper bound would fall below the margin; raising it to
    // the margin pins the box there, and it may overrun the far side.
    const double maxX = std::max(g, canvas.width - g - box.width);
    const double x =
        std::round(std::min(maxX, std::max(g, canvas.width * center.x - box.width / 2)));
    const double maxY = std::max(g, canvas.height - g - box.height);
    const double y =
        std::round(std::min(maxY, std::max(g, canvas.height * center.y - box.height / 2)));
    return Rect{{x, y}, box};
}

Rect CameraBoxLayout::frame(varn::Size canvas) const {
    if (fullscreen) return Rect{{0, 0}, canvas};
    return bubbleFrame(canvas);
}

double CameraBoxLayout::cornerRadius(varn::Size canvas) const {
    if (fullscreen) return 0;
    const double h = boxSize(canvas).height;
    return shape == Shape::roundedRect ? std::round(h * rectCornerFraction) : h / 2;
}

CameraBoxLayout CameraBoxLayout::cornered(Size size, Shape shape, varn::Size canvas) {
    const CameraBoxLayout layout{
        .size = size, .shape = shape, .center = {0, 1}, .fullscreen = false};
    return layout.clamped(canvas);
}

CameraBoxLayout CameraBoxLayout::clamped(varn::Size canvas) const {
    if (!isPositive(canvas)) return *this;
    CameraBoxLayout out = *this;
    // Uses bubbleFrame rather than frame, so a fullscreen layout keeps its bubble position instead
    // of being recentred. Storing the clamped middle stops overshoot from piling up, which a later
    // drag back would first have to undo.
    const Rect bubble = bubbleFrame(canvas);
    out.center = {bubble.midX() / canvas.width, bubble.midY() / canvas.height};
    return out;
}

CameraBoxLayout CameraBoxLayout::dragged(varn::Size translation, varn::Size canvas) const {
    if (!isPositive(canvas)) return *this;
    CameraBoxLayout moved = *this;
    moved.center = {center.x + translation.width / canvas.width,
                    center.y + translation.height / canvas.height};
    return moved.clamped(canvas);
}

Json CameraBoxLayout::toJson() const {
    return Json{{"size", rawValue(size)},
                {"shape", rawValue(shape)},
                {"center", center.toJson()},
                {"fullscreen", fullscreen}};
}

CameraBoxLayout CameraBoxLayout::fromJson(const Json& value) {
    // The centre is taken unclamped as no canvas is known here; bubbleFrame limits it at each use.
    return CameraBoxLayout{.size = json::enumValue<Size>(json::require(value, "size")),
                           .shape = json::enumValue<Shape>(json::require(value, "shape")),
                           .center = Point::fromJson(json::require(value, "center")),
                           .fullscreen = json::requireBool(value, "fullscreen")};
}

}  // namespace varn
