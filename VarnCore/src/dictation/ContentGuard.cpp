/*
 * Compares a model's output with the text it was made from and returns a short reason to refuse
 * it, or nothing to accept it. For a polish, validatePolish runs three checks in turn and stops at
 * the first reason: invented framing, lost negations or numbers, and length. Negations and numbers
 * are compared with protectedText, which leaves out what the speaker took back, while the length
 * check allows extra loss for corrections. Rewrites have their own check, for new numbers only.
 * Where a pattern fails while texts are compared, the output is refused.
 */
#include "varn/dictation/ContentGuard.h"

#include <algorithm>
#include <set>

#include "varn/dictation/LocalPostprocess.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

const Regex& negationTokens() {
    // The apostrophe belongs to the token, so that "don't" is found whole in the negation list.
    static const Regex pattern(R"([\w']+)");
    return pattern;
}

const Regex& lengthTokens() {
    // No apostrophe here: "geht's" counts as two tokens, in the input and the output alike.
    static const Regex pattern(R"([\wäöüß]+)");
    return pattern;
}

const Regex& digitRuns() {
    static const Regex pattern(R"(\d+)");
    return pattern;
}

const Regex& thousandsSeparators() {
    // Matches only the dot, between a digit and exactly three digits. "1.000.000" loses both dots,
    // while "3.5" and "12.05.2024" stay as they are.
    static const Regex pattern(R"((?<=\d)\.(?=\d{3}\b))");
    return pattern;
}

// A rewrite into another language may write one number word as digits.
const Regex& languageNames() {
    static const Regex pattern("englisch|english|deutsch|german", Regex::Case::insensitive);
    return pattern;
}

bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

// Trims scalars for which `drop` holds from both ends.
std::string trimmedBy(std::string_view text, bool (*drop)(char32_t)) {
    // Works on scalars rather than bytes, so a multi-byte mark is removed whole or not at all.
    std::u32string scalars = text::toScalars(text);
    std::size_t first = 0;
    std::size_t last = scalars.size();
    while (first < last && drop(scalars[first]))
        ++first;
    while (last > first && drop(scalars[last - 1]))
        --last;
    return text::fromScalars(std::u32string_view(scalars).substr(first, last - first));
}

bool isWhiteSpaceOrPunctuation(char32_t c) {
    return text::isWhiteSpace(c) || text::isPunctuation(c);
}

// The texts of every match of `pattern`, in order.
std::vector<std::string> matchTexts(const Regex& pattern, const UTF16Text& text) {
    std::vector<std::string> out;
    for (const Regex::Match& m : pattern.matches(text))
        out.push_back(text.utf8(m.range));
    return out;
}

// A blank-separated word: where it starts (UTF-16) and its text.
struct Word {
    // Counted in UTF-16 units because the pattern matches report their ranges that way, and
    // wordsStartingBefore compares the two.
    std::size_t start;
    std::string text;
};

// The text cut at every white-space character, empty pieces dropped, punctuation kept.
std::vector<Word> blankSeparatedWords(const UTF16Text& text) {
    std::vector<Word> words;
    std::size_t start = 0;
    bool inWord = false;
    // Does nothing outside a word, so runs of blanks yield no empty words. The call after the loop
    // stores a word that reaches the end of the text.
    auto close = [&](std::size_t end) {
        if (inWord) words.push_back({start, text.utf8(UTF16Text::Range{start, end - start})});
        inWord = false;
    };
    for (std::size_t i = 0; i < text.length();) {
        const char32_t c = *text.scalarAt(i);
        if (text::isWhiteSpace(c)) {
            close(i);
        } else if (!inWord) {
            inWord = true;
            start = i;
        }
        // Stepping by the scalar's width keeps i off the second half of a surrogate pair.
        i += text.scalarWidth(i);
    }
    close(text.length());
    return words;
}

std::size_t wordsStartingBefore(const std::vector<Word>& words, std::size_t offset) {
    // Binary search, valid because the words are in text order. A word that starts before the
    // offset but contains it is counted too.
    return static_cast<std::size_t>(
        std::partition_point(words.begin(), words.end(),
                             [&](const Word& w) { return w.start < offset; }) -
        words.begin());
}

