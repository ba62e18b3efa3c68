// What a clip captured: a display, a window, a region of a display or the camera alone.
// A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "varn/clips/Rect.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipSource {
public:
    enum class Kind { display, window, region, camera };

    struct Display {
        std::uint32_t displayID = 0;
        bool operator==(const Display&) const = default;
    };
    struct Window {
        std::uint32_t windowID = 0;
        std::string title;                    // possibly empty
        std::optional<std::string> bundleID;  // the owning application
        bool operator==(const Window&) const = default;
    };
    struct Region {
        std::uint32_t displayID = 0;
        Rect rect;  // on that display, as the recording host gives it
        bool operator==(const Region&) const = default;
    };
    struct CameraOnly {
        bool operator==(const CameraOnly&) const = default;
    };
    using Value = std::variant<Display, Window, Region, CameraOnly>;

    ClipSource(Display display) : value_(display) {}           // NOLINT: implicit by design
    ClipSource(Window window) : value_(std::move(window)) {}   // NOLINT
    ClipSource(Region region) : value_(region) {}              // NOLINT
    ClipSource(CameraOnly cameraOnly) : value_(cameraOnly) {}  // NOLINT

    const Value& value() const { return value_; }
    Kind kind() const;
    // True for every source but the camera alone.
    bool includesScreen() const { return kind() != Kind::camera; }

    bool operator==(const ClipSource&) const = default;

    // A one-key variant object: {"display": {"displayID"}}, {"window": {"bundleID" (left out
    // when absent), "title", "windowID"}}, {"region": {"displayID", "rect"}},
    // {"cameraOnly": {}}; other keys beside the one variant key are ignored. Throws JsonError.
    Json toJson() const;
    static ClipSource fromJson(const Json& value);

private:
    Value value_;
};

template <>
struct EnumTraits<ClipSource::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{ClipSource::Kind::display, "display"},
        EnumCase{ClipSource::Kind::window, "window"},
        EnumCase{ClipSource::Kind::region, "region"},
        EnumCase{ClipSource::Kind::camera, "camera"},
    };
};

// The stable identifier (the raw value), the German name and the user interface's symbol name.
constexpr std::string_view id(ClipSource::Kind kind) {
    return rawValue(kind);
}
std::string_view title(ClipSource::Kind kind);
std::string_view systemImage(ClipSource::Kind kind);

}  // namespace varn
