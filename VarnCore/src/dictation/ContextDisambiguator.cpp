/*
 * Repairs misheard words in a dictated text by running groups of regex rules in a fixed order over
 * one UTF-16 copy. Each group is entered only when a substring test on a lowercased copy of the
 * text finds its trigger word, and some groups also need a context pattern to match. The replacing
 * goes through replaceMatches, which skips protected ranges and technical contexts and notes the
 * written words in the caller's list. Later rules read what earlier ones wrote, so their order
 * matters. A Regex::Failure from any step ends the whole run, and the public functions then hand
 * back the input text.
 */
#include "ContextDisambiguator.h"

#include <algorithm>
#include <optional>

#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace varn {

namespace {

using Range = UTF16Text::Range;

// --- Patterns, compiled once ---

const Regex& cloudServiceGuard() {
    // Matches whole phrases, not just the word, because replaceMatches spares a match as soon as
    // it overlaps one of these ranges: in «in der Cloud» the guard covers all three words and so
    // shields the last one. Matching ignores case, unlike the product and lone-word patterns.
    static const Regex pattern(
        R"((?:\b(?:iCloud|Nextcloud|OwnCloud|SoundCloud|Cloudflare|Schwarz[-\s]?cloud)\b|)"
        R"(\b(?:Google|AWS|Azure|Oracle|IBM|Alibaba|Lidl|Schwarz)\s+Cloud(?:\s+\w+)?|)"
        R"(\bCloud[-\s]?(?:Speicher\w*|Backup\w*|Sync\w*|Server\w*|Dienst\w*|Anbieter\w*|)"
        R"(Daten\w*|Lösung\w*|Modell\w*|LLM\w*|Computing|Hosting|Infrastruktur\w*|Plattform\w*|)"
        R"(Storage|Drive|Infra\w*)\b|)"
        R"(\b(?:in\s+(?:der|die)|aus\s+der|über\s+die|auf\s+der|per)\s+Cloud\b))",
        Regex::Case::insensitive);
    return pattern;
}

// The reference and the views own nothing. They must point at objects that live as long as the
// rule list, here function statics and string literals.
struct Rule {
    const Regex& pattern;
    std::string_view replacement;
    // What is reported in the list of changed words; it can be shorter than the replacement, as
    // with "Anthropic Claude".
    std::string_view word;
};

const std::vector<Rule>& claudeRules() {
    static const Regex anthropic(R"(\bAnthropic[-\s]Cloud\b)", Regex::Case::insensitive);
    // The lookahead accepts a clipped «Cloud-Ab» but not «Cloud-Abend», where a letter follows.
    // «Cloud-Abo» fails the first branch for the same reason and is taken by the second.
    static const Regex abo(R"(\bCloud(?:-Ab(?![\wäöüß])|[-\s]Abo\b))", Regex::Case::insensitive);
    // Compiled without the insensitive flag, so a lower-case «cloud code» stays. Group 1 keeps the
    // separator as spoken: «Cloud-Code» becomes «Claude-Code» and «Cloud Code» becomes «Claude
    // Code».
    static const Regex product(
        R"(\bCloud([-\s])(Code|Opus|Sonnet|Haiku|Max|Account|Accounts|Session|Sessions|Agent|)"
        R"(Agents|Agenten|Chat|Chats|Limit|Limits|Prompt|Prompts|Desktop|CLI|Quota|Kontingent|)"
        R"(Skill|Skills|Hook|Hooks|Memory|Md|MD)\b)");
    // Needs another assistant or model name plus a linking word in front; group 1 carries both
    // over, so «Codex und Cloud» becomes «Codex und Claude».
    static const Regex before(R"(\b((?:Codex|Gemini|ChatGPT|OpenAI|Anthropic|Opus|Sonnet|Haiku)\s+)"
                              R"((?:und|oder|vs\.?|statt|wie|über)\s+)Cloud\b)");
    static const Regex after(R"(\bCloud(\s+(?:und|oder|vs\.?|statt|wie)\s+)"
                             R"((?:Codex|Gemini|ChatGPT|OpenAI|Anthropic|Opus|Sonnet|Haiku))\b)");
    // Applied from top to bottom, each on the text the previous one left. In «Anthropic Cloud
    // Code» the first rule already writes «Anthropic Claude Code», and the product rule then finds
    // nothing to do.
    static const std::vector<Rule> rules{
        {anthropic, "Anthropic Claude", "Claude"},
        {abo, "Claude-Abo", "Claude-Abo"},
        {product, "Claude$1$2", "Claude"},
        {before, "$1Claude", "Claude"},
        {after, "Claude$1", "Claude"},
    };
    return rules;
}

// Since «Claude» itself is listed, a name written by one of the rules above is enough to open the
// sentence step: in «Cloud Code ist gut. Cloud hilft.» the first repair makes the second possible.
const Regex& claudeContext() {
    static const Regex pattern(
        R"(\b(?:Anthropic|Claude|Opus|Sonnet|Haiku|Codex|Subagent\w*|Prompt\w*|KI-Agent\w*|)"
        R"(Agenten?|Abo|Kontingent|Quota|Limit|Session\w*)\b)",
        Regex::Case::insensitive);
    return pattern;
}

// The lookbehind leaves the end mark with its sentence and matches only the white space. A dot
// without white space after it, as in «3.5», does not split.
const Regex& sentenceSeparator() {
    static const Regex pattern(R"((?<=[.!?…\n])\s+)");
    return pattern;
}

// Coarser than cloudServiceGuard: one of these words anywhere spares the whole sentence, not just
// the phrase it stands in.
const Regex& cloudServiceSentence() {
    static const Regex pattern(
        R"(\b(?:iCloud|Google\s+Cloud|AWS|Azure|Cloudflare|Schwarzcloud|Lidl|Backup|Speicher|)"
        R"(Server|Hosting)\b)",
        Regex::Case::insensitive);
    return pattern;
}

// The word boundary also holds before a hyphen, so compounds such as «Cloud-Speicher» match here
// and depend on the guard ranges to be left alone.
const Regex& loneCloud() {
    static const Regex pattern(R"(\bCloud\b)");
    return pattern;
}

// The groups give back the preposition and the white space as they were, so «Ins Sport» becomes
// «Ins Board» with its capital kept.
const Regex& boardFromSport() {
    static const Regex pattern(R"(\b(aufs|ins)(\s+)Sport\b)", Regex::Case::insensitive);
    return pattern;
}
const Regex& reviewSport() {
    static const Regex pattern(R"(\bReview([-\s])Sport\b)", Regex::Case::insensitive);
    return pattern;
}
const Regex& reviewBord() {
    static const Regex pattern(R"(\bReview[-\s]Bord\b)", Regex::Case::insensitive);
    return pattern;
}
// Lists the words that may stand directly before. «an» is not among them, so the idiom «an Bord»
// stays.
const Regex& boardFromBord() {
    static const Regex pattern(R"(\b(im|ins|aufs|am|beim|mein|meinem|meinen|das|dem)(\s+)Bord\b)",
                               Regex::Case::insensitive);
    return pattern;
}

const Regex& fitnessContext() {
    static const Regex pattern(
        R"(\b(?:HYROX|Langhantel|Kurs\w*|Trainer\w*|Training\w*|Workout\w*|Übung\w*|)"
        R"(Gewicht\w*|Kilo|PT|Kleingruppen\w*|Grundübung\w*|Klimmzug\w*|Fitness|Studio|)"
        R"(Beckenboden|Rücken)\b)",
        Regex::Case::insensitive);
    return pattern;
}
// Works as a veto: a single car word anywhere in the text keeps «Cadillac», however many fitness
// words there are.
const Regex& carContext() {
    static const Regex pattern(
        R"(\b(?:Auto\w*|Wagen|fahren|fährt|fuhr|Motor\w*|Oldtimer|Mercedes|BMW|Porsche|SUV|)"
        R"(Cabrio|Garage)\b)",
        Regex::Case::insensitive);
    return pattern;
}
const Regex& cadillacs() {
    static const Regex pattern(R"(\bCadillacs\b)");
    return pattern;
}
// The closing boundary fails before an «s», so this pattern does not cut into the plural, which
// has its own pattern and its own reported word.
const Regex& cadillac() {
    static const Regex pattern(R"(\bCadillac\b)");
    return pattern;
}

const Regex& chatContext() {
    static const Regex pattern(
        R"(\b(?:antworten|Antwort\w*|Reaktion\w*|Chat\w*|WhatsApp|Telegram|App|lustig|witzig|)"
        R"(Spaß|schicken|senden|Sticker\w*|Emoji\w*)\b)",
        Regex::Case::insensitive);
    return pattern;
}
const Regex& gifts() {
    static const Regex pattern(R"(\bGifts\b)");
    return pattern;
}

// --- Replacing ---

// A letter or a number that is a single UTF-16 unit.
bool isLetterOrNumber(char16_t unit) {
    // Surrogates are ruled out first because half of a pair is not a character that could be
    // classified.
    return !text::isSurrogate(unit) && TextKit::isAlnum(unit);
}

// A linear search instead of a set, because the order of first writing must be kept.
void addChanged(std::vector<std::string>& changed, std::string_view word) {
    if (std::find(changed.begin(), changed.end(), word) == changed.end()) {
        changed.emplace_back(word);
    }
}

std::vector<Range> ranges(const std::vector<Regex::Match>& matches) {
    std::vector<Range> out;
    out.reserve(matches.size());
    for (const Regex::Match& m : matches)
        out.push_back(m.range);
    return out;
}

// Replaces the given matches of `pattern` in `text`, except those overlapping a protected range
// or sitting in a technical context. Returns the new text, or nothing when no match was
// replaced.
std::optional<UTF16Text> replaceMatches(const UTF16Text& text, const Regex& pattern,
                                        const std::vector<Regex::Match>& matches,
                                        std::string_view replacement, std::string_view word,
                                        const std::vector<Range>& protectedRanges,
                                        std::vector<std::string>& changed) {
    // `out` receives the text up to `cursor`, the end of the last replaced match. This needs the
    // matches in ascending order and without overlap.
    const std::u16string& units = text.units();
    std::u16string out;
    std::size_t cursor = 0;
    bool replaced = false;
    for (const Regex::Match& m : matches) {
        const std::size_t start = m.range.location;
        const std::size_t end = m.range.end();
        // Both ranges are half-open, so touching is not overlapping: a match [12, 17) beside a
        // protected [7, 12) is still replaced, because 12 < 12 is false.
        const bool isProtected =
            std::any_of(protectedRanges.begin(), protectedRanges.end(),
                        [&](const Range& r) { return start < r.end() && r.location < end; });
        // The cursor stays where it is for a skipped match, so its text is copied unchanged with
        // the next append.
        if (isProtected || ContextDisambiguator::isTechnicalContext(text, start, end)) continue;
        const std::string expanded = pattern.expand(text, m, replacement);
        // A match that already reads like its replacement is not reported as a changed word,
        // though it still counts as replaced. Callers therefore compare the texts themselves.
        if (expanded != text.utf8(m.range)) addChanged(changed, word);
        out.append(units, cursor, start - cursor);
        out += UTF16Text(expanded).units();
        cursor = end;
        replaced = true;
    }
    if (!replaced) return std::nullopt;
    out.append(units, cursor, std::u16string::npos);
    return UTF16Text(std::move(out));
}

// Returns true only when the text really differs afterwards, and leaves `text` alone when no match
// was replaced.
bool applyRule(UTF16Text& text, const Regex& pattern, std::string_view replacement,
               std::string_view word, const std::vector<Range>& protectedRanges,
               std::vector<std::string>& changed) {
    const std::vector<Regex::Match> matches = pattern.matches(text);
    if (matches.empty()) return false;
    auto next = replaceMatches(text, pattern, matches, replacement, word, protectedRanges, changed);
    if (!next) return false;
    // Must be computed before the next line moves the new text away.
    const bool differs = *next != text;
    text = std::move(*next);
    return differs;
}

bool containsExact(const UTF16Text& text, std::u16string_view needle) {
    return text.units().find(needle) != std::u16string::npos;
}

// A lone "Cloud" becomes "Claude" in the sentences that name no cloud service, once the text
// talks about the assistant.
bool sentenceStep(UTF16Text& text, std::vector<std::string>& changed) {
    // Walks the stretches between separators and rebuilds the text from them, copying each
    // separator as it was. For «Frag Cloud. Backup in der Cloud.» the first sentence becomes «Frag
    // Claude.», while the second names a backup and stays.
    const std::vector<Regex::Match> separators = sentenceSeparator().matches(text);
    std::u16string out;
    bool anyChanged = false;
    std::size_t start = 0;
    // One round more than there are separators: the last one takes the tail, or the whole text
    // when there is no separator.
    for (std::size_t k = 0; k <= separators.size(); ++k) {
        const std::size_t end =
            k < separators.size() ? separators[k].range.location : text.length();
        UTF16Text sentence = text.substring(Range{start, end - start});
        if (containsExact(sentence, u"Cloud") && !cloudServiceSentence().contains(sentence)) {
            // Computed on the sentence, not on the full text, because the match offsets it is
            // compared with also count from the start of the sentence.
            const std::vector<Range> guarded = ranges(cloudServiceGuard().matches(sentence));
            // `|=` does not short-circuit, so the rule still runs after an earlier sentence has
            // changed.
            anyChanged |= applyRule(sentence, loneCloud(), "Claude", "Claude", guarded, changed);
        }
        out += sentence.units();
        if (k < separators.size()) {
            out += text.substring(separators[k].range).units();
            start = separators[k].range.end();
        }
    }
    if (anyChanged) text = UTF16Text(std::move(out));
    return anyChanged;
}

// A substring test without regard to case, so a longer term such as «claude-cli» counts too.
bool screenNamesClaude(const std::vector<std::string>& screenTerms) {
    return std::any_of(screenTerms.begin(), screenTerms.end(), [](const std::string& term) {
        return text::lowercased(term).find("claude") != std::string::npos;
    });
}

}  // namespace

