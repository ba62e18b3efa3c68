// Region helpers for choosing a screen area to record (dragging out a rectangle, hit-testing
// and dragging its handles, keeping it inside a display) and the pixel size of a recording.
// Rectangles use a top-left origin, y growing downwards. Pure functions; any thread.
#pragma once

#include <optional>

#include "varn/clips/Point.h"
#include "varn/clips/Rect.h"
#include "varn/clips/Size.h"
#include "varn/platform/Enum.h"

namespace varn::ClipGeometry {

constexpr double minRegionSide = 64;  // points
constexpr int maxLongSide = 1920;     // pixels
constexpr int maxShortSide = 1080;

// Also the order of allCases.
enum class Handle { move, topLeft, top, topRight, right, bottomRight, bottom, bottomLeft, left };

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// `size` scaled to fit into (fill) `rect`, centred; `rect` itself unless both sides of size
// are positive.
Rect aspectFit(Size size, Rect rect);
Rect aspectFill(Size size, Rect rect);
// The integral rectangle spanned by two drag points inside `bounds`; nothing when a side is
// below minRegionSide.
std::optional<Rect> region(Point from, Point to, Rect bounds);
Point clamp(Point point, Rect rect);
// The handle under a point within `tolerance`; left wins over right and top over bottom.
std::optional<Handle> handle(Point point, Rect rect, double tolerance);
// The rectangle with the handle's edges dragged by (dx, dy) = (width, height) of `by`, each
// kept inside `bounds` and minRegionSide from the opposite edge.
Rect resize(Rect rect, Handle handle, Size by, Rect bounds);
// Even sides, never above the region's pixels, at most maxLongSide × maxShortSide; 2 × 2
// for a size or scale that is not a positive finite number.
PixelSize outputSize(Size points, double scale);
Rect displayLocal(Rect rect, Rect displayFrame);
Rect global(Rect rect, Rect displayFrame);
// (0, 0) when a side of `rect` is not positive.
Point normalize(Point point, Rect rect);
Point denormalize(Point point, Size size);

}  // namespace varn::ClipGeometry

namespace varn {

template <>
struct EnumTraits<ClipGeometry::Handle> {
    static constexpr std::string_view name = "Handle";
    static constexpr std::array cases{
        EnumCase{ClipGeometry::Handle::move, "move"},
        EnumCase{ClipGeometry::Handle::topLeft, "topLeft"},
        EnumCase{ClipGeometry::Handle::top, "top"},
        EnumCase{ClipGeometry::Handle::topRight, "topRight"},
        EnumCase{ClipGeometry::Handle::right, "right"},
        EnumCase{ClipGeometry::Handle::bottomRight, "bottomRight"},
        EnumCase{ClipGeometry::Handle::bottom, "bottom"},
        EnumCase{ClipGeometry::Handle::bottomLeft, "bottomLeft"},
        EnumCase{ClipGeometry::Handle::left, "left"},
    };
};

}  // namespace varn
