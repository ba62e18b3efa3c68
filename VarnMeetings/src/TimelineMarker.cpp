/*
 * Reads and writes a timeline marker as JSON, with equality and a hash that agree with each other.
 */
#include "varn/meetings/TimelineMarker.h"

#include "RecordSupport.h"

namespace varn {

Json TimelineMarker::toJson() const {
    return Json{{"kind", rawValue(kind)}, {"t", t}, {"detail", detail}};
}

TimelineMarker TimelineMarker::fromJson(const Json& value) {
    detail::readObject(value);
    const auto kind = detail::readEnum<Kind>(value, "kind");
    const double t = detail::readDouble(value, "t");
    auto text = detail::readString(value, "detail");
    return TimelineMarker(kind, t, std::move(text));
}

bool TimelineMarker::operator==(const TimelineMarker& other) const {
    // Times must match exactly; 0 equals -0, which is why the hash goes through hashNumber.
    return kind == other.kind && t == other.t && text::nfcEqual(detail, other.detail);
}

std::size_t TimelineMarker::hashValue() const {
    std::size_t seed = std::hash<std::string_view>{}(rawValue(kind));
    detail::hashCombine(seed, detail::hashNumber(t));
    // Before "::" the name lookup ignores variables, so detail:: is the helper namespace and the
    // bare detail is the field.
    detail::hashCombine(seed, detail::hashText(detail));
    return seed;
}

}  // namespace varn
