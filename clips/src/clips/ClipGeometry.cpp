/*
 * Plain rectangle arithmetic for choosing a screen region, dragging its edges, sizing the output
 * and moving between coordinate spaces. The functions keep no state, so they can be called in any
 * order. A drag typically passes the result of the hit test to the resize, which shares its handle
 * values and the minimum side that a newly drawn region must also meet. The y axis grows downwards
 * here: top is the smaller y.
 */
#include "varn/clips/ClipGeometry.h"

#include <algorithm>
#include <cmath>

namespace varn::ClipGeometry {

namespace {

// Centres the scaled size on the middle of the rect, so what is left over or sticks out is split
// evenly between opposite sides.
Rect placed(Size size, Rect rect, double scale) {
    const double width = size.width * scale;
    const double height = size.height * scale;
    return Rect::make(rect.midX() - width / 2, rect.midY() - height / 2, width, height);
}

Rect fromEdges(double minX, double minY, double maxX, double maxY) {
    return Rect::make(minX, minY, maxX - minX, maxY - minY);
}

bool hasLeft(Handle h) {
    return h == Handle::topLeft || h == Handle::left || h == Handle::bottomLeft;
}
bool hasRight(Handle h) {
    return h == Handle::topRight || h == Handle::right || h == Handle::bottomRight;
}
bool hasTop(Handle h) {
    return h == Handle::topLeft || h == Handle::top || h == Handle::topRight;
}
bool hasBottom(Handle h) {
    return h == Handle::bottomLeft || h == Handle::bottom || h == Handle::bottomRight;
}

}  // namespace

Rect aspectFit(Size size, Rect rect) {
    // Written as a negated test so that NaN fails it as well as zero and negative sides; the
    // divisions below need both sides positive.
    if (!(size.width > 0 && size.height > 0)) return rect;
    // The smaller ratio keeps both sides inside. A size of 200x100 in a 100x100 rect gives min(1,
    // 0.5), so 100x50 placed 25 below the top.
    return placed(size, rect, std::min(rect.height() / size.height, rect.width() / size.width));
}

Rect aspectFill(Size size, Rect rect) {
    if (!(size.width > 0 && size.height > 0)) return rect;
    // The larger ratio leaves no gap: 200x100 over 100x100 keeps scale 1 and sticks out by 50 on
    // the left and on the right.
    return placed(size, rect, std::max(rect.height() / size.height, rect.width() / size.width));
}

Point clamp(Point point, Rect rect) {
    return {std::min(std::max(point.x, rect.minX()), rect.maxX()),
            std::min(std::max(point.y, rect.minY()), rect.maxY())};
}

std::optional<Rect> region(Point from, Point to, Rect bounds) {
    // Clamping both ends first lets a drag start or finish outside the bounds, and the min and max
    // below make its direction irrelevant.
    const Point a = clamp(from, bounds);
    const Point b = clamp(to, bounds);
    // Integral edges, moved outwards, then cut back to the bounds.
    const double minX = std::max(std::floor(std::min(a.x, b.x)), bounds.minX());
    // With bounds ending at 100.5, an edge at 100.2 goes up to 101 and is then cut to 100.5, so
    // fractional bounds can leave a fractional edge.
    const double maxX = std::min(std::ceil(std::max(a.x, b.x)), bounds.maxX());
    const double minY = std::max(std::floor(std::min(a.y, b.y)), bounds.minY());
    const double maxY = std::min(std::ceil(std::max(a.y, b.y)), bounds.maxY());
    if (!(maxX - minX >= minRegionSide && maxY - minY >= minRegionSide)) return std::nullopt;
    return fromEdges(minX, minY, maxX, maxY);
}

// Corners are tested before edges, and edges before the inside. With a rect from 0 to 100 and a
// tolerance of 5, (3, 3) is topLeft, (3, 50) is left and (50, 50) is move.
std::optional<Handle> handle(Point p, Rect r, double tolerance) {
    const double t = tolerance;
    if (p.x < r.minX() - t || p.x > r.maxX() + t || p.y < r.minY() - t || p.y > r.maxY() + t)
        return std::nullopt;
    const bool nearLeft = std::abs(p.x - r.minX()) <= t;
    const bool nearRight = std::abs(p.x - r.maxX()) <= t;
    const bool nearTop = std::abs(p.y - r.minY()) <= t;
    const bool nearBottom = std::abs(p.y - r.maxY()) <= t;
    // In a rect so narrow that both sides are near, the left one wins, here and in the branches
    // below.
    if (nearTop && (nearLeft || nearRight)) return nearLeft ? Handle::topLeft : Handle::topRight;
    // A rect so flat that top and bottom are both near gives the top handle in its middle, so
    // bottom needs nearTop to be false.
    if (nearBottom) {
        if (!nearTop && !nearLeft && !nearRight) return Handle::bottom;
        if (nearLeft) return Handle::bottomLeft;
        if (nearRight) return Handle::bottomRight;
        return Handle::top;
    }
    if (nearTop || nearLeft || nearRight) {
        if (nearLeft) return Handle::left;
        if (nearRight) return Handle::right;
        return Handle::top;
    }
    if (p.x >= r.minX() && p.x <= r.maxX() && p.y >= r.minY() && p.y <= r.maxY())
        return Handle::move;
    return std::nullopt;
}

Rect resize(Rect r, Handle h, Size by, Rect b) {
    if (h == Handle::move) {
        // Moving keeps the size. With bounds 0 to 100, a rect from 10 to 50 moved by 80 would
        // start at 90 and is held at 100 - 40 = 60.
        const double x = std::min(std::max(r.minX() + by.width, b.minX()), b.maxX() - r.width());
        const double y = std::min(std::max(r.minY() + by.height, b.minY()), b.maxY() - r.height());
        return Rect::make(x, y, r.width(), r.height());
    }
    double minX = r.minX();
    double maxX = r.maxX();
    double minY = r.minY();
    double maxY = r.maxY();
    // Each dragged edge is held to the bounds first and to the minimum side second, so the minimum
    // wins if they conflict. The opposite edge stays put, and an edge dragged past it stops short
    // instead of flipping the rect.
    if (hasLeft(h))
        minX = std::min(std::max(r.minX() + by.width, b.minX()), r.maxX() - minRegionSide);
    if (hasRight(h))
        maxX = std::max(std::min(r.maxX() + by.width, b.maxX()), r.minX() + minRegionSide);
    if (hasTop(h))
        minY = std::min(std::max(r.minY() + by.height, b.minY()), r.maxY() - minRegionSide);
    if (hasBottom(h))
        maxY = std::max(std::min(r.maxY() + by.height, b.maxY()), r.minY() + minRegionSide);
    return fromEdges(minX, minY, maxX, maxY);
}

PixelSize outputSize(Size points, double scale) {
    constexpr PixelSize smallest{2, 2};
    const double w = points.width;
    const double h = points.height;
    if (!std::isfinite(w) || !std::isfinite(h) || !(w > 0) || !(h > 0) || !(scale > 0) ||
        !std::isfinite(scale))
        return smallest;
    const double pw = w * scale;
    const double ph = h * scale;
    // Two finite factors can still overflow to infinity, so the products are checked again.
    if (!std::isfinite(pw) || !std::isfinite(ph)) return smallest;
    // One factor for both sides keeps the proportions, and the 1.0 means the size is only ever
    // reduced, never enlarged.
    const double f =
        std::min({1.0, maxLongSide / std::max(pw, ph), maxShortSide / std::min(pw, ph)});
    const auto even = [](double side) {
        // Rounds down to an even number, but not below 2: 7.9 gives 6, and 1.2 gives 2.
        return std::max(2, 2 * static_cast<int>(std::floor(side / 2)));
    };
    return {even(pw * f), even(ph * f)};
}

Rect displayLocal(Rect rect, Rect displayFrame) {
    return Rect::make(rect.origin.x - displayFrame.minX(), rect.origin.y - displayFrame.minY(),
                      rect.width(), rect.height());
}

Rect global(Rect rect, Rect displayFrame) {
    return Rect::make(rect.origin.x + displayFrame.minX(), rect.origin.y + displayFrame.minY(),
                      rect.width(), rect.height());
}

Point normalize(Point point, Rect rect) {
    // A rect without area has no relative positions, so its points map to the origin instead of
    // being divided by zero.
    if (!(rect.width() > 0) || !(rect.height() > 0)) return {0, 0};
    return {(point.x - rect.minX()) / rect.width(), (point.y - rect.minY()) / rect.height()};
}

Point denormalize(Point point, Size size) {
    return {point.x * size.width, point.y * size.height};
}

}  // namespace varn::ClipGeometry