bool ContextDisambiguator::isTechnicalContext(const UTF16Text& text, std::size_t start,
                                              std::size_t end) {
    const std::u16string& units = text.units();
    const std::size_t length = units.size();
    // Looks at the unit directly before the match. The surrogate test keeps half of a pair from
    // being compared with ASCII signs.
    if (start > 0 && start <= length && !text::isSurrogate(units[start - 1])) {
        const char16_t before = units[start - 1];
        if (std::u16string_view(u"./\\@_~#$=").find(before) != std::u16string_view::npos) {
            return true;
        }
        // A hyphen marks an option only when no letter or digit stands before it: «-Cloud» is
        // technical, while «Multi-Cloud» is an ordinary compound.
        if (before == u'-' && (start == 1 || text::isSurrogate(units[start - 2]) ||
                               !isLetterOrNumber(units[start - 2]))) {
            return true;
        }
    }
    // Two units must follow, since a sign alone decides nothing. «Cloud.» at the end of the text
    // is a sentence end, and «Cloud. Dann» passes because a space follows the dot.
    if (end + 1 < length && !text::isSurrogate(units[end]) && !text::isSurrogate(units[end + 1])) {
        const char16_t after = units[end];
        const char16_t next = units[end + 1];
        if (after == u'.' && isLetterOrNumber(next)) return true;
        // These signs need only something other than white space behind them, so «Cloud/x» is
        // technical and «Cloud / x» is not.
        if (std::u16string_view(u"/\\@_").find(after) != std::u16string_view::npos &&
            !TextKit::isSpace(next)) {
            return true;
        }
    }
    return false;
}

