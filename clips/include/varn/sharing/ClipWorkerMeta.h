// The small JSON document sent with every shared clip: title, language, privacy profile,
// chapters made from the clip's markers and the transcript lines of the shared window. Made
// from the clip in its shared form, and encoded within a byte limit by dropping transcript
// lines first and chapters second, a shortened document marked "truncated". A plain value;
// any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/ClipTrim.h"
#include "varn/platform/Json.h"

namespace varn {

struct ClipWorkerMeta {
    // The largest document the whole-file upload sends.
    static constexpr std::size_t maxBytes = 524'288;
    // The streamed upload leaves room for the rest of its finalize request.
    static constexpr std::size_t kStreamLimit = maxBytes - 1'024;
    static constexpr std::size_t kMaxTitleCharacters = 300;
    static constexpr std::size_t kMaxChapters = 300;
    static constexpr std::size_t kMaxSegments = 5'000;
    static constexpr std::size_t kMaxLineCharacters = 2'000;

    struct Chapter {
        double t = 0;  // seconds into the shared video, one decimal
        std::string title;
        bool operator==(const Chapter&) const = default;
    };
    struct Line {
        double t = 0;  // seconds into the shared video, one decimal
        std::string text;
        bool operator==(const Line&) const = default;
    };

    std::string title;
    std::string lang;     // "de" or "en"
    std::string privacy;  // the profile's raw value
    std::vector<Chapter> chapters;
    std::vector<Line> transcript;
    std::optional<bool> truncated;  // set only by a shortened encoding

    bool operator==(const ClipWorkerMeta&) const = default;

    // From the shared manifest (already trimmed for the share), the trim window of the clip's
    // own manifest, the transcript segments that may leave this machine and the language.
    // Never fails.
    static ClipWorkerMeta make(const ClipManifest& shared, const ClipTrim& original,
                               const std::vector<ClipTranscriptSegment>& segments,
                               std::string lang);

    // The JSON bytes (sorted keys, slashes unescaped) within `limit` bytes: unchanged when it
    // fits; else all chapters and the longest prefix of lines that fits; else no lines and the
    // longest prefix of chapters that fits; both marked "truncated". Throws
    // ClipShareError::metaTooLarge with the size of the shortest document when even that does
    // not fit, or JsonError for a time that is not finite.
    std::string encoded(std::size_t limit) const;
    // A copy with the first `lines` lines and `chapters` chapters, "truncated": true, encoded.
    std::string encodedPrefix(std::size_t lines, std::size_t chapters) const;

    // Keys "chapters", "lang", "privacy", "title", "transcript" and "truncated" (left out when
    // absent). Decoding accepts a missing "truncated"; throws JsonError.
    Json toJson() const;
    static ClipWorkerMeta fromJson(const Json& value);
};

}  // namespace varn
