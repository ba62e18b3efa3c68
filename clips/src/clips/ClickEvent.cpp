/*
 * Tests a click against the normalised canvas and converts it to and from JSON, with the same
 * three keys in both directions.
 */
#include "varn/clips/ClickEvent.h"

namespace varn {

bool ClickEvent::isInsideCanvas() const {
    // Points exactly on an edge count as inside; a NaN coordinate fails its comparisons and counts
    // as outside.
    return point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1;
}

Json ClickEvent::toJson() const {
    Json out(Json::value_t::object);
    auto& object = out.get_ref<Json::object_t&>();
    object.emplace("button", rawValue(button));
    object.emplace("point", point.toJson());
    object.emplace("time", time);
    return out;
}

ClickEvent ClickEvent::fromJson(const Json& value) {
    return ClickEvent{.time = json::requireDouble(value, "time"),
                      .point = Point::fromJson(json::require(value, "point")),
                      .button = json::enumValue<Button>(json::require(value, "button"))};
}

}  // namespace varn
