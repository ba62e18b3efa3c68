/*
 * Describes what a clip records as one of four alternatives and gives each kind a German title and
 * a symbol name. kind maps the held alternative to the enumeration. toJson writes an object whose
 * single key names the alternative, with its data beneath, and fromJson reads that shape back. The
 * camera alternative has the key "cameraOnly" there, not the name of its Kind.
 */
#include "varn/clips/ClipSource.h"

#include <limits>

#include "Overloaded.h"

namespace varn {

using detail::Overloaded;

// A value outside the enumeration gets the display title, so the result is not empty.
std::string_view title(ClipSource::Kind kind) {
    switch (kind) {
        case ClipSource::Kind::display:
            return "Bildschirm";
        case ClipSource::Kind::window:
            return "Fenster";
        case ClipSource::Kind::region:
            return "Bereich";
        case ClipSource::Kind::camera:
            return "Nur Kamera";
    }
    return "Bildschirm";
}

// The names are SF Symbols; a value outside the enumeration gets the display symbol.
std::string_view systemImage(ClipSource::Kind kind) {
    switch (kind) {
        case ClipSource::Kind::display:
            return "display";
        case ClipSource::Kind::window:
            return "macwindow";
        case ClipSource::Kind::region:
            return "rectangle.dashed";
        case ClipSource::Kind::camera:
            return "person.crop.square";
    }
    return "display";
}

namespace {

// Read as 64 bits and checked before the cast, which would wrap silently: -1 would become
// 4294967295 and 4294967296 would become 0.
std::uint32_t readUInt32(const Json& object, std::string_view key) {
    const std::int64_t value = json::requireInt(object, key);
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        throw JsonError("Number " + std::to_string(value) + " does not fit in UInt32. (" +
                        std::string(key) + ")");
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

ClipSource::Kind ClipSource::kind() const {
    // std::visit needs a handler for each alternative, so a new one does not compile until it is
    // given a kind here.
    return std::visit(Overloaded{
                          [](const Display&) { return Kind::display; },
                          [](const Window&) { return Kind::window; },
                          [](const Region&) { return Kind::region; },
                          [](const CameraOnly&) { return Kind::camera; },
                      },
                      value_);
}

Json ClipSource::toJson() const {
    return std::visit(
        Overloaded{
            [](const Display& display) {
                return Json{{"display", {{"displayID", display.displayID}}}};
            },
            [](const Window& window) {
                Json inner{{"windowID", window.windowID}, {"title", window.title}};
                // Left out when absent, which fromJson accepts through optionalString.
                if (window.bundleID) inner["bundleID"] = *window.bundleID;
                return Json{{"window", std::move(inner)}};
            },
            [](const Region& region) {
                return Json{
                    {"region", {{"displayID", region.displayID}, {"rect", region.rect.toJson()}}}};
            },
            [](const CameraOnly&) {
                // An empty object, since fromJson requires an object under whichever key it finds.
                return Json{{"cameraOnly", Json::object()}};
            },
        },
        value_);
}

ClipSource ClipSource::fromJson(const Json& value) {
    // The last return takes the key that no branch has claimed, so a key added to this list needs
    // a branch of its own above it.
    const std::string key = json::singleKey(value, {"display", "window", "region", "cameraOnly"});
    const Json& inner = value.at(key);
    json::requireObject(inner);
    if (key == "display") return Display{readUInt32(inner, "displayID")};
    if (key == "window") {
        return Window{.windowID = readUInt32(inner, "windowID"),
                      .title = json::requireString(inner, "title"),
                      .bundleID = json::optionalString(inner, "bundleID")};
    }
    if (key == "region") {
        return Region{.displayID = readUInt32(inner, "displayID"),
                      .rect = Rect::fromJson(json::require(inner, "rect"))};
    }
    return CameraOnly{};
}

}  // namespace varn