bool isForget(const UTF16Text& text, const Regex::Match& match) {
    // Lowered first, since the markers match in any case.
    return text::lowercased(text.utf8(match.range)) == "vergiss";
}

// The tokens of a lower-cased text that are no length filler.
std::size_t countContentWords(const UTF16Text& lower) {
    std::size_t count = 0;
    for (const Regex::Match& m : lengthTokens().matches(lower)) {
        if (!ContentGuard::lengthFillers().contains(lower.utf8(m.range))) ++count;
    }
    return count;
}

// An input of fillers only has no length to compare with: the polish may tidy it, but not say
// something the speaker did not.
ContentGuard::Reason fillersOnlyViolation(std::string_view polished) {
    // With no content words in the input, any digit in the output is an invention.
    if (digitRuns().contains(UTF16Text(polished))) return "number";
    if (countContentWords(UTF16Text(text::lowercased(polished))) >
        ContentGuard::kMaxWordsAfterFillers) {
        return "length+";
    }
    return std::nullopt;
}

std::size_t countNegations(std::string_view text) {
    const UTF16Text lower(text::lowercased(text));
    std::size_t count = 0;
    for (const Regex::Match& m : negationTokens().matches(lower)) {
        // Counts occurrences, not distinct words, so dropping one of two "nicht" is noticed.
        if (ContentGuard::negations().contains(lower.utf8(m.range))) ++count;
    }
    return count;
}

}  // namespace

const std::unordered_set<std::string>& ContentGuard::negations() {
    static const std::unordered_set<std::string> words{
        "nicht", "kein",  "keine", "keinen", "keinem", "keiner", "nie",     "niemals",
        "ohne",  "never", "not",   "no",     "don't",  "dont",   "nothing",
    };
    return words;
}

const Regex& ContentGuard::correctionMarkers() {
    // Longer phrases such as "oder nein" match from their first word and count as one correction,
    // not two. That matters to lengthCheck, which grants extra loss per match.
    static const Regex markers(
        "\\b(nein|nee|warte|sorry|pardon|korrektur|quatsch|vergiss|ach ne|ach nee|oder besser|"
        "oder lieber|oder nein|kommando zurück|wobei nein)\\b",
        Regex::Case::insensitive);
    return markers;
}

const std::unordered_set<std::string>& ContentGuard::lengthFillers() {
    // Shared with the dropped-sentence test of the chunked polish, so a new entry changes that
    // result as well as the length check. Entries must be lower case.
    static const std::unordered_set<std::string> words{
        "ähm",       "äh",   "öhm", "ehm",  "hm",    "hmm",  "mhm", "halt", "quasi", "sozusagen",
        "irgendwie", "naja", "tja", "eben", "genau", "also", "ja",  "okay", "ok",
    };
    return words;
}

const std::vector<std::string>& ContentGuard::preambles() {
    // Compared with the start of the lower-cased output. Punctuation in an entry narrows it:
    // "sure," does not match "sure thing".
    static const std::vector<std::string> phrases{
        "hier ist",
        "hier sind",
        "gerne",
        "sure,",
        "sure!",
        "here is",
        "here's",
        "natürlich",
        "als ki",
        "ich kann",
        "corrected:",
        "bereinigter text:",
        "korrigierter text:",
        "bereinigt:",
        "korrigiert:",
    };
    return phrases;
}

const std::vector<std::string>& ContentGuard::promptTags() {
    // Left without the closing bracket so that a tag with attributes or blanks is found too.
    static const std::vector<std::string> tags{
        "<transcript", "</transcript", "<selection", "</selection", "<instruction", "</instruction",
    };
    return tags;
}

bool ContentGuard::hasSelfCorrection(std::string_view text) {
    return hasSelfCorrection(UTF16Text(text));
}

bool ContentGuard::hasSelfCorrection(const UTF16Text& text) {
    return correctionMarkers().contains(text);
}

