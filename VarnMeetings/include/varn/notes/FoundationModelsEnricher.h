// The note enricher over the on-device language model: for one typed note it asks the model
// for at most three claims that complement the note, each resting on one evidence segment and a
// verbatim quote, reviews every draft (the model may name the wrong segment, quote loosely,
// quote a question, invent a name, lose a negation or wander off) and returns the survivors.
// Evidence that does not fit one prompt is cut into chunks ("map"); more drafts than a note may
// have are sent back to the model to choose from ("reduce"). Without a model, without evidence,
// or after any model error or a stop request, the rule-based ExtractiveEnricher serves the
// note, so `enrich` never fails.
// An immutable value once built; `enrich` may run on any thread. The model calls of one note run
// one after another on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/NoteEnricher.h"
#include "varn/platform/LanguageModel.h"

namespace varn {

class FoundationModelsEnricher : public NoteEnricher {
public:
    static constexpr std::string_view kName = "foundation-models-v1";
    static constexpr std::int64_t kDefaultMaxPerNote = 3;
    static constexpr std::int64_t kDefaultChunkCharacters = 6000;

    enum class Phase { map, reduce };
    // "map" / "reduce"; none for any other text.
    static std::optional<Phase> phaseFromRaw(std::string_view raw);
    static std::string_view rawValue(Phase phase);

    // One claim as the model proposed it.
    struct Draft {
        std::string text;
        EvidencedClaim::Kind kind = EvidencedClaim::Kind::fact;
        std::string segmentId;
        std::string quote;
        bool operator==(const Draft&) const = default;
    };

    // The outcome of reviewing one draft.
    class DraftReview {
    public:
        enum class Kind { accepted, unresolved, rejected };
        static DraftReview accepted(Draft draft) { return DraftReview(std::move(draft)); }
        static DraftReview unresolved() { return DraftReview(Kind::unresolved); }
        static DraftReview rejected() { return DraftReview(Kind::rejected); }
        Kind kind() const { return kind_; }
        // The rewritten draft (accepted only).
        const std::optional<Draft>& draft() const { return draft_; }
        bool operator==(const DraftReview&) const = default;

    private:
        explicit DraftReview(Draft draft) : kind_(Kind::accepted), draft_(std::move(draft)) {}
        explicit DraftReview(Kind kind) : kind_(kind) {}
        Kind kind_;
        std::optional<Draft> draft_;
    };

    // Whether the evidence had to be split into more than one chunk.
    enum class Chunking { single, multiple };

    // The model: a phase and a prompt in, drafts out; may throw (any error sends the note to the
    // fallback) and should end early once `stop` is requested.
    using Generate =
        std::function<std::vector<Draft>(Phase phase, const std::string& prompt, std::stop_token)>;

    // The system model when it is available (tested once, here); on this platform it never is.
    FoundationModelsEnricher();
    // The given generation function; none sends every note to the fallback.
    explicit FoundationModelsEnricher(std::optional<Generate> generate);

    std::string name() const override;
    std::optional<Url> endpoint() const override { return std::nullopt; }
    std::vector<EvidencedClaim> enrich(const MeetingNote& note,
                                       const std::vector<TranscriptSegment>& evidence,
                                       const Meeting& meeting,
                                       std::stop_token stop = {}) const override;

    // Most drafts kept per model call and most claims per note; a negative value counts as 0.
    std::int64_t maxPerNote() const { return maxPerNote_; }
    void setMaxPerNote(std::int64_t value) { maxPerNote_ = value < 0 ? 0 : value; }
    // Bound, in characters, on one prompt text (the instructions not counted).
    std::int64_t chunkCharacters = kDefaultChunkCharacters;
    const ExtractiveEnricher& fallback() const { return fallback_; }
    bool hasModel() const { return generate_.has_value(); }

    // The generation function over a language model: one new session per call with the phase's
    // instructions, greedy sampling, the claims schema; an answer without all four properties of
    // a claim fails the call.
    static Generate systemModelGeneration(std::shared_ptr<const LanguageModel> model);

    // The texts sent to the model.
    static std::string_view instructions(Phase phase);
    static const Json& claimsSchema();
    static std::string mapPrompt(std::string_view noteText,
                                 const std::vector<TranscriptSegment>& chunk);
    static std::string evidenceLine(const TranscriptSegment& segment);
    static std::string reducePrompt(std::string_view noteText, const std::vector<Draft>& batch);

    // The review of one draft against the note's whole evidence; a draft whose numbers the
    // pattern engine gives up on is rejected.
    static DraftReview reviewDraft(const Draft& draft, std::string_view noteText,
                                   const std::vector<TranscriptSegment>& evidence,
                                   Chunking chunking);
    // The evidence segment (by position) and the quote text that the draft's quote rests on.
    static std::optional<std::pair<std::size_t, std::string>> locateQuote(
        const Draft& draft, const std::vector<TranscriptSegment>& evidence);
    static std::string cleanClaimText(std::string_view text);
    static bool isNegated(std::string_view text);
    static std::vector<std::string> nameTokens(std::string_view text);

private:
    std::vector<Draft> modelPass(std::string_view noteText,
                                 const std::vector<TranscriptSegment>& evidence,
                                 std::stop_token stop) const;
    std::vector<Draft> kept(Phase phase, const std::string& prompt, std::string_view noteText,
                            const std::vector<TranscriptSegment>& evidence, Chunking chunking,
                            std::stop_token stop) const;

    std::int64_t maxPerNote_ = kDefaultMaxPerNote;
    std::optional<Generate> generate_;
    ExtractiveEnricher fallback_;
};

}  // namespace varn
