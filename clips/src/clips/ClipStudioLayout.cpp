/*
 * Places the content frame on a studio canvas and sizes its corners and shadow in proportion to
 * the canvas.
 */
#include "varn/clips/ClipStudioLayout.h"

#include <algorithm>
#include <cmath>

#include "varn/clips/ClipGeometry.h"

namespace varn {

ClipStudioLayout::ClipStudioLayout(Size canvasSize, std::optional<Size> content)
    : canvas(canvasSize) {
    // Padding and shadow follow the shorter side, so portrait and landscape canvases get the same
    // margins.
    const double m = std::min(canvas.width, canvas.height);
    const double pad = std::round(m * paddingFraction);
    const Rect inner = Rect::make(pad, pad, canvas.width - 2 * pad, canvas.height - 2 * pad);
    const Rect fitted = ClipGeometry::aspectFit(content.value_or(canvas), inner);
    // Rounding puts the frame edges on whole pixels.
    frame = Rect::make(std::round(fitted.origin.x), std::round(fitted.origin.y),
                       std::round(fitted.width()), std::round(fitted.height()));
    cornerRadius = std::max(std::round(frame.width() * radiusFraction), kMinCornerRadius);
    shadowBlur = shadowBlurFraction * m;
    shadowOffset = shadowOffsetFraction * m;
}

// Takes fractions of the frame, not pixels: (0.5, 0.5) gives the frame's centre.
Point ClipStudioLayout::canvasPoint(Point p) const {
    return {frame.minX() + p.x * frame.width(), frame.minY() + p.y * frame.height()};
}

}  // namespace varn
