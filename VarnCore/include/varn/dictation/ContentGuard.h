// The guard that decides whether a language model's rewrite of dictated text may replace that
// text, and the word lists it shares with the meeting notes' number guard: the negation words and
// the spoken self-correction markers. A namespace of pure static operations over constants built
// once on first use (safe under concurrent first use) and read-only afterwards; every operation
// may run on any thread at the same time and none fails.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include "varn/platform/Regex.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

class ContentGuard {
public:
    ContentGuard() = delete;

    // The 15 lower-case negation words, German and English ("don't" with the ASCII apostrophe).
    // Membership is exact equality with a token that is already lower-cased.
    static const std::unordered_set<std::string>& negations();

    // Spoken self-correction markers ("um zehn, nein, um elf"): the 15 phrases as whole words, in
    // any letter case, as one capturing group between two word boundaries.
    static const Regex& correctionMarkers();

    // True when correctionMarkers() matches anywhere in the text.
    static bool hasSelfCorrection(std::string_view text);
    static bool hasSelfCorrection(const UTF16Text& text);
};

}  // namespace varn
