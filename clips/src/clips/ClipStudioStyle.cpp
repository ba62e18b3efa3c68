/*
 * Gives each studio style its display title and its colours. ClipStudioRenderer reads the palette
 * for the gradient, shadow and rim, and substitutes a default one when there is none.
 */
#include "varn/clips/ClipStudioStyle.h"

namespace varn {

namespace {

// Scales 0 to 255 channels to the 0 to 1 range Cairo expects, so 51 becomes 0.2; alpha is already
// in that range.
constexpr ClipStudioPalette::Color channels(int red, int green, int blue, double alpha) {
    return {red / 255.0, green / 255.0, blue / 255.0, alpha};
}

}  // namespace

std::string_view title(ClipStudioStyle style) {
    switch (style) {
        case ClipStudioStyle::original:
            return "Original";
        case ClipStudioStyle::obsidian:
            return "Obsidian";
        case ClipStudioStyle::warmStone:
            return "Warmer Stein";
    }
    // Reached only by a value outside the listed cases.
    return "Original";
}

std::optional<ClipStudioPalette> palette(ClipStudioStyle style) {
    switch (style) {
        case ClipStudioStyle::original:
            return std::nullopt;
        case ClipStudioStyle::obsidian:
            // Colours are passed by position, so their order must match ClipStudioPalette.
            return ClipStudioPalette{
                channels(27, 29, 36, 1), channels(11, 12, 16, 1), {0, 0, 0, 0.62}, {1, 1, 1, 0.1}};
        case ClipStudioStyle::warmStone:
            return ClipStudioPalette{channels(244, 239, 230, 1),
                                     channels(220, 210, 195, 1),
                                     channels(43, 33, 23, 0.3),
                                     {0, 0, 0, 0.08}};
    }
    return std::nullopt;
}

}  // namespace varn
