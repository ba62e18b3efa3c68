/*
 * Writes a clip's state as a JSON object with a single key naming the state, and reads it back;
 * only the partial state carries data, its reason.
 */
#include "varn/clips/ClipState.h"

namespace varn {

Json ClipState::toJson() const {
    switch (kind_) {
        case Kind::recording:
            return Json{{"recording", Json::object()}};
        case Kind::ready:
            return Json{{"ready", Json::object()}};
        case Kind::partial:
            return Json{{"partial", {{"reason", reason_}}}};
    }
    // Reached only by a value outside the enumeration, which is written as ready.
    return Json{{"ready", Json::object()}};
}

ClipState ClipState::fromJson(const Json& value) {
    const std::string key = json::singleKey(value, {"recording", "ready", "partial"});
    const Json& inner = value.at(key);
    json::requireObject(inner);
    if (key == "recording") return recording();
    if (key == "ready") return ready();
    return partial(json::requireString(inner, "reason"));
}

}  // namespace varn