std::string ContextDisambiguator::replaceAll(const Regex& pattern, std::string_view replacement,
                                             std::string_view text,
                                             std::vector<std::string>& changed,
                                             std::string_view word) {
    UTF16Text units(text);
    try {
        // The matches are all taken before anything is written to `changed`.
        if (!applyRule(units, pattern, replacement, word, {}, changed)) return std::string(text);
    } catch (const Regex::Failure&) {
        // Returns the caller's own bytes instead of a round trip through UTF-16, as on the path
        // without a change.
        return std::string(text);
    }
    return units.utf8();
}

ContextDisambiguator::Result ContextDisambiguator::apply(
    std::string_view input, const std::vector<std::string>& screenTerms) {
    try {
        // Words recorded before a failure go down with the result under construction. The fallback
        // starts with an empty list, so the text and its list still agree.
        return applyRules(input, screenTerms);
    } catch (const Regex::Failure&) {
        // A text the rules cannot read stays as it was said.
        return Result{std::string(input), {}};
    }
}

ContextDisambiguator::Result ContextDisambiguator::applyRules(
    std::string_view input, const std::vector<std::string>& screenTerms) {
    // Starts out as the answer for "nothing changed"; the text is overwritten only at the end,
    // while `changed` fills up as the rules run.
    Result result{std::string(input), {}};
    if (input.empty()) return result;
    UTF16Text text(input);
    std::vector<std::string>& changed = result.changed;
    bool anyChanged = false;
    std::string lower = text::lowercased(input);
    // Run after a group to keep `lower` in step with `text`, because the entry tests of the
    // following groups read `lower` instead of the text.
    auto relower = [&](bool groupChanged) {
        if (!groupChanged) return;
        anyChanged = true;
        lower = text::lowercased(text.utf8());
    };

    if (lower.find("cloud") != std::string::npos) {
        bool groupChanged = false;
        for (const Rule& rule : claudeRules()) {
            const std::vector<Regex::Match> matches = rule.pattern.matches(text);
            if (matches.empty()) continue;
            // Taken afresh for each rule, because a replacement shifts the offsets behind it:
            // «Claude» is one unit longer than «Cloud». It is also skipped for rules without a
            // match.
            const std::vector<Range> guarded = ranges(cloudServiceGuard().matches(text));
            if (auto next = replaceMatches(text, rule.pattern, matches, rule.replacement, rule.word,
                                           guarded, changed)) {
                groupChanged |= *next != text;
                text = std::move(*next);
            }
        }
        // Runs after the specific rules, so it sees only what they left. The exact-case search
        // comes first and avoids the context checks when no candidate remains.
        if (containsExact(text, u"Cloud") &&
            (screenNamesClaude(screenTerms) || claudeContext().contains(text))) {
            groupChanged |= sentenceStep(text, changed);
        }
        relower(groupChanged);
    }
    if (lower.find("sport") != std::string::npos) {
        bool groupChanged = applyRule(text, boardFromSport(), "$1$2Board", "Board", {}, changed);
        groupChanged |= applyRule(text, reviewSport(), "Review-Board", "Review-Board", {}, changed);
        relower(groupChanged);
    }
    if (lower.find("bord") != std::string::npos) {
        bool groupChanged =
            applyRule(text, reviewBord(), "Review-Board", "Review-Board", {}, changed);
        groupChanged |= applyRule(text, boardFromBord(), "$1$2Board", "Board", {}, changed);
        relower(groupChanged);
    }
    // Both context tests read the whole text, not one sentence. «Kurs mit zwei Cadillacs» becomes
    // «Kurs mit zwei Kettlebells», but a «Garage» anywhere would prevent it.
    if (lower.find("cadillac") != std::string::npos && fitnessContext().contains(text) &&
        !carContext().contains(text)) {
        bool groupChanged = applyRule(text, cadillacs(), "Kettlebells", "Kettlebells", {}, changed);
        groupChanged |= applyRule(text, cadillac(), "Kettlebell", "Kettlebell", {}, changed);
        relower(groupChanged);
    }
    if (lower.find("gifts") != std::string::npos && chatContext().contains(text)) {
        // No refresh of `lower` is needed here, since no later group reads it.
        anyChanged |= applyRule(text, gifts(), "GIFs", "GIFs", {}, changed);
    }
    if (anyChanged) result.text = text.utf8();
    return result;
}

// Without screen terms, a lone «Cloud» is repaired only if the text itself supplies the context.
std::string ContextDisambiguator::apply(std::string_view text) {
    return apply(text, {}).text;
}

}  // namespace varn
