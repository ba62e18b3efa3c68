/*
 * Turns a mark of one of four shapes into what other code needs from it: the point it is anchored
 * to, its frame marker kind, and its JSON, which fromJson reads back. The shape is held in one
 * variant, and each visit has a lambda per alternative, so a shape added to the variant fails to
 * compile here until it is handled. fromJson is the exception: it picks the shape by key text.
 */
#include "varn/clips/ClipMark.h"

#include <algorithm>

#include "Overloaded.h"
#include "varn/clips/ClipJSONCoder.h"

namespace varn {

using detail::Overloaded;

Point ClipMark::anchor() const {
    return std::visit(Overloaded{
                          [](const Stroke& stroke) {
                              // An empty stroke has no front(), so it anchors at a default Point
                              // instead of reading past the vector.
                              if (stroke.points.empty()) return Point{};
                              double minX = stroke.points.front().x, maxX = minX;
                              double minY = stroke.points.front().y, maxY = minY;
                              for (const Point& p : stroke.points) {
                                  minX = std::min(minX, p.x);
                                  maxX = std::max(maxX, p.x);
                                  minY = std::min(minY, p.y);
                                  maxY = std::max(maxY, p.y);
                              }
                              // The middle of the bounding box, not the average of the points: x
                              // values 0, 1 and 8 give 4, not 3.
                              return Point{(minX + maxX) / 2, (minY + maxY) / 2};
                          },
                          [](const Arrow& arrow) { return arrow.end; },
                          [](const Pin& pin) { return pin.point; },
                          [](const Rectangle& rectangle) { return rectangle.rect.center(); },
                      },
                      value_);
}

FrameMarker::Kind ClipMark::markerKind() const {
    return std::visit(Overloaded{
                          [](const Stroke&) { return FrameMarker::Kind::pen; },
                          [](const Arrow&) { return FrameMarker::Kind::arrow; },
                          [](const Pin&) { return FrameMarker::Kind::pin; },
                          [](const Rectangle&) { return FrameMarker::Kind::rect; },
                      },
                      value_);
}

Json ClipMark::toJson() const {
    return std::visit(
        Overloaded{
            [](const Stroke& stroke) {
                // The payload sits under "_0" inside the shape's key, and fromJson looks for the
                // same nesting, so both must change together.
                return Json{{"stroke", {{"_0", ClipJSONCoder::encodeArray(stroke.points)}}}};
            },
            [](const Arrow& arrow) {
                return Json{
                    {"arrow", {{"start", arrow.start.toJson()}, {"end", arrow.end.toJson()}}}};
            },
            [](const Pin& pin) {
                return Json{{"pin", {{"number", pin.number}, {"point", pin.point.toJson()}}}};
            },
            [](const Rectangle& rectangle) {
                return Json{{"rect", {{"_0", rectangle.rect.toJson()}}}};
            },
        },
        value_);
}

ClipMark ClipMark::fromJson(const Json& value) {
    const std::string key = json::singleKey(value, {"stroke", "arrow", "pin", "rect"});
    const Json& inner = value.at(key);
    json::requireObject(inner);
    if (key == "stroke") {
        return Stroke{ClipJSONCoder::decodeArray<Point>(json::require(inner, "_0"), "stroke",
                                                        Point::fromJson)};
    }
    if (key == "arrow") {
        return Arrow{.start = Point::fromJson(json::require(inner, "start")),
                     .end = Point::fromJson(json::require(inner, "end"))};
    }
    if (key == "pin") {
        return Pin{.number = json::requireInt(inner, "number"),
                   .point = Point::fromJson(json::require(inner, "point"))};
    }
    // Reached for "rect": singleKey is given four names and the other three have returned above. A
    // new name in that list needs its own branch before this line.
    return Rectangle{Rect::fromJson(json::require(inner, "_0"))};
}

}  // namespace varn
