/*
 * Learns spelling pairs by comparing what was heard with the text as the user corrected it. Both
 * sides are cut into tokens and aligned by SequenceMatcher on casefolded keys, and a replaced
 * block becomes a mapping when the corrected phrase has the shape of a term or is a capitalised
 * word that sounds like the heard one. learnable builds on extract and can narrow its result to
 * words that differ between the polished and the corrected text. Apart from the constant stop word
 * set, the functions share no state.
 */
#include "varn/dictation/CorrectionLearning.h"

#include <algorithm>

#include "varn/core/SequenceMatcher.h"
#include "varn/dictation/TermSnapper.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

// The words [from, to) with one blank between them.
std::string joinedRange(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
    // Holds views into `words`, which is enough because they are joined before the function
    // returns.
    const std::vector<std::string_view> range(words.begin() + static_cast<std::ptrdiff_t>(from),
                                              words.begin() + static_cast<std::ptrdiff_t>(to));
    return text::joined(range);
}

// Pieces split at White_Space and "-", empty pieces dropped.
std::vector<std::string> wordPieces(std::string_view text) {
    // Cuts «E-Mail-Adresse» into «E», «Mail» and «Adresse»; doubled or trailing hyphens leave
    // empty parts, which are dropped.
    std::vector<std::string> pieces;
    for (const std::string_view piece : text::whitespaceWords(text)) {
        for (std::string& part : text::split(piece, '-')) {
            if (!part.empty()) pieces.push_back(std::move(part));
        }
    }
    return pieces;
}

// The canonical side's words as `changedWords` cuts them (full stops left on).
bool touchesChange(const std::string& canonical, const std::set<std::string>& changed) {
    // Must cut at the same places as wordPieces, because `changed` holds casefolded pieces from
    // there; a different cut would make the lookups miss.
    std::string piece;
    const auto test = [&] {
        const bool hit = !piece.empty() && changed.contains(TextKit::casefold(piece));
        piece.clear();
        return hit;
    };
    std::size_t at = 0;
    while (at < canonical.size()) {
        const std::size_t start = at;
        const char32_t c = text::nextScalar(canonical, at);
        if (c == U'-' || text::isWhiteSpace(c)) {
            if (test()) return true;
        } else {
            piece.append(canonical, start, at - start);
        }
    }
    // The last piece has no separator behind it and is tested here.
    return test();
}

// Keeps positions: key i belongs to word i, so the index ranges of the opcodes can be used on the
// original words.
std::vector<std::string> casefolded(const std::vector<std::string>& words) {
    std::vector<std::string> keys;
    keys.reserve(words.size());
    for (const std::string& word : words)
        keys.push_back(TextKit::casefold(word));
    return keys;
}

bool isLowerAlphabet(char32_t c) {
    return (c >= U'a' && c <= U'z') || c == U'ä' || c == U'ö' || c == U'ü';
}

bool isUpperAlphabet(char32_t c) {
    return (c >= U'A' && c <= U'Z') || c == U'Ä' || c == U'Ö' || c == U'Ü';
}

// One piece that marks a term on its own.
bool isTermPiece(std::string_view piece) {
    const std::u32string scalars = text::toScalars(piece);
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // A digit or hyphen anywhere is enough, so «B2» counts without any look at its capitals.
        if (TextKit::isDecimal(c) || c == U'-') return true;
        if (i + 1 < scalars.size() && isLowerAlphabet(c) && isUpperAlphabet(scalars[i + 1])) {
            return true;  // «iPhone», «macOS»
        }
    }
    // At least two characters, so a single capital letter is not taken for an abbreviation.
    return scalars.size() >= 2 && TextKit::isUpperString(piece);  // «API», «ZDF»
}

// Compares single bytes, so `characters` must be ASCII. Bytes of a multi-byte UTF-8 character
// cannot equal one of them.
void dropTrailing(std::string& text, std::string_view characters) {
    while (!text.empty() && characters.find(text.back()) != std::string_view::npos) {
        text.pop_back();
    }
}

}  // namespace

const std::unordered_set<std::string>& CorrectionLearning::stopWords() {
    // Entries must be in casefolded form, because the lookups casefold the word first.
    static const std::unordered_set<std::string> words{"ich", "du",   "wir",  "der",   "die", "das",
                                                       "und", "oder", "aber", "bitte", "am",  "um",
                                                       "im",  "in",   "mit",  "für",   "auf"};
    return words;
}

