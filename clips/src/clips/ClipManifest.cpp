/*
 * Holds the description of one clip and converts it to and from JSON. Reading checks the required
 * fields, builds the manifest through its constructor, and then sets the two values the
 * constructor does not take. The other methods derive values from the stored fields, such as the
 * title to show, whether the clip can be played, or a copy cut to the trim range for sharing.
 */
#include "varn/clips/ClipManifest.h"

#include <algorithm>

#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipTimed.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

// Text that is not a UUID is kept as it stands, so building a manifest in code does not fail on
// it; decodeID, used for JSON, throws instead.
std::string canonicalID(const std::string& text) {
    return uuid::normalised(text).value_or(text);
}

std::string decodeID(const Json& value) {
    const std::string text = json::asString(value, "id");
    auto normalised = uuid::normalised(text);
    if (!normalised) throw JsonError("Attempted to decode UUID from invalid UUID string.");
    return std::move(*normalised);
}

template <typename T>
std::vector<T> optionalArray(const Json& object, std::string_view key) {
    const Json* value = json::optional(object, key);
    // A missing list reads as an empty one, so callers need not tell the two apart.
    if (value == nullptr) return {};
    return ClipJSONCoder::decodeArray<T>(*value, key, T::fromJson);
}

// A missing style, a value that is not a string and an unknown name all read as original, so a
// style this code does not know cannot make the whole manifest unreadable.
ClipStudioStyle lenientStyle(const Json& object) {
    const Json* value = json::optional(object, "studioStyle");
    if (value == nullptr || !value->is_string()) return ClipStudioStyle::original;
    return fromRawValue<ClipStudioStyle>(value->get_ref<const std::string&>())
        .value_or(ClipStudioStyle::original);
}

}  // namespace

// The trim is not among the fields: it is made from the full duration, so a new clip starts out
// uncut.
ClipManifest::ClipManifest(Fields fields)
    : id(canonicalID(fields.id)),
      createdAt(fields.createdAt),
      duration(fields.duration),
      pixelWidth(fields.pixelWidth),
      pixelHeight(fields.pixelHeight),
      fps(fields.fps),
      source(std::move(fields.source)),
      audio(fields.audio),
      camera(std::move(fields.camera)),
      drawing(std::move(fields.drawing)),
      trim(fields.duration),
      markers(std::move(fields.markers)),
      clicks(std::move(fields.clicks)),
      cursor(std::move(fields.cursor)),
      profile(fields.profile),
      state(std::move(fields.state)),
      transcript(fields.transcript),
      autoZoomOnClick(fields.autoZoomOnClick),
      studioStyle(fields.studioStyle),
      title(std::move(fields.title)) {}

bool ClipManifest::isPlayable() const {
    switch (state.kind()) {
        case ClipState::Kind::recording:
            return false;
        case ClipState::Kind::ready:
            return true;
        case ClipState::Kind::partial:
            // A partial clip can be played only once it has some length; zero, negative and NaN
            // durations all fail this test.
            return duration > 0;
    }
    return false;
}

std::string ClipManifest::displayTitle() const {
    // An empty title counts as none, here and for the window below, so the result is never blank.
    if (title && !title->empty()) return *title;
    if (const auto* window = std::get_if<ClipSource::Window>(&source.value())) {
        if (!window->title.empty()) return window->title;
    }
    if (source.kind() == ClipSource::Kind::camera) return "Kamera-Clip";
    return "Bildschirm-Clip";
}

bool ClipManifest::allowCloudUpload() const {
    return policy().allowCloudUpload();
}

std::string ClipManifest::durationText(double seconds) {
    // A negative length (and NaN) reads as none; one past the range is held at its end.
    const std::int64_t total = std::max<std::int64_t>(
        numeric::saturating<std::int64_t>(seconds, numeric::Rounding::halfAwayFromZero), 0);
    const std::int64_t rest = total % 60;
    return std::to_string(total / 60) + ":" + (rest < 10 ? "0" : "") + std::to_string(rest);
}

