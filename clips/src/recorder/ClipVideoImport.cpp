/*
 * Turns an existing video file into a finished clip package. importVideo() checks the profile and
 * the file, reads the video's properties, builds a manifest from them, copies the file unchanged
 * into a partial folder, adds a thumbnail if it gets one and lets the store finalize the folder.
 * Problems found before the folder is made are thrown as ImportError; from then on a failure
 * removes the folder and its lock file and is passed on unchanged.
 */
#include "varn/recorder/ClipVideoImport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "varn/clips/ClipThumbnail.h"
#include "varn/media/VideoReader.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Files.h"
#include "varn/platform/Uuid.h"
#include "varn/recorder/ClipExporter.h"

namespace varn::ClipVideoImport {

namespace {

constexpr char kNoVideo[] = "keine Videospur";
constexpr char kNoLength[] = "Länge 0";
constexpr char kBadFormat[] = "Videoformat";

std::string importErrorText(ImportError::Code code, std::optional<MeetingPrivacyProfile> profile,
                            const std::string& detail) {
    switch (code) {
        case ImportError::Code::blocked:
            return "Das Profil " +
                   std::string(rawValue(profile.value_or(MeetingPrivacyProfile::privat))) +
                   " lässt kein Video in Clips zu.";
        case ImportError::Code::unreadable:
            return "Video nicht lesbar: " + detail;
        case ImportError::Code::missingVideo:
            return "Die Videodatei liegt nicht mehr auf diesem Mac.";
    }
    return {};
}

struct Properties {
    double duration = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t fps = kFallbackFps;
    bool audio = false;
};

Properties readProperties(const std::filesystem::path& file) {
    try {
        VideoReader reader(file);
        Properties properties;
        properties.duration = reader.containerDuration();
        properties.audio = reader.hasAudio();
        const double rate = reader.frameRate();
        if (!std::isfinite(rate) || reader.codedWidth() < 1 || reader.codedHeight() < 1)
            throw ImportError::unreadable(kBadFormat);
        // The stored size, before any display rotation.
        properties.width = reader.codedWidth();
        properties.height = reader.codedHeight();
        // Rounded to whole frames per second: 29.97 becomes 30, while 0.4 becomes 0 and takes the
        // fallback.
        const auto rounded = static_cast<std::int64_t>(std::round(rate));
        properties.fps = rounded < 1 ? kFallbackFps : rounded;
        // NaN would pass the comparison with 0, so finiteness is tested on its own.
        if (!std::isfinite(properties.duration) || properties.duration <= 0)
            throw ImportError::unreadable(kNoLength);
        return properties;
    } catch (const VideoReader::Failure& failure) {
        if (failure.code() == VideoReader::Failure::Code::noVideo)
            throw ImportError::unreadable(kNoVideo);
        throw ImportError::unreadable(failure.what());
    }
}

// Runs while another exception is being handled, so a failed removal is ignored rather than
// allowed to replace it.
void removeTreeQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// The video is entered as a window with id 0, and its sound, if there is any, as the microphone's.
// The state is ready from the start, but the manifest is handed to the store only after the video
// has been copied.
ClipManifest manifestFor(const Properties& properties, MeetingPrivacyProfile profile,
                         const std::optional<std::string>& title, Timestamp createdAt) {
    ClipManifest manifest({
        .id = uuid::v4(),
        .createdAt = createdAt,
        .duration = properties.duration,
        .pixelWidth = properties.width,
        .pixelHeight = properties.height,
        .fps = properties.fps,
        .source = ClipSource::Window{.windowID = 0, .title = title.value_or(""), .bundleID = {}},
        .audio = {.microphone = properties.audio, .systemAudio = false},
        .camera = std::nullopt,
        .drawing = {},
        .markers = {},
        .clicks = {},
        .cursor = {},
        .profile = profile,
        .state = ClipState::ready(),
        .transcript = ClipTranscriptState::none,
        .autoZoomOnClick = false,
        .studioStyle = ClipStudioStyle::original,
        .title = title,
    });
    // The trim starts out as the whole video, from 0 to its duration.
    manifest.trim = ClipTrim(0, properties.duration, properties.duration);
    return manifest;
}

}  // namespace

// The base class is built first, so the text is made from detail before detail is moved into the
// member.
ImportError::ImportError(Code code, std::optional<MeetingPrivacyProfile> profile,
                         std::string detail)
    : Error(importErrorText(code, profile, detail)),
      code_(code),
      profile_(profile),
      detail_(std::move(detail)) {}

ImportError ImportError::blocked(MeetingPrivacyProfile profile) {
    return ImportError(Code::blocked, profile, {});
}

ImportError ImportError::unreadable(std::string detail) {
    return ImportError(Code::unreadable, std::nullopt, std::move(detail));
}

ImportError ImportError::missingVideo() {
    return ImportError(Code::missingVideo, std::nullopt, {});
}

ClipPackage importVideo(const std::filesystem::path& file, MeetingPrivacyProfile profile,
                        const std::optional<std::string>& title, Timestamp createdAt,
                        const ClipStore& store) {
    // The profile is judged by its network allowlist: an empty list blocks the import before the
    // file is looked at.
    if (capabilities(profile).networkAllowlist.empty()) throw ImportError::blocked(profile);
    std::error_code error;
    // An error during the check also counts as missing, since exists then returns false.
    if (!std::filesystem::exists(file, error)) throw ImportError::missingVideo();
    const Properties properties = readProperties(file);

    ClipManifest manifest = manifestFor(properties, profile, title, createdAt);
    const std::filesystem::path partial = store.makePartial(manifest.id, profile);
    // Held until the package is finished or removed, so recovery leaves the folder alone.
    const std::filesystem::path lockPath = files::lockPathReplacingExtension(partial);
    // Declared outside the try block so that the lock is still held while the handler clears up; a
    // local inside would be released before the handler runs. It is taken inside, so a failure to
    // lock removes the folder as well.
    std::optional<files::FileLock> lock;
    try {
        lock = files::FileLock::exclusive(lockPath);
        std::filesystem::copy_file(file, partial / ClipPackage::videoName);
        // The middle of the video, but no later than kThumbnailLatest: a 4 s video gives 2 s if
        // the limit allows it. A missing still does not stop the import, and the result of writing
        // one is ignored.
        const double instant = std::min(properties.duration * 0.5, kThumbnailLatest);
        // Any frame near the instant will do, as near as there is one.
        if (auto still = ClipExporter::stillFrame(file, instant, kThumbnailWidth, kThumbnailHeight,
                                                  std::numeric_limits<double>::infinity()))
            (void)ClipThumbnail::writeJPEG(*still, partial / ClipPackage::thumbnailName,
                                           kThumbnailQuality);
        ClipPackage package = store.finalize(partial, std::move(manifest));
        std::filesystem::remove(lockPath, error);
        return package;
    } catch (...) {
        removeTreeQuietly(partial);
        std::filesystem::remove(lockPath, error);
        throw;
    }
}

}  // namespace varn::ClipVideoImport
