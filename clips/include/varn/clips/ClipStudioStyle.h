// The look of a clip's shared pictures: as recorded, or one of two studio looks drawn with a
// backdrop gradient, a framed picture, a shadow and a rim. The manifest stores the choice, the
// still frames and the studio renderer take it per request, and the agent catalogue lists the
// raw values. Plain values and pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "varn/platform/Enum.h"

namespace varn {

// Also the order of allCases().
enum class ClipStudioStyle { original, obsidian, warmStone };

template <>
struct EnumTraits<ClipStudioStyle> {
    static constexpr std::string_view name = "ClipStudioStyle";
    static constexpr std::array cases{
        EnumCase{ClipStudioStyle::original, "original"},
        EnumCase{ClipStudioStyle::obsidian, "obsidian"},
        EnumCase{ClipStudioStyle::warmStone, "warmStone"},
    };
};

// The four colours a studio look is drawn with, as sRGB component values from 0 to 1.
struct ClipStudioPalette {
    struct Color {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 1;
        bool operator==(const Color&) const = default;
    };
    Color top;     // backdrop gradient at the top edge
    Color bottom;  // backdrop gradient at the bottom edge
    Color shadow;  // the shadow under the framed picture
    Color rim;     // the stroke around the framed picture
    bool operator==(const ClipStudioPalette&) const = default;
};

// The stable identifier: the raw value ("original", "obsidian", "warmStone").
constexpr std::string_view id(ClipStudioStyle style) {
    return rawValue(style);
}
// The German name shown to the user.
std::string_view title(ClipStudioStyle style);
// True for every look but `original`, which leaves the frame as recorded.
constexpr bool isStudio(ClipStudioStyle style) {
    return style != ClipStudioStyle::original;
}
// No palette for `original`.
std::optional<ClipStudioPalette> palette(ClipStudioStyle style);

// The JSON form is the raw value as a string; unknown texts, letter case included, are refused.
inline void to_json(Json& json, ClipStudioStyle style) {
    json = std::string(rawValue(style));
}
inline void from_json(const Json& json, ClipStudioStyle& style) {
    style = json::enumValue<ClipStudioStyle>(json);
}

}  // namespace varn
