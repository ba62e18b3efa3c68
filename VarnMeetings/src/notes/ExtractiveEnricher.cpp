/*
 * Picks transcript sentences that share at least one keyword with the note and returns them word
 * for word as claims, each backed by itself as the quote. Phrase cues decide the kind. There is no
 * ranking: segments are read in the given order and the search stops at maxPerNote, so the
 * earliest matches win.
 */
#include "varn/notes/ExtractiveEnricher.h"

#include <algorithm>

#include "NoteCondenser.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

template <typename List>
bool holdsAny(std::string_view sentence, const List& phrases) {
    // NFC makes an "ä" written as letter plus combining mark equal to the single character. Only
    // the sentence is normalised, so the phrases have to be lowercase and composed already. They
    // match as substrings, also inside longer words.
    const std::string lowered = text::nfc(text::lowercased(sentence));
    return std::any_of(phrases.begin(), phrases.end(), [&](const auto& phrase) {
        return lowered.find(phrase) != std::string::npos;
    });
}

}  // namespace

bool ExtractiveEnricher::hasTodoCue(std::string_view sentence) {
    return holdsAny(sentence, HybridSynthesizer::commitmentPhrases());
}

bool ExtractiveEnricher::hasDecisionCue(std::string_view sentence) {
    return holdsAny(sentence, NoteCondenser::decisionKeywords());
}

std::vector<EvidencedClaim> ExtractiveEnricher::enrich(
    const MeetingNote& note, const std::vector<TranscriptSegment>& evidence,
    const Meeting& /*meeting*/, std::stop_token /*stop*/) const {
    const auto noteKeywords = keywords(note.text);
    std::vector<EvidencedClaim> claims;
    for (const auto& segment : evidence) {
        for (const auto& sentence : sentences(segment.text)) {
            if (overlapCount(noteKeywords, keywords(sentence)) < 1) continue;
            const auto kind = hasTodoCue(sentence)       ? EvidencedClaim::Kind::todo
                              : hasDecisionCue(sentence) ? EvidencedClaim::Kind::decision
                                                         : EvidencedClaim::Kind::fact;
            std::optional<std::string> speaker;
            if (kind == EvidencedClaim::Kind::todo) speaker = segment.attribution.speakerId;
            claims.emplace_back(sentence, kind, EvidencedClaim::Origin::transcript(),
                                std::vector<Evidence>{Evidence(segment, sentence)},
                                std::move(speaker));
            if (static_cast<std::int64_t>(claims.size()) >= maxPerNote) return claims;
        }
    }
    return claims;
}

}  // namespace varn
