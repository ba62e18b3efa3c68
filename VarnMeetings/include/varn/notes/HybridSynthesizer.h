// Turns a meeting's typed notes and transcript into hybrid notes (a MeetingSummary): one bullet
// per typed note with the claims of its enricher that survived the number guard and the style
// rules, to-dos from the notes and from the transcript, the stretches of the transcript that no
// note covers (gap topics), and the claims turned down with their reasons.
// A HybridSynthesizer holds only its enricher (shared, immutable), an optional cloud permit and
// its note window; `synthesize` may run on several threads at once as far as the enricher
// allows. The static operations are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/GapTopic.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/meetings/NoteAnchoring.h"
#include "varn/meetings/RejectedClaim.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/notes/NoteEnricher.h"
#include "varn/notes/NumberLink.h"
#include "varn/platform/Error.h"

namespace varn {

class HybridSynthesizer {
public:
    // The synthesizer's own error: an enricher with a remote endpoint that the permit does not
    // cover. No user text.
    class Failure : public Error {
    public:
        enum class Code { networkNotPermitted };
        Failure(std::string host, MeetingPrivacyProfile profile);
        Code code() const { return Code::networkNotPermitted; }
        const std::string& host() const { return host_; }
        MeetingPrivacyProfile profile() const { return profile_; }
        bool operator==(const Failure& other) const {
            return host_ == other.host_ && profile_ == other.profile_;
        }

    private:
        std::string host_;
        MeetingPrivacyProfile profile_;
    };

    // The outcome of vetting one claim.
    class Refined {
    public:
        enum class Kind { keep, reject, redundant };
        static Refined keep(EvidencedClaim claim) { return Refined(std::move(claim), {}); }
        static Refined reject(RejectedClaim rejected) {
            return Refined(std::nullopt, std::move(rejected));
        }
        static Refined redundant() { return Refined(std::nullopt, std::nullopt); }

        Kind kind() const {
            return claim_ ? Kind::keep : rejected_ ? Kind::reject : Kind::redundant;
        }
        // The kept claim (keep only).
        const std::optional<EvidencedClaim>& claim() const { return claim_; }
        // The turned-down claim with its reasons (reject only).
        const std::optional<RejectedClaim>& rejected() const { return rejected_; }

    private:
        Refined(std::optional<EvidencedClaim> claim, std::optional<RejectedClaim> rejected)
            : claim_(std::move(claim)), rejected_(std::move(rejected)) {}
        std::optional<EvidencedClaim> claim_;
        std::optional<RejectedClaim> rejected_;
    };

    // A task and its due phrase ("Angebot schicken" / "bis Freitag").
    struct Due {
        std::string task;
        std::optional<std::string> due;
        bool operator==(const Due&) const = default;
    };

    // Evidence segments handed to the enricher per note.
    static constexpr std::int64_t kMaxEvidence = 3;
    // A segment needs this many keywords (repeats counted) to join a gap topic.
    static constexpr std::size_t kGapMinKeywords = 6;
    // A pause longer than this (seconds, end to start) starts a new gap topic.
    static constexpr double kGapMaxPause = 90;
    // Keywords kept per gap topic, each longer than three characters.
    static constexpr std::size_t kGapKeywords = 3;
    static constexpr std::size_t kGapKeywordMinCharacters = 4;
    // The first reason of a claim whose condensed lines all failed.
    static constexpr std::string_view kNotCondensed = "nicht sicher verdichtet";

    // The window becomes 120 s before and 20 s after a note.
    HybridSynthesizer(std::shared_ptr<const NoteEnricher> enricher,
                      std::optional<CloudPermit> permit);

    const NoteEnricher& enricher() const { return *enricher_; }
    const std::optional<CloudPermit>& permit() const { return permit_; }
    NoteAnchoring::Window window;

    // The meeting's summary. Throws Failure before any work when the enricher has an endpoint
    // that the permit does not cover, and passes on unchanged whatever the enricher throws (no
    // partial summary). `stop` is handed to the enricher.
    MeetingSummary synthesize(const Meeting& meeting, std::stop_token stop = {}) const;

    // Vets one claim against the merged segments and the meeting's notes: kept (possibly with a
    // condensed text), turned down with reasons, or dropped as saying nothing new. Never fails.
    static Refined refine(const EvidencedClaim& claim, std::string_view noteText,
                          const std::vector<TranscriptSegment>& segments,
                          const std::vector<MeetingNote>& notes);

    // The note begins (after blanks, any case) with a to-do marker ("todo", "[ ]", "→", …).
    static bool isTodoNote(std::string_view text);
    // Without blanks and one leading to-do marker, the first character upper-cased; the input
    // unchanged when nothing is left.
    static std::string cleanTodo(std::string_view text);
    // Cut at the last ", " when a due phrase ("bis ", "morgen", …) follows it.
    static Due splitDue(std::string_view text);
    // Each number span of the text tied to the first evidence entry whose quote holds the same
    // value with a compatible unit; spans without one give no link. Throws Regex::Failure
    // (searchFailed) when the numbers of the text or of a quote cannot be read.
    static std::vector<NumberLink> numberLinks(std::string_view text,
                                               const std::vector<Evidence>& evidence);
    // The transcript sentences that hold the text's quantities (first match per quantity, no
    // repeats); none when the numbers of the text or of a sentence cannot be read.
    static std::vector<Evidence> numberEvidence(std::string_view text,
                                                const std::vector<TranscriptSegment>& segments);

    // The fixed tables, lower case, in order.
    static const std::vector<std::string_view>& todoMarkers();
    static const std::vector<std::string_view>& todoPrefixes();
    static const std::vector<std::string_view>& dueOpenings();
    static const std::vector<std::string_view>& commitmentPhrases();

    // The gap topics of the uncovered segments that have at least `minKeywords` keywords, in runs
    // broken at pauses over kGapMaxPause; the lines are checked against `segments` (all of the
    // meeting's segments), or against `uncovered` when that list is empty. Never fails.
    static std::vector<GapTopic> gapTopics(const std::vector<TranscriptSegment>& uncovered,
                                           const std::vector<TranscriptSegment>& segments,
                                           std::size_t minKeywords);
    // One gap topic of a run of segments (not empty). Never fails.
    static GapTopic gapTopic(const std::vector<TranscriptSegment>& run,
                             const std::vector<TranscriptSegment>& segments,
                             const std::vector<TranscriptSegment>& uncovered);

private:
    std::shared_ptr<const NoteEnricher> enricher_;
    std::optional<CloudPermit> permit_;
};

}  // namespace varn
