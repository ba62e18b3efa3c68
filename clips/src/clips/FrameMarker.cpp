/*
 * Converts a frame marker to and from JSON. The quote key is written only when there is a quote,
 * so an absent one leaves no null in the output.
 */
#include "varn/clips/FrameMarker.h"

namespace varn {

Json FrameMarker::toJson() const {
    Json out{{"time", time}, {"kind", rawValue(kind)}, {"point", point.toJson()}};
    if (quote) out["quote"] = *quote;
    return out;
}

FrameMarker FrameMarker::fromJson(const Json& value) {
    return FrameMarker{.time = json::requireDouble(value, "time"),
                       .kind = json::enumValue<Kind>(json::require(value, "kind")),
                       .point = Point::fromJson(json::require(value, "point")),
                       .quote = json::optionalString(value, "quote")};
}

}  // namespace varn
