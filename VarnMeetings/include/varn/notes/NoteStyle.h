// The style rules of a note line taken from the transcript: short, impersonal, a decision said
// as such at the start, and no near copy of what was said. The issues decide whether note
// synthesis keeps, condenses or turns down a claim; their German descriptions become the reasons
// of rejected claims. Constants and pure operations; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/TranscriptSegment.h"

namespace varn {

struct NoteStyle {
    static constexpr std::int64_t maxWords = 14;
    // A larger share of words in common with a segment or one of its sentences is a copy.
    static constexpr double maxOverlap = 0.6;
    static constexpr std::string_view decisionPrefix = "Beschluss:";

    // The 32 personal pronouns and possessives (lower case), built once on first use.
    static const std::unordered_set<std::string>& personal();

    class Issue {
    public:
        enum class Kind { tooLong, personal, copied, decisionNotFirst };

        static Issue tooLong(std::int64_t count) { return Issue(Kind::tooLong, count, {}, 0); }
        static Issue personal(std::string word) {
            return Issue(Kind::personal, 0, std::move(word), 0);
        }
        static Issue copied(std::string segment, double overlap) {
            return Issue(Kind::copied, 0, std::move(segment), overlap);
        }
        static Issue decisionNotFirst() { return Issue(Kind::decisionNotFirst, 0, {}, 0); }

        Kind kind() const { return kind_; }
        // The word count of tooLong; 0 otherwise.
        std::int64_t count() const { return count_; }
        // The pronoun of personal (lower case); empty otherwise.
        const std::string& word() const { return kind_ == Kind::personal ? text_ : empty(); }
        // The segment id of copied; empty otherwise.
        const std::string& segment() const { return kind_ == Kind::copied ? text_ : empty(); }
        // The overlap (0 to 1) of copied; 0 otherwise.
        double overlap() const { return overlap_; }

        // German, shown as the reason of a rejected claim: "15 Wörter (höchstens 14)",
        // "Ich-Form („wir“)", "zu wörtlich aus s3 (61 %)", "Beschluss steht nicht vorn".
        std::string description() const;

        // Same case and values; texts compare by their composed forms.
        bool operator==(const Issue& other) const;

    private:
        Issue(Kind kind, std::int64_t count, std::string text, double overlap)
            : kind_(kind), count_(count), text_(std::move(text)), overlap_(overlap) {}
        static const std::string& empty();

        Kind kind_;
        std::int64_t count_;
        std::string text_;
        double overlap_;
    };

    // Pieces between white space (line breaks included) that hold a letter or digit; a lone
    // dash or bullet sign is no word.
    static std::int64_t wordCount(std::string_view text);

    // The largest Jaccard similarity of the text's word set with the word set of the segment
    // text and of each of its sentences; 0 when both sets are empty.
    static double overlap(std::string_view text, std::string_view segmentText);

    // In this order: tooLong, personal (the first personal word), decisionNotFirst (a decision
    // not starting with "Beschluss:"), copied (the first segment, in the given order, overlapping
    // by more than maxOverlap). An empty list is a line in good style. Never fails.
    static std::vector<Issue> issues(std::string_view line, EvidencedClaim::Kind kind,
                                     const std::vector<TranscriptSegment>& segments);
};

}  // namespace varn
