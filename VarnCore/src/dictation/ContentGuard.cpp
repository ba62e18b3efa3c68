#include "varn/dictation/ContentGuard.h"

namespace varn {

const std::unordered_set<std::string>& ContentGuard::negations() {
    static const std::unordered_set<std::string> words{
        "nicht", "kein",  "keine", "keinen", "keinem", "keiner", "nie",     "niemals",
        "ohne",  "never", "not",   "no",     "don't",  "dont",   "nothing",
    };
    return words;
}

const Regex& ContentGuard::correctionMarkers() {
    static const Regex markers(
        "\\b(nein|nee|warte|sorry|pardon|korrektur|quatsch|vergiss|ach ne|ach nee|oder besser|"
        "oder lieber|oder nein|kommando zurück|wobei nein)\\b",
        Regex::Case::insensitive);
    return markers;
}

bool ContentGuard::hasSelfCorrection(std::string_view text) {
    return hasSelfCorrection(UTF16Text(text));
}

bool ContentGuard::hasSelfCorrection(const UTF16Text& text) {
    return correctionMarkers().contains(text);
}

}  // namespace varn
