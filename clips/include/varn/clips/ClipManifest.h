// The record of one screen clip, stored as `manifest.json` in its package folder: identity,
// creation time, the recorded video's length, size and rate, what was captured, everything that
// happened on the canvas over time, the trim window, the privacy profile, lifecycle and
// transcript states, studio look and title; plus the views derived from it (display title,
// duration text, the cut a share sees). A plain value owning all its nested values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "varn/clips/ClickEvent.h"
#include "varn/clips/ClipAudio.h"
#include "varn/clips/ClipCameraTrack.h"
#include "varn/clips/ClipDrawingTrack.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipSource.h"
#include "varn/clips/ClipState.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/clips/ClipTranscriptState.h"
#include "varn/clips/ClipTrim.h"
#include "varn/clips/CursorSample.h"
#include "varn/clips/FrameMarker.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct ClipManifest {
    static constexpr std::int64_t currentSchema = 1;
    // Frames per second of a manifest that names none.
    static constexpr std::int64_t kDefaultFps = 30;

    // Every field but `schema` and `trim`, for designated initialisers. The tracks and the title
    // default to absent or empty; every other field without a default must be named.
    struct Fields {
        std::string id;  // UUID text; stored in canonical upper case
        Timestamp createdAt = 0;
        double duration = 0;
        std::int64_t pixelWidth = 0;
        std::int64_t pixelHeight = 0;
        std::int64_t fps = kDefaultFps;
        ClipSource source;
        ClipAudio audio{};
        std::optional<ClipCameraTrack> camera = std::nullopt;
        ClipDrawingTrack drawing{};
        std::vector<FrameMarker> markers{};
        std::vector<ClickEvent> clicks{};
        std::vector<CursorSample> cursor{};
        MeetingPrivacyProfile profile;
        ClipState state;
        ClipTranscriptState transcript;
        bool autoZoomOnClick;
        ClipStudioStyle studioStyle;
        std::optional<std::string> title = std::nullopt;
    };

    // Schema 1 and the whole recording as trim window (start 0, end = duration when finite and
    // not negative, else 0); `duration` itself is stored unchanged. A UUID text is stored in
    // its canonical upper-case form.
    explicit ClipManifest(Fields fields);

    std::int64_t schema = currentSchema;
    std::string id;
    Timestamp createdAt = 0;
    double duration = 0;  // seconds of recorded video
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::int64_t fps = kDefaultFps;
    ClipSource source;
    ClipAudio audio;
    std::optional<ClipCameraTrack> camera;  // absent without a camera bubble
    ClipDrawingTrack drawing;
    ClipTrim trim;
    std::vector<FrameMarker> markers;
    std::vector<ClickEvent> clicks;
    std::vector<CursorSample> cursor;
    MeetingPrivacyProfile profile;
    ClipState state;
    ClipTranscriptState transcript;
    bool autoZoomOnClick = false;
    ClipStudioStyle studioStyle = ClipStudioStyle::original;
    std::optional<std::string> title;

    // A recording never is; a partial clip only with a positive duration.
    bool isPlayable() const;
    // The title, else a window's title, else "Kamera-Clip" or "Bildschirm-Clip".
    std::string displayTitle() const;
    // The profile's network allow-list is not empty.
    bool allowCloudUpload() const;
    ClipSharePolicy policy() const { return ClipSharePolicy(profile); }

    // "m:ss" of whole seconds rounded half away from zero, minutes without hours ("62:05");
    // negative and not-a-number values give "0:00", values beyond 64 bits saturate.
    static std::string durationText(double seconds);

    // The manifest as a share sees it: the trim window becomes the whole time line, and the
    // markers, clicks, cursor, drawing and camera are cut and re-timed to it.
    ClipManifest trimmedForShare() const;

    bool operator==(const ClipManifest&) const = default;

    // The file form, dates as the clip JSON coder writes them; `allowCloudUpload` is written
    // for outside readers and never read. Encoding the result fails for a non-finite number.
    Json toJson() const;
    // Strict: throws JsonError, nothing partly built. A `studioStyle` that names no style reads
    // as original; any `schema` number is accepted.
    static ClipManifest fromJson(const Json& value);
};

}  // namespace varn
