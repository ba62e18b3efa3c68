// One cursor position on a clip's canvas: time in seconds and normalised point.
// A plain value; any thread.
#pragma once

#include "varn/clips/Point.h"
#include "varn/platform/Json.h"

namespace varn {

struct CursorSample {
    double time = 0;
    Point point;

    bool operator==(const CursorSample&) const = default;

    // {"point", "time"}, both required; throws JsonError.
    Json toJson() const;
    static CursorSample fromJson(const Json& value);
};

}  // namespace varn
