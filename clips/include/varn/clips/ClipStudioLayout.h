// Where the framed picture of a studio look sits on the canvas: the content fitted into the
// canvas less a padding, its corner radius and its shadow. A plain value; any thread.
#pragma once

#include <optional>

#include "varn/clips/Point.h"
#include "varn/clips/Rect.h"
#include "varn/clips/Size.h"

namespace varn {

struct ClipStudioLayout {
    static constexpr double paddingFraction = 0.065;
    static constexpr double radiusFraction = 0.016;
    static constexpr double shadowBlurFraction = 0.028;
    static constexpr double shadowOffsetFraction = 0.014;
    static constexpr double kMinCornerRadius = 4;

    // The content size defaults to the canvas size.
    ClipStudioLayout(Size canvas, std::optional<Size> content = std::nullopt);

    Size canvas;
    Rect frame;  // pixels, top-left origin, whole numbers
    double cornerRadius = 0;
    double shadowBlur = 0;    // Gaussian sigma, pixels
    double shadowOffset = 0;  // how far the shadow lies below the frame

    // A normalised point mapped into the frame.
    Point canvasPoint(Point normalized) const;

    bool operator==(const ClipStudioLayout&) const = default;
};

}  // namespace varn
