/*
 * Converts a cursor sample to and from JSON, filling the object in place so that the point's array
 * is moved in rather than copied.
 */
#include "varn/clips/CursorSample.h"

namespace varn {

Json CursorSample::toJson() const {
    Json out(Json::value_t::object);
    auto& object = out.get_ref<Json::object_t&>();
    object.emplace("point", point.toJson());
    object.emplace("time", time);
    return out;
}

CursorSample CursorSample::fromJson(const Json& value) {
    return CursorSample{.time = json::requireDouble(value, "time"),
                        .point = Point::fromJson(json::require(value, "point"))};
}

}  // namespace varn
