// The note enricher that needs no language model: the claims about a note are the transcript
// sentences of its evidence segments that share keywords with it, verbatim. It never throws,
// sends nothing anywhere and does not read the meeting. An immutable value; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "varn/notes/NoteEnricher.h"

namespace varn {

class ExtractiveEnricher : public NoteEnricher {
public:
    static constexpr std::string_view kName = "extractive-v1";
    static constexpr std::int64_t kDefaultMaxPerNote = 3;

    // The most claims one call returns; tested after each append, so a value of 0 or less
    // still returns the first qualifying sentence.
    std::int64_t maxPerNote = kDefaultMaxPerNote;

    std::string name() const override { return std::string(kName); }
    std::optional<Url> endpoint() const override { return std::nullopt; }
    std::vector<EvidencedClaim> enrich(const MeetingNote& note,
                                       const std::vector<TranscriptSegment>& evidence,
                                       const Meeting& meeting,
                                       std::stop_token stop = {}) const override;

    // The lower-cased sentence holds a commitment phrase of the synthesizer ("ich schicke", …).
    static bool hasTodoCue(std::string_view sentence);
    // The lower-cased sentence holds a decision phrase (the condenser's decision keywords).
    static bool hasDecisionCue(std::string_view sentence);
};

}  // namespace varn
