// Draws the marks a presenter makes while recording (pen strokes, arrows, numbered pins,
// rectangles) with one three-layer look: a wide translucent orange glow, a white halo and an
// orange ink line on top, so marks stay visible on any background. Draws with Cairo into a
// context of the canvas size (top-left origin). Stateless; any thread, one context per call.
#pragma once

#include <cairo.h>

#include <vector>

#include "varn/clips/ClipMark.h"
#include "varn/clips/Size.h"

namespace varn {

namespace ClipMarkPainter {

struct Color {
    double red;
    double green;
    double blue;
    double alpha;
};
inline constexpr Color glowColor{0.98, 0.31, 0.16, 0.22};
inline constexpr Color haloColor{1, 1, 1, 0.92};
inline constexpr Color inkColor{0.98, 0.31, 0.16, 0.98};

// The pin digits' face; Cairo's own sans stands in when it is not installed.
inline constexpr const char* kPinFontFamily = "DejaVu Sans";

// Draws the marks in order (later over earlier) into `context`, whose size is `size` pixels;
// mark coordinates are normalised to it. pointScale below 1 counts as 1. The context's state
// is restored afterwards. Never fails; nothing for an empty list.
void paint(const std::vector<ClipMark>& marks, cairo_t* context, Size size, double pointScale);

// Adds a closed rounded rectangle to the context's path (radius 0 gives square corners).
void addRoundedRect(cairo_t* context, double x, double y, double width, double height,
                    double radius);

}  // namespace ClipMarkPainter

}  // namespace varn
