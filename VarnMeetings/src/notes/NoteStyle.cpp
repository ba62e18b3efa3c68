/*
 * Checks one line of a written note for style: too many words, a word of personal address, a
 * decision without its prefix, and wording too close to the transcript. issues() runs these checks
 * in that order and adds at most one issue for each. Closeness is the share of common words
 * between the line and a segment or one of its sentences, so word order plays no part. An Issue
 * keeps its kind with a count, text or overlap, and description() turns that into German text.
 */
#include "varn/notes/NoteStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "GraphemeText.h"
#include "StyleIndex.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

using WordSet = std::unordered_set<std::string>;

// Shared words divided by the distinct words of both sets together, from 0 to 1: sets of 4 and 6
// words that share 3 give 3 / (4 + 6 - 3), about 0.43. Two empty sets return early, as the
// division would be 0 / 0.
double jaccard(const WordSet& a, const WordSet& b) {
    if (a.empty() && b.empty()) return 0;
    const WordSet& small = a.size() <= b.size() ? a : b;
    const WordSet& large = a.size() <= b.size() ? b : a;
    std::size_t shared = 0;
    for (const std::string& word : small)
        if (large.contains(word)) ++shared;
    return static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - shared);
}

// The overlap of a line's word set with a segment text and each of its sentences. Sentences end
// only after a mark that is no letter or number, so no cut splits a word: the segment's words are
// those of its sentences, and one pass over the sentences gives both.
double overlapWith(const WordSet& line, std::string_view segmentText) {
    // Without a sentence mark the only sentence is the text itself, trimmed: the same words.
    if (!mayHoldSentences(segmentText)) return jaccard(line, styleWordSet(segmentText));
    WordSet whole;
    double best = 0;
    for (const std::string& sentence : sentences(segmentText)) {
        const WordSet words = styleWordSet(sentence);
        best = std::max(best, jaccard(line, words));
        whole.insert(words.begin(), words.end());
    }
    // A line that copies one sentence of a long segment scores low against the whole: 5 words out
    // of 25 give 0.2, but 1.0 against that sentence. The whole still counts for a line drawn from
    // several sentences.
    return std::max(best, jaccard(line, whole));
}

}  // namespace

const std::unordered_set<std::string>& NoteStyle::personal() {
    static const std::unordered_set<std::string> words = {
        "ich",     "mich",   "mir",  "mein",  "meine",  "meinen",  "meinem",  "meiner",
        "meines",  "wir",    "uns",  "unser", "unsere", "unseren", "unserem", "unserer",
        "unseres", "du",     "dich", "dir",   "dein",   "deine",   "deinen",  "deinem",
        "deiner",  "deines", "euch", "euer",  "eure",   "euren",   "eurem",   "eurer"};
    return words;
}

const std::string& NoteStyle::Issue::empty() {
    static const std::string none;
    return none;
}

std::string NoteStyle::Issue::description() const {
    switch (kind_) {
        case Kind::tooLong:
            return std::to_string(count_) + " Wörter (höchstens " + std::to_string(maxWords) + ")";
        case Kind::personal:
            return "Ich-Form („" + text_ + "“)";
        case Kind::copied: {
            // std::round rounds halves away from zero; "-0" is written as "0".
            const double percent = std::round(overlap_ * 100);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.0f", percent == 0 ? 0.0 : percent);
            return "zu wörtlich aus " + text_ + " (" + buffer + " %)";
        }
        case Kind::decisionNotFirst:
            return "Beschluss steht nicht vorn";
    }
    return {};
}

bool NoteStyle::Issue::operator==(const Issue& other) const {
    return kind_ == other.kind_ && count_ == other.count_ && text::nfcEqual(text_, other.text_) &&
           overlap_ == other.overlap_;
}

// Counts the pieces between white space that hold at least one letter or number, so "3 – 4 Tage"
// gives 3: the dash alone is no word.
std::int64_t NoteStyle::wordCount(std::string_view text) {
    const GraphemeText characters(text);
    std::int64_t count = 0;
    bool inPiece = false;
    bool counted = false;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters.isWhitespace(i)) {
            inPiece = false;
            continue;
        }
        if (!inPiece) {
            inPiece = true;
            counted = false;
        }
        if (!counted && (characters.isLetter(i) || characters.isNumber(i))) {
            ++count;
            counted = true;
        }
    }
    return count;
}

double NoteStyle::overlap(std::string_view text, std::string_view segmentText) {
    return overlapWith(styleWordSet(text), segmentText);
}

std::vector<NoteStyle::Issue> NoteStyle::issues(std::string_view line, EvidencedClaim::Kind kind,
                                                const std::vector<TranscriptSegment>& segments) {
    std::vector<Issue> out;
    if (const std::int64_t count = wordCount(line); count > maxWords) {
        out.push_back(Issue::tooLong(count));
    }
    const std::vector<std::string> lineWords = words(line);
    const auto& pronouns = personal();
    for (const std::string& word : lineWords) {
        std::string composed = text::nfc(word);
        if (pronouns.contains(composed)) {
            out.push_back(Issue::personal(std::move(composed)));
            break;
        }
    }
    // Compared byte by byte, so a leading blank or other capitals count as a missing prefix.
    if (kind == EvidencedClaim::Kind::decision && !line.starts_with(decisionPrefix)) {
        out.push_back(Issue::decisionNotFirst());
    }
    WordSet lineSet;
    for (const std::string& word : lineWords)
        lineSet.insert(text::nfc(word));
    for (const TranscriptSegment& segment : segments) {
        const double value = overlapWith(lineSet, segment.text);
        // The first segment above the limit is reported, not the closest one; a value equal to
        // maxOverlap passes.
        if (value > maxOverlap) {
            out.push_back(Issue::copied(segment.id, value));
            break;
        }
    }
    return out;
}

}  // namespace varn
