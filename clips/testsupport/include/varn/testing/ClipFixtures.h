// Test support: clip manifests and finished clip packages as tests and benchmarks need them. The
// fields of one plain ready clip, which a test changes where its case differs, and a package
// made the way the recorder makes one. Plain values and free functions; no GoogleTest, so
// benchmarks link it too.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipStore.h"

namespace varn::testing {

// Clip ids in their canonical upper-case form.
inline constexpr char kClipID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
inline constexpr char kOtherClipID[] = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
// When the clips are made: 2025-03-01T09:30:00Z.
inline constexpr Timestamp kClipCreated = 1740821400;

// A ready clip of display 1: ten seconds of 1280×720 at 30 frames per second with the
// microphone, no markers, no transcript, no title, auto-zoom off, the original style.
ClipManifest::Fields clipFields(std::string id = kClipID,
                                MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat,
                                Timestamp createdAt = kClipCreated);

// The manifest of clipFields.
ClipManifest clipManifest(std::string id = kClipID,
                          MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat,
                          Timestamp createdAt = kClipCreated);

// Writes the video of a partial package: the path of its clip.mp4.
using ClipVideoWriter = std::function<void(const std::filesystem::path& video)>;

// A finished package made the way the recorder makes one: a partial package of the manifest's
// id and profile, its video (the bytes "video <id>" unless `writeVideo` writes one), then
// finalize with the manifest.
ClipPackage finishedClip(const ClipStore& store, const ClipManifest& manifest,
                         const ClipVideoWriter& writeVideo = {});

}  // namespace varn::testing
