// A width and a height (pixels or normalised units, as the field says), also used as a
// translation (width = dx, height = dy). JSON form: [width, height]. A plain value; any thread.
#pragma once

#include "varn/platform/Json.h"

namespace varn {

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;

    Json toJson() const;
    // An array of exactly two numbers; throws JsonError otherwise.
    static Size fromJson(const Json& value);
};

}  // namespace varn