std::vector<std::string> CorrectionLearning::tokens(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t c = text::nextScalar(text, at);
        if (TextKit::isWord(c)) {
            current.append(text.substr(start, at - start));
        } else if (c == U'-' || c == U'.') {
            // Hyphens and stops count only after a word character has opened the token: «Node.js»
            // stays one token, «Ende.» keeps its stop and «-foo» becomes «foo».
            if (!current.empty()) current += static_cast<char>(c);
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            // A moved-from string has no defined content, so it is emptied before the next token.
            current.clear();
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// For raw «auf gitter» and corrected «auf GitHub», «auf» aligns and the rest is one replaced
// block. «GitHub» has a capital after a small letter, so the mapping «gitter» to «GitHub» is kept.
std::vector<CorrectionLearning::Mapping> CorrectionLearning::extract(std::string_view raw,
                                                                     std::string_view corrected) {
    const std::vector<std::string> rawTokens = tokens(raw);
    const std::vector<std::string> correctedTokens = tokens(corrected);
    std::vector<std::string> rawKeys = casefolded(rawTokens);
    std::vector<std::string> correctedKeys = casefolded(correctedTokens);
    // A full stop the user added is no change; the raw side keeps its stops.
    for (std::string& key : correctedKeys)
        dropTrailing(key, ".");

    const SequenceMatcher<std::string> matcher(std::move(rawKeys), std::move(correctedKeys));
    std::vector<Mapping> mappings;
    for (const auto& op : matcher.opcodes()) {
        // Inserted or deleted words have no counterpart on the other side, so there is no pair to
        // learn.
        if (op.tag != sequence_matching::Tag::replace) continue;
        // Phrases are built from the tokens, not from the keys, so the learned spelling keeps its
        // capitals; only the heard side is casefolded.
        const std::string rawPhrase = joinedRange(rawTokens, op.i1, op.i2);
        std::string phrase = joinedRange(correctedTokens, op.j1, op.j2);
        dropTrailing(phrase, ".,");

        std::string unhyphenated = phrase;
        std::replace(unhyphenated.begin(), unhyphenated.end(), '-', ' ');
        const std::string heard = TextKit::casefold(rawPhrase);
        if (heard == TextKit::casefold(unhyphenated)) continue;  // «e mail» → «E-Mail»
        if (op.i2 - op.i1 > kMaxHeardWords) continue;

        // Tells looksLikeTerm whether the phrase opens the corrected text, where capitals prove
        // less.
        const Placement placement = op.j1 == 0 ? Placement::textStart : Placement::later;
        if (looksLikeTerm(phrase, placement)) {
            mappings.push_back({heard, std::move(phrase), true});
        } else if (text::whitespaceWords(phrase).size() == 1 && TextKit::startsUpper(phrase) &&
                   !stopWords().contains(TextKit::casefold(phrase)) &&
                   soundsAlike(rawPhrase, phrase, kSoundsAlikeThreshold)) {
            // The last field separates the two ways in: true for a phrase shaped like a term,
            // false for one accepted by its sound.
            mappings.push_back({heard, std::move(phrase), false});
        }
    }
    return mappings;
}

std::vector<CorrectionLearning::Mapping> CorrectionLearning::learnable(std::string_view raw,
                                                                       std::string_view polished,
                                                                       std::string_view corrected,
                                                                       ChangeScope scope) {
    std::vector<Mapping> mappings = extract(raw, corrected);
    if (scope == ChangeScope::onlyUserChanges) {
        // Only what the user typed is learned, not what the polish had already fixed.
        const std::set<std::string> changed = changedWords(polished, corrected);
        // If the raw text says «gitter» and both the polished and the corrected text say «GitHub»,
        // extract still yields the pair, but no changed word touches it and it is dropped.
        std::erase_if(mappings, [&](const Mapping& mapping) {
            return !touchesChange(mapping.canonical, changed);
        });
    }
    return mappings;
}

bool CorrectionLearning::looksLikeTerm(std::string_view phrase, Placement placement) {
    const std::vector<std::string_view> pieces = text::whitespaceWords(phrase);
    if (pieces.empty() || pieces.size() > kMaxTermWords) return false;
    // Comes before the piece test, so a shouted «DIE» is refused although it is all capitals.
    if (pieces.size() == 1 && stopWords().contains(TextKit::casefold(pieces.front()))) {
        return false;
    }
    if (std::any_of(pieces.begin(), pieces.end(), isTermPiece)) return true;
    // A single plain word is no evidence by its shape; extract may still accept it by sound.
    if (pieces.size() == 1) return false;
    // A row of capitals at the very start of the text may be capitalised only by its place.
    return placement == Placement::later &&
           std::all_of(pieces.begin(), pieces.end(),
                       [](std::string_view piece) { return TextKit::startsUpper(piece); });
}

bool CorrectionLearning::soundsAlike(std::string_view a, std::string_view b, double threshold) {
    // Compares the phonetic forms character by character; a ratio equal to the threshold is
    // enough.
    return SequenceMatcher<char32_t>::ratio(TermSnapper::phon(a), TermSnapper::phon(b)) >=
           threshold;
}

std::set<std::string> CorrectionLearning::changedWords(std::string_view polished,
                                                       std::string_view corrected) {
    const std::vector<std::string> correctedTokens = tokens(corrected);
    // Aligned from polished to corrected, so the j ranges point at words the user wrote. Deletions
    // are left out because they have no word on that side.
    const SequenceMatcher<std::string> matcher(casefolded(tokens(polished)),
                                               casefolded(correctedTokens));
    std::set<std::string> changed;
    for (const auto& op : matcher.opcodes()) {
        if (op.tag != sequence_matching::Tag::replace && op.tag != sequence_matching::Tag::insert) {
            continue;
        }
        for (std::size_t j = op.j1; j < op.j2; ++j) {
            for (const std::string& piece : wordPieces(correctedTokens[j])) {
                std::string key = TextKit::casefold(piece);
                // Strips stops only at the ends: «node.js.» becomes «node.js». A piece made of
                // stops alone, as left by a token like «a-.», is skipped.
                const auto first = key.find_first_not_of('.');
                if (first == std::string::npos) continue;
                key = key.substr(first, key.find_last_not_of('.') - first + 1);
                changed.insert(std::move(key));
            }
        }
    }
    return changed;
}

}  // namespace varn
