// Dates, clip IDs and a plain clip that several server tests use alike.
#pragma once

#include <optional>
#include <string>

#include "varn/clips/ClipStore.h"
#include "varn/platform/Time.h"
#include "varn/testing/Sandbox.h"

namespace varn {

// 2026-12-09T00:00:00Z and the following midnight.
inline constexpr Timestamp kDec9 = 1796774400;
inline constexpr Timestamp kDec10 = 1796860800;

// Clip IDs in their canonical upper-case form.
inline constexpr char kA[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
inline constexpr char kB[] = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
inline constexpr char kC[] = "8A1F0C3E-1B2C-4D5E-9F00-112233445566";
inline constexpr char kD[] = "11111111-2222-4333-8444-555555555555";

// A ready 10-second clip made through `store`: a stand-in video, one pin quoting `said` and,
// where something is said, a transcript of it.
inline ClipPackage makePinnedClip(const ClipStore& store, const std::string& id,
                                  MeetingPrivacyProfile profile, Timestamp createdAt,
                                  const std::optional<std::string>& said, std::string title) {
    const std::filesystem::path partial = store.makePartial(id, profile);
    testing::writeFile(partial / "clip.mp4", "video " + id);
    ClipManifest manifest({
        .id = id,
        .createdAt = createdAt,
        .duration = 10,
        .pixelWidth = 1280,
        .pixelHeight = 720,
        .fps = 30,
        .source = ClipSource::Display{.displayID = 1},
        .audio = {.microphone = true, .systemAudio = false},
        .markers =
            {{.time = 0.5, .kind = FrameMarker::Kind::pin, .point = {0.5, 0.5}, .quote = said}},
        .profile = profile,
        .state = ClipState::ready(),
        .transcript = said ? ClipTranscriptState::ready : ClipTranscriptState::none,
        .autoZoomOnClick = false,
        .studioStyle = ClipStudioStyle::original,
        .title = std::move(title),
    });
    const ClipPackage package = store.finalize(partial, manifest);
    if (said) store.saveTranscript({{0, 1, *said}}, package);
    return package;
}

}  // namespace varn