ContentGuard::Reason ContentGuard::validatePolish(std::string_view raw, std::string_view polished) {
    // Runs first because it settles empty output, which the later checks would report as a lost
    // number or as too short.
    if (Reason reason = hallucinationViolation(raw, polished)) return reason;
    if (Reason reason = guardViolation(raw, polished)) return reason;
    return lengthViolation(raw, polished, kPolishMaxLoss);
}

ContentGuard::Reason ContentGuard::hallucinationViolation(std::string_view raw,
                                                          std::string_view polished) {
    const std::string_view out = text::trimWhitespace(polished);
    if (out.empty()) return "leer";
    // Fences, like the tags below, are refused only when the input had none.
    if (contains(out, "```") && !contains(raw, "```")) return "codeblock";

    const std::string outLower = text::lowercased(out);
    const std::string rawLower = text::lowercased(raw);
    for (const std::string& tag : promptTags()) {
        if (contains(outLower, tag) && !contains(rawLower, tag)) return "markup";
    }

    // A preamble the speaker dictated himself ("Gerne komme ich morgen") may stay.
    std::optional<std::string> rawClean;
    for (const std::string& phrase : preambles()) {
        if (!text::startsWith(outLower, phrase)) continue;
        // Built at most once, and only when the output really opens with one of the phrases.
        if (!rawClean) {
            rawClean = trimmedBy(text::lowercased(LocalPostprocess::stripFillers(raw)),
                                 isWhiteSpaceOrPunctuation);
        }
        // The phrase loses its punctuation for this comparison because dictated text may lack it:
        // "Sure, ..." is accepted if the speaker began with "sure" and no comma.
        if (!text::startsWith(*rawClean, trimmedBy(phrase, text::isPunctuation))) {
            return "einleitung";
        }
    }
    return std::nullopt;
}

std::string ContentGuard::protectedText(std::string_view input) {
    const UTF16Text text(input);
    const std::vector<Regex::Match> markers = correctionMarkers().matches(text);
    // Without a marker the text comes back unchanged, line breaks included. Otherwise it is
    // rebuilt from words joined by single blanks.
    if (markers.empty()) return std::string(input);

    const std::vector<Word> words = blankSeparatedWords(text);
    const std::size_t before = wordsStartingBefore(words, markers.front().range.location);
    // Counts the words that start before the last marker ends, so the marker goes together with
    // punctuation attached to it, as in "nein,".
    const std::size_t through = wordsStartingBefore(words, markers.back().range.end());
    const bool forget = std::any_of(markers.begin(), markers.end(),
                                    [&](const Regex::Match& m) { return isForget(text, m); });
    // Everything from correctedSpan words before the first marker through the last marker is
    // dropped, including words between markers. "vergiss" anywhere among them drops the whole
    // beginning. The comparison also keeps the unsigned subtraction from wrapping when few words
    // come first.
    const std::size_t head = forget || before <= correctedSpan ? 0 : before - correctedSpan;

    std::string out;
    auto add = [&](const Word& word) {
        if (!out.empty()) out += ' ';
        out += word.text;
    };
    for (std::size_t i = 0; i < head; ++i)
        add(words[i]);
    for (std::size_t i = through; i < words.size(); ++i)
        add(words[i]);
    return out;
}

std::vector<std::string> ContentGuard::numbers(std::string_view text) {
    // Thousands dots are removed first, so "1.000" and "1000" count as the same number.
    const UTF16Text joined(thousandsSeparators().replaceAll(UTF16Text(text), ""));
    return matchTexts(digitRuns(), joined);
}

// A check that cannot read its texts (the pattern engine gave up on them) refuses the output
// with its own reason: what it could not see may be what the output lost.
ContentGuard::Reason ContentGuard::guardViolation(std::string_view raw, std::string_view polished) {
    // Only what the speaker did not take back must survive.
    std::string kept;
    try {
        kept = protectedText(raw);
        // Only a loss is refused. Replacing one listed negation by another keeps the count and
        // passes.
        if (countNegations(polished) < countNegations(kept)) return "negation";
    } catch (const Regex::Failure&) {
        return "negation";
    }

    // A separate try block, so that a failure here is reported under the number reason. It reuses
    // `kept` from the block above.
    try {
        const std::vector<std::string> need = numbers(kept);
        const std::vector<std::string> have = numbers(polished);
        // The count catches a lost repetition: a need of 5 and 5 against a single 5 fails here,
        // though the lookup below would find both. Extra numbers in the output are not refused.
        if (have.size() < need.size()) return "number";
        const std::unordered_set<std::string> present(have.begin(), have.end());
        for (const std::string& number : need) {
            if (!present.contains(number)) return "number";
        }
    } catch (const Regex::Failure&) {
        return "number";
    }
    return std::nullopt;
}

