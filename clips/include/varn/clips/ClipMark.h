// A mark the user draws over a recording: a pen stroke, an arrow, a numbered pin or a
// rectangle, in normalised canvas coordinates. A plain value; any thread.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "varn/clips/FrameMarker.h"
#include "varn/clips/Point.h"
#include "varn/clips/Rect.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipMark {
public:
    struct Stroke {
        std::vector<Point> points;  // the pen path in drawing order
        bool operator==(const Stroke&) const = default;
    };
    struct Arrow {
        Point start;
        Point end;  // the head is drawn here
        bool operator==(const Arrow&) const = default;
    };
    struct Pin {
        std::int64_t number = 0;  // shown on the pin
        Point point;
        bool operator==(const Pin&) const = default;
    };
    struct Rectangle {
        Rect rect;
        bool operator==(const Rectangle&) const = default;
    };
    using Value = std::variant<Stroke, Arrow, Pin, Rectangle>;

    ClipMark(Stroke stroke) : value_(std::move(stroke)) {}  // NOLINT: implicit by design
    ClipMark(Arrow arrow) : value_(arrow) {}                // NOLINT
    ClipMark(Pin pin) : value_(pin) {}                      // NOLINT
    ClipMark(Rectangle rectangle) : value_(rectangle) {}    // NOLINT

    const Value& value() const { return value_; }

    // Where the mark's marker sits: a stroke's bounding-box centre ((0, 0) without points), an
    // arrow's end, a pin's point, a rectangle's centre.
    Point anchor() const;
    FrameMarker::Kind markerKind() const;

    // Same variant with equal fields; coordinates compare exactly.
    bool operator==(const ClipMark&) const = default;

    // A one-key variant object: {"stroke": {"_0": [points]}}, {"arrow": {"end", "start"}},
    // {"pin": {"number", "point"}}, {"rect": {"_0": rectangle}}; throws JsonError.
    Json toJson() const;
    static ClipMark fromJson(const Json& value);

private:
    Value value_;
};

}  // namespace varn
