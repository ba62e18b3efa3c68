// A mouse click on a clip's canvas: time in seconds, normalised point, button.
// A plain value; any thread.
#pragma once

#include "varn/clips/Point.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct ClickEvent {
    enum class Button { left, right };

    double time = 0;
    Point point;
    Button button = Button::left;

    // Both coordinates between 0 and 1, bounds included.
    bool isInsideCanvas() const;

    bool operator==(const ClickEvent&) const = default;

    // {"button", "point", "time"}, all required; throws JsonError.
    Json toJson() const;
    static ClickEvent fromJson(const Json& value);
};

template <>
struct EnumTraits<ClickEvent::Button> {
    static constexpr std::string_view name = "Button";
    static constexpr std::array cases{
        EnumCase{ClickEvent::Button::left, "left"},
        EnumCase{ClickEvent::Button::right, "right"},
    };
};

}  // namespace varn
