// Turns a video file from elsewhere into a clip package: checks that the privacy profile allows
// videos in clips, reads the file's basic properties, copies it unchanged into a new package of
// the store, adds a still-frame thumbnail when one can be made and writes a manifest that
// describes the video. Stateless; any thread (each call is one blocking import).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Error.h"
#include "varn/platform/Time.h"

namespace varn::ClipVideoImport {

// The thumbnail's box, the instant it is taken from (at most, else half the duration) and its
// JPEG quality.
constexpr int kThumbnailWidth = 960;
constexpr int kThumbnailHeight = 540;
constexpr double kThumbnailLatest = 0.8;
constexpr double kThumbnailQuality = 0.82;
// The frame rate of a video that declares none (or one that rounds below 1).
constexpr std::int64_t kFallbackFps = 24;

class ImportError : public Error {
public:
    enum class Code { blocked, unreadable, missingVideo };

    static ImportError blocked(MeetingPrivacyProfile profile);
    // "keine Videospur", "Länge 0", "Videoformat", or the reader's own text.
    static ImportError unreadable(std::string detail);
    static ImportError missingVideo();

    Code code() const { return code_; }
    // The profile of `blocked`.
    std::optional<MeetingPrivacyProfile> profile() const { return profile_; }
    // The detail of `unreadable`; empty otherwise.
    const std::string& detail() const { return detail_; }
    bool operator==(const ImportError& other) const {
        return code_ == other.code_ && profile_ == other.profile_ && detail_ == other.detail_;
    }

private:
    ImportError(Code code, std::optional<MeetingPrivacyProfile> profile, std::string detail);
    Code code_;
    std::optional<MeetingPrivacyProfile> profile_;
    std::string detail_;
};

// Imports the video at `file` (only MP4/MOV files are read; the copy is byte for byte) into
// `store` and returns the new package. Blocking. Throws ImportError; ClipStore's errors and the
// copy's FileError / std::filesystem_error unchanged. A failure leaves no package behind.
ClipPackage importVideo(const std::filesystem::path& file, MeetingPrivacyProfile profile,
                        const std::optional<std::string>& title, Timestamp createdAt,
                        const ClipStore& store);

}  // namespace varn::ClipVideoImport
