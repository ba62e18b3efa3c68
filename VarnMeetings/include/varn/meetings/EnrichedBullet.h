// One typed note of a meeting together with the vetted transcript claims that back it, as note
// synthesis returns it in a summary. A plain value without equality; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/Evidence.h"
#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/NoteAnchoring.h"
#include "varn/platform/Json.h"

namespace varn {

struct EnrichedBullet {
    std::string noteId;        // MeetingNote::id
    std::string original;      // the note's text exactly as typed
    double typedAtOffset = 0;  // seconds from the meeting start
    NoteAnchoring::Scope scope = NoteAnchoring::Scope::none;
    std::vector<EvidencedClaim> claims;  // in the enricher's order; may be empty
    // Transcript sentences carrying the numbers of the note's own text; absent rather than
    // empty when there are none.
    std::optional<std::vector<Evidence>> sources;

    EnrichedBullet(std::string noteId, std::string original, double typedAtOffset,
                   NoteAnchoring::Scope scope, std::vector<EvidencedClaim> claims,
                   std::optional<std::vector<Evidence>> sources = std::nullopt)
        : noteId(std::move(noteId)),
          original(std::move(original)),
          typedAtOffset(typedAtOffset),
          scope(scope),
          claims(std::move(claims)),
          sources(std::move(sources)) {}

    // "sources" only when present (an empty list as an empty array).
    Json toJson() const;
    // A missing or null "sources" reads as absent. Throws MeetingJSONCoder::DecodingError.
    static EnrichedBullet fromJson(const Json& value);
};

}  // namespace varn
