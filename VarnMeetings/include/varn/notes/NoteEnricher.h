// The interface of every note enricher: given one typed note and the transcript segments that
// anchoring found for it, the claims about that note, each quoting those segments. The
// synthesizer calls it once per note with evidence, never for two notes at once.
// Implementations are immutable values; `enrich` blocks until its claims are ready.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingNote.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Url.h"

namespace varn {

class NoteEnricher {
public:
    virtual ~NoteEnricher() = default;

    // Recorded in the summary's enricher field ("extractive-v1", "foundation-models-v1").
    virtual std::string name() const = 0;
    // The remote service that would receive note and transcript text; none for enrichers that
    // run on this machine.
    virtual std::optional<Url> endpoint() const = 0;
    // The claims about `note`, in the order they should be used. `evidence` holds at most three
    // segments, best first. May throw; a stop request may end the work early.
    virtual std::vector<EvidencedClaim> enrich(const MeetingNote& note,
                                               const std::vector<TranscriptSegment>& evidence,
                                               const Meeting& meeting,
                                               std::stop_token stop) const = 0;
};

}  // namespace varn