namespace {

// lengthViolation, throwing Regex::Failure when a text cannot be read.
ContentGuard::Reason lengthCheck(std::string_view raw, std::string_view polished, double maxLoss) {
    // Fillers are left out of the input count but not of the output count below, so removing them
    // costs the polish nothing.
    const std::size_t content = countContentWords(UTF16Text(text::lowercased(raw)));
    if (content == 0) return fillersOnlyViolation(polished);
    const std::size_t produced =
        lengthTokens().matches(UTF16Text(text::lowercased(polished))).size();

    const double c = static_cast<double>(content);
    const double d = static_cast<double>(produced);
    // With 10 content words the bound is 17, so 17 words of output pass and 18 are too many. The
    // constant gives short inputs some room.
    if (d > 1.3 * c + 4.0) return "length+";

    // Each spoken correction may drop the wording it replaces; "vergiss" gives up half at once.
    const UTF16Text rawText(raw);
    const std::vector<Regex::Match> markers = ContentGuard::correctionMarkers().matches(rawText);
    const bool forget = std::any_of(markers.begin(), markers.end(),
                                    [&](const Regex::Match& m) { return isForget(rawText, m); });
    const double base = maxLoss * c;
    const double corrections = static_cast<double>(std::min<std::size_t>(markers.size(), 2));
    // At a maxLoss of 0.2, 40 content words give a base of 8, and one correction raises it to 12:
    // 28 words pass and 27 do not. Beyond two markers nothing more is added.
    const double bonus = forget ? 0.5 * c : base + 4.0 * corrections;
    // Corrections can raise the allowance to half the content at most, but never push it below the
    // base loss.
    const double allowance = std::max(base, std::min(0.5 * c, bonus));
    if (c - d > allowance) return "length";
    return std::nullopt;
}

}  // namespace

ContentGuard::Reason ContentGuard::lengthViolation(std::string_view raw, std::string_view polished,
                                                   double maxLoss) {
    try {
        return lengthCheck(raw, polished, maxLoss);
    } catch (const Regex::Failure&) {
        return "length";
    }
}

ContentGuard::Reason ContentGuard::rewriteViolation(std::string_view source,
                                                    std::string_view output,
                                                    std::string_view instruction) {
    if (text::trimWhitespace(output).empty()) return "leer";
    std::set<std::string> fresh;  // plain character order: "10" before "9"
    try {
        // Digit runs are compared as written, without the joining of thousands that numbers()
        // does. Numbers missing from the output are not reported here.
        const std::vector<std::string> sourceRuns = matchTexts(digitRuns(), UTF16Text(source));
        const std::unordered_set<std::string> known(sourceRuns.begin(), sourceRuns.end());
        for (std::string& run : matchTexts(digitRuns(), UTF16Text(output))) {
            if (!known.contains(run)) fresh.insert(std::move(run));
        }
    } catch (const Regex::Failure&) {
        // The numbers could not be compared: refused, with no list to name.
        return "neue Zahlen ";
    }
    if (fresh.empty()) return std::nullopt;
    bool languageNamed = false;
    try {
        languageNamed = languageNames().contains(instruction);
    } catch (const Regex::Failure&) {
        // Read as naming no language: the new number is reported.
    }
    // The exception covers one distinct new number, however often it occurs. With two or more,
    // naming a language does not help.
    if (fresh.size() == 1 && languageNamed) return std::nullopt;
    std::string list;
    for (const std::string& run : fresh) {
        if (!list.empty()) list += ',';
        list += run;
    }
    return "neue Zahlen " + list;
}

}  // namespace varn
