/*
 * Stores a rectangle as its origin and size pairs. The length is checked before indexing, since
 * reading past a const array is undefined.
 */
#include "varn/clips/Rect.h"

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

Json Rect::toJson() const {
    return Json::array({origin.toJson(), size.toJson()});
}

Rect Rect::fromJson(const Json& value) {
    ClipJSONCoder::requireArray(value, "rectangle");
    if (value.size() != 2) throw JsonError("Expected a rectangle as [[x, y], [width, height]].");
    return {Point::fromJson(value[0]), Size::fromJson(value[1])};
}

}  // namespace varn
