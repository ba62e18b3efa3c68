// The clip entries that ClipTools writes into its payloads, and its word match: pure functions
// over a package in hand, shared by the family's source and its tests only.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/ClipTools.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/FrameMarker.h"
#include "varn/platform/Json.h"

namespace varn::cliptools {

// The entry of a clip that is `full` (with the sealed transcript) or `metadataOnly`.
Json clipEntry(const ClipPackage& package, ClipTools::ClipAccess access,
               const std::vector<ClipTranscriptSegment>& transcript);
// The entry of the marker at zero-based `index` of the trimmed marker list; its quote only
// when the trimmed quote is one of `quotable`.
Json markerEntry(const FrameMarker& marker, std::size_t index, const ClipManifest& clip,
                 const std::set<std::string>& quotable);
// The entry of a segment already cut to the trim window; no value for an empty text.
std::optional<Json> segmentEntry(const ClipTranscriptSegment& segment, const ClipPackage& package);
// The trimmed, non-empty texts of the transcript segments inside the trim window.
std::set<std::string> quotableTexts(const ClipPackage& package,
                                    const std::vector<ClipTranscriptSegment>& transcript);
// The title as a search hit names the clip: whole up to ClipTools::kHitTitleCharacters
// characters and kHitTitleBytes bytes, else the most whole characters within both bounds and
// "…". Looks at no more of a long title than the byte bound.
std::string hitTitle(std::string_view title);
// Every folded word occurs in the folded text (an empty list matches).
bool matchesAllWords(std::string_view text, const std::vector<std::string>& words);

}  // namespace varn::cliptools
