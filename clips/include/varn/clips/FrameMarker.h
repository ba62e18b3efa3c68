// A marker on a clip's time line: where and when a drawn mark first appeared, with the words
// spoken then once the transcript annotation has filled its quote. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "varn/clips/Point.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct FrameMarker {
    enum class Kind { pen, arrow, pin, rect };

    double time = 0;  // seconds
    Kind kind = Kind::pen;
    Point point;                       // normalised canvas position
    std::optional<std::string> quote;  // absent until the transcript annotation

    bool operator==(const FrameMarker&) const = default;

    // {"kind", "point", "quote" (left out when absent), "time"}; throws JsonError.
    Json toJson() const;
    static FrameMarker fromJson(const Json& value);
};

template <>
struct EnumTraits<FrameMarker::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{FrameMarker::Kind::pen, "pen"},
        EnumCase{FrameMarker::Kind::arrow, "arrow"},
        EnumCase{FrameMarker::Kind::pin, "pin"},
        EnumCase{FrameMarker::Kind::rect, "rect"},
    };
};

}  // namespace varn