// Cuts the description only; no video is touched here. The id, title, state and remaining fields
// are carried over unchanged.
ClipManifest ClipManifest::trimmedForShare() const {
    ClipManifest out = *this;
    const double length = trim.end - trim.start;
    out.duration = length;
    // Each timed track is cut with this manifest's own trim, which still counts from the start of
    // the uncut clip.
    out.markers = trimmed(markers, trim);
    out.clicks = trimmed(clicks, trim);
    out.cursor = trimmed(cursor, trim);
    out.drawing = drawing.trimmed(trim);
    if (camera) out.camera = camera->trimmed(trim);
    // The old bounds would be wrong on the new timeline. A trim from 10 to 25 gives a duration of
    // 15, and the new trim is made from that 15.
    out.trim = ClipTrim(length);
    return out;
}

// The cloud upload entry is worked out from the policy at the time of writing. fromJson does not
// read it back, so editing it in the file changes nothing.
Json ClipManifest::toJson() const {
    Json out{
        {"schema", schema},
        {"id", id},
        {"createdAt", ClipJSONCoder::encodeDate(createdAt)},
        {"duration", duration},
        {"pixelWidth", pixelWidth},
        {"pixelHeight", pixelHeight},
        {"fps", fps},
        {"source", source.toJson()},
        {"audio", audio.toJson()},
        {"drawing", drawing.toJson()},
        {"trim", trim.toJson()},
        {"markers", ClipJSONCoder::encodeArray(markers)},
        {"clicks", ClipJSONCoder::encodeArray(clicks)},
        {"cursor", ClipJSONCoder::encodeArray(cursor)},
        {"profile", rawValue(profile)},
        {"state", state.toJson()},
        {"transcript", rawValue(transcript)},
        {"autoZoomOnClick", autoZoomOnClick},
        {"studioStyle", rawValue(studioStyle)},
        {"allowCloudUpload", allowCloudUpload()},
    };
    // Camera and title are left out when absent instead of being written as null.
    if (camera) out["camera"] = camera->toJson();
    if (title) out["title"] = *title;
    return out;
}

// Throws on the first required field that is missing or malformed, so a caller never receives a
// half-filled manifest. Optional fields fall back to defaults, for example no markers, an empty
// drawing and no transcript.
ClipManifest ClipManifest::fromJson(const Json& value) {
    json::requireObject(value);
    // Kept as read and written back by toJson; its number does not change how the other fields are
    // read here.
    const std::int64_t schema = json::requireInt(value, "schema");
    const Json* camera = json::optional(value, "camera");
    const Json* drawing = json::optional(value, "drawing");
    ClipManifest out(Fields{
        .id = decodeID(json::require(value, "id")),
        .createdAt = ClipJSONCoder::decodeDate(json::require(value, "createdAt")),
        .duration = json::requireDouble(value, "duration"),
        .pixelWidth = json::requireInt(value, "pixelWidth"),
        .pixelHeight = json::requireInt(value, "pixelHeight"),
        .fps = json::optionalInt(value, "fps").value_or(kDefaultFps),
        .source = ClipSource::fromJson(json::require(value, "source")),
        .audio = ClipAudio::fromJson(json::require(value, "audio")),
        .camera = camera != nullptr ? ClipCameraTrack::fromJson(*camera) : std::nullopt,
        .drawing = drawing != nullptr ? ClipDrawingTrack::fromJson(*drawing) : ClipDrawingTrack(),
        .markers = optionalArray<FrameMarker>(value, "markers"),
        .clicks = optionalArray<ClickEvent>(value, "clicks"),
        .cursor = optionalArray<CursorSample>(value, "cursor"),
        .profile = json::enumValue<MeetingPrivacyProfile>(json::require(value, "profile")),
        .state = ClipState::fromJson(json::require(value, "state")),
        .transcript =
            json::optional(value, "transcript") != nullptr
                ? json::enumValue<ClipTranscriptState>(*json::optional(value, "transcript"))
                : ClipTranscriptState::none,
        .autoZoomOnClick = json::optionalBool(value, "autoZoomOnClick").value_or(false),
        .studioStyle = lenientStyle(value),
        .title = json::optionalString(value, "title"),
    });
    out.schema = schema;
    // Must follow construction, as the constructor has already set a trim over the full duration,
    // which the stored one replaces.
    out.trim = ClipTrim::fromJson(json::require(value, "trim"));
    return out;
}

}  // namespace varn
