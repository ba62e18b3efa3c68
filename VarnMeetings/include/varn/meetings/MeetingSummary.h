// The result of note synthesis for one meeting: one bullet per typed note with the claims that
// back it, transcript stretches no note covers, to-dos, the claims that were turned down, and
// which enricher and which version of the claim checks produced it. A plain value without
// equality; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/EnrichedBullet.h"
#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/GapTopic.h"
#include "varn/meetings/RejectedClaim.h"
#include "varn/platform/Json.h"

namespace varn {

struct MeetingSummary {
    // The version tag every summary built by the synthesizer carries.
    static constexpr std::string_view defaultGuardVersion = "numberguard-claim-binding-v1";

    std::vector<EnrichedBullet> bullets;  // in the meeting's note order
    std::vector<GapTopic> gaps;           // in the order of their start
    // Those written as notes first, then those found in the transcript.
    std::vector<EvidencedClaim> todos;
    std::vector<RejectedClaim> unsure;
    std::string enricher;  // "extractive-v1", "foundation-models-v1"
    std::string guardVersion{defaultGuardVersion};

    MeetingSummary(std::vector<EnrichedBullet> bullets, std::vector<GapTopic> gaps,
                   std::vector<EvidencedClaim> todos, std::vector<RejectedClaim> unsure,
                   std::string enricher,
                   std::string guardVersion = std::string(defaultGuardVersion))
        : bullets(std::move(bullets)),
          gaps(std::move(gaps)),
          todos(std::move(todos)),
          unsure(std::move(unsure)),
          enricher(std::move(enricher)),
          guardVersion(std::move(guardVersion)) {}

    // Every key, lists always (empty ones as empty arrays).
    Json toJson() const;
    // Every key required, "guardVersion" too (its default applies only when a summary is
    // built). Throws MeetingJSONCoder::DecodingError naming the failing key and its path.
    static MeetingSummary fromJson(const Json& value);
};

}  // namespace varn
