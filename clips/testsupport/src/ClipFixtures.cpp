/*
 * Builds clip test data in layers: a fixed set of fields, a manifest made from them, and a package
 * that passes through the store's own partial and finalize steps.
 */
#include "varn/testing/ClipFixtures.h"

#include <fstream>
#include <stdexcept>

namespace varn::testing {

ClipManifest::Fields clipFields(std::string id, MeetingPrivacyProfile profile,
                                Timestamp createdAt) {
    return ClipManifest::Fields{
        .id = std::move(id),
        .createdAt = createdAt,
        .duration = 10,
        .pixelWidth = 1280,
        .pixelHeight = 720,
        .fps = 30,
        .source = ClipSource::Display{.displayID = 1},
        .audio = {.microphone = true, .systemAudio = false},
        .profile = profile,
        .state = ClipState::ready(),
        .transcript = ClipTranscriptState::none,
        .autoZoomOnClick = false,
        .studioStyle = ClipStudioStyle::original,
    };
}

ClipManifest clipManifest(std::string id, MeetingPrivacyProfile profile, Timestamp createdAt) {
    return ClipManifest(clipFields(std::move(id), profile, createdAt));
}

ClipPackage finishedClip(const ClipStore& store, const ClipManifest& manifest,
                         const ClipVideoWriter& writeVideo) {
    // Id and profile come from the same manifest that finalize gets below, so the two steps cannot
    // disagree.
    const std::filesystem::path partial = store.makePartial(manifest.id, manifest.profile);
    const std::filesystem::path video = partial / "clip.mp4";
    if (writeVideo) {
        // If the writer throws, finalize is not reached.
        writeVideo(video);
    } else {
        std::ofstream out(video, std::ios::binary);
        out << "video " << manifest.id;
        // Flushed by hand because the stream's destructor would swallow a write error; a failed
        // open shows up here too. The stream closes with this block, before finalize runs.
        if (!out.flush()) throw std::runtime_error("clip video not written: " + video.string());
    }
    return store.finalize(partial, manifest);
}

}  // namespace varn::testing
