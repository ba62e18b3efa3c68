/*
 * Cleans dictated text in a fixed chain of passes: heard forms are replaced by their aliases,
 * hesitation sounds are removed, looping words are collapsed, and the result goes through context
 * disambiguation and term snapping, with a last pass for terms that contain a dot. Each pass works
 * on the output of the one before, so their order decides what the later ones see. Regex work is
 * done on UTF-16 units, because match ranges are unit offsets, and converted back to UTF-8. A pass
 * whose regex fails returns its input unchanged. Alias and term patterns are compiled per set and
 * shared through one locked, process-wide cache.
 */
#include "varn/dictation/LocalPostprocess.h"

#include <algorithm>
#include <unordered_set>

#include "ContextDisambiguator.h"
#include "LoopWord.h"
#include "varn/core/LocalGlossaryStore.h"
#include "varn/dictation/TermSnapper.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"
#include "varn/platform/TextKit.h"

namespace varn {

namespace {

using Range = UTF16Text::Range;

// Caps the screen terms that are accepted, not the candidates looked at: repeated or rejected ones
// use up no place.
constexpr std::size_t kMaxScreenTerms = 12;

// --- Fixed patterns and sets ---

const Regex& hesitationPattern() {
    // The lookarounds keep a sound from matching inside words, paths, handles and hyphenated
    // compounds; "x.hm" and "hm.x" are left alone too. Group 1 takes the punctuation after the
    // sound with any blanks before it, and is absent when no punctuation follows.
    static const Regex pattern(
        R"((?<![\p{L}\p{N}_/\\@'’-])(?<!\p{L}\.)(?:ä+h+m*|ö+h+m*|ehm+|uhm+|umm+|mhm+|h+mm*))"
        R"((?![\p{L}\p{N}_/\\@'’-]|\.[\p{L}\p{N}])([ \t]*(?:[,;:.!?…]+))?)",
        Regex::Case::insensitive);
    return pattern;
}

// Needs a word plus at least three repeats, so "no no no" stays and "no no no no" matches. The
// lookahead after the back-reference demands a whole word: "no no no nothing" has only two
// repeats. Trailing marks belong to the match, so collapseLoops can choose which of them to keep.
const Regex& loopPattern() {
    static const Regex pattern(
        R"((?<![^\s\x{22}'„“‚‘»«(\[])([\p{L}\p{Nl}\p{No}]+))"
        R"((?:[.,!?;:…]*\s+(?:[.,!?;:…]+\s+)*\1(?=[.,!?;:…]*(?:[\s\x{22}'“”‘’»«)\]]|$))){3,})"
        R"((?:\s+[.,!?;:…]+(?!\S)|[.,!?;:…])*)",
        Regex::Case::insensitive);
    return pattern;
}

const Regex& loopTailPattern() {
    static const Regex pattern(R"([.,!?;:…]+)");
    return pattern;
}

// A dot counts only between two letters or digits, as in "node.js" or "3.5"; the full stop after a
// sentence's last word does not.
const Regex& dottedWordPattern() {
    static const Regex pattern(R"([\p{L}\p{N}]\.[\p{L}\p{N}])");
    return pattern;
}

// --- UTF-16 characters ---

bool isSentenceEnd(char16_t unit) {
    // Marks in this set can outlive a removed hesitation, while those in isClauseMark give way to
    // them; removeHesitations depends on the two sets staying separate.
    return unit == u'.' || unit == u'!' || unit == u'?' || unit == u'…';
}
bool isClauseMark(char16_t unit) {
    return unit == u',' || unit == u';' || unit == u':';
}
bool isBlankOrTab(char16_t unit) {
    return unit == u' ' || unit == u'\t';
}
// A character is a line break when its first scalar is one; such a character is always one
// unit, or CR LF.
bool isLineBreakUnit(char16_t unit) {
    return (unit >= 0x0A && unit <= 0x0D) || unit == 0x85 || unit == 0x2028 || unit == 0x2029;
}
// Half of a surrogate pair is no scalar and cannot be looked up. Unicode has no white space
// outside the single-unit range, so answering false misses nothing.
bool isWhitespaceUnit(char16_t unit) {
    return !text::isSurrogate(unit) && text::isWhiteSpace(unit);
}

std::string utf8(std::u16string_view units) {
    return UTF16Text(std::u16string(units)).utf8();
}
std::u16string utf16(std::string_view text) {
    return UTF16Text(text).units();
}

// Clusters a scan can reach before a character's extent is decided; a longer cluster is cut.
constexpr std::size_t kClusterWindow = 64;

// True when the character at `pos` is that one unit alone (no mark or joiner extends it).
bool isSingleUnitCharacter(const std::u16string& s, std::size_t pos) {
    // The last unit has nothing after it that could extend it, so it counts as single; a surrogate
    // before the end does not. Elsewhere a window of eight units is enough to see whether the
    // first cluster ends after one unit.
    if (pos + 1 >= s.size() || text::isSurrogate(s[pos])) return pos + 1 == s.size();
    const std::string window = utf8(std::u16string_view(s).substr(pos, 8));
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(window);
    return bounds.size() > 1 && text::utf16Length(window.substr(0, bounds[1])) == 1;
}

// The first scalar of the last character of `s`.
std::optional<char32_t> lastCharacterStart(std::u16string_view s) {
    if (s.empty()) return std::nullopt;
    // Only the tail is converted and segmented, so the cost does not grow with the length of the
    // text before it.
    const std::size_t from = s.size() > kClusterWindow ? s.size() - kClusterWindow : 0;
    const std::string window = utf8(s.substr(from));
    const std::string last = text::graphemeSuffix(window, 1);
    const std::u32string scalars = text::toScalars(last);
    if (scalars.empty()) return std::nullopt;
    return scalars.front();
}

// Lower-case, for a character of one scalar its Lowercase property, otherwise equal to its own
// lower-cased form and changed by upper-casing; upper-case likewise. Not the platform's
// isLowercaseCharacter/isUppercaseCharacter: a single scalar is judged by its property alone,
// and longer characters by byte equality rather than composed equality.
bool isLowerByPropertyOrMapping(const std::string& character) {
    const std::u32string scalars = text::toScalars(character);
    if (scalars.size() == 1) return TextKit::isLower(scalars.front());
    return text::lowercased(character) == character && text::uppercased(character) != character;
}
bool isUpperByPropertyOrMapping(const std::string& character) {
    const std::u32string scalars = text::toScalars(character);
    if (scalars.size() == 1) return TextKit::isUpper(scalars.front());
    return text::uppercased(character) == character && text::lowercased(character) != character;
}

// --- Hesitations ---

// "ÄH" and "HM" written in capitals are words; "hm" right after a number is hectometres.
bool isRemovableHesitation(const UTF16Text& text, const Regex::Match& m) {
    // Group 1 begins where the sound ends, so the run holds letters alone: "ähm," gives "ähm".
    const std::size_t runEnd = m.group(1) ? m.group(1)->location : m.range.end();
    const std::string run = text.utf8(Range{m.range.location, runEnd - m.range.location});
    if (text::lowercased(run) == "hm") {
        // Blanks are skipped backwards to reach the character before the sound. In "5 hm" that is
        // the numeric "5", so the match is kept as text; in "ja hm" it is "a" and the capitals
        // test below decides. A longer "5 hmm" never gets here.
        std::u16string_view before(text.units().data(), m.range.location);
        while (!before.empty() && (before.back() == u'\t' || (!text::isSurrogate(before.back()) &&
                                                              text::isBlank(before.back())))) {
            before.remove_suffix(1);
        }
        const auto last = lastCharacterStart(before);
        if (last && text::hasNumericType(*last)) return false;
    }
    const std::vector<std::string> characters = text::graphemes(run);
    // Capitals only mean something over two or more characters: "Hm" is a sentence start and
    // removable, "HM" is not.
    if (characters.size() < 2) return true;
    return !std::all_of(characters.begin(), characters.end(), isUpperByPropertyOrMapping);
}

void trimTrailing(std::u16string& out, bool (*predicate)(char16_t)) {
    while (!out.empty() && predicate(out.back()))
        out.pop_back();
}

bool isClauseMarkOrBlank(char16_t unit) {
    return isClauseMark(unit) || isBlankOrTab(unit);
}

// Appends a stretch of the source; after a hesitation at a sentence start, the first word of
// the stretch gets its capital back.
void appendSegment(std::u16string_view segment, bool& capitalizeNext, std::u16string& out) {
    // The flag stays set over empty and blank-only stretches and waits for one with a visible
    // character.
    if (!capitalizeNext || segment.empty()) {
        out += segment;
        return;
    }
    const std::vector<std::string> characters = text::graphemes(utf8(segment));
    std::size_t first = 0;
    while (first < characters.size() && text::isWhitespaceCharacter(characters[first]))
        ++first;
    if (first == characters.size()) {
        out += segment;
        return;
    }
    // Spent on the first visible character, letter or not, so a stretch that opens with a quote or
    // digit does not pass the capital on to a later word.
    capitalizeNext = false;
    std::size_t wordEnd = first;
    while (wordEnd < characters.size() && text::isAlphabeticCharacter(characters[wordEnd]))
        ++wordEnd;
    // Only a word that is wholly lower case is raised: "wir" becomes "Wir", while "eBook" keeps
    // its spelling. If the stretch starts with a non-letter, the range is empty and counts as
    // lower case; upper-casing then leaves a digit or mark as it is.
    const bool allLower = std::all_of(characters.begin() + static_cast<std::ptrdiff_t>(first),
                                      characters.begin() + static_cast<std::ptrdiff_t>(wordEnd),
                                      isLowerByPropertyOrMapping);
    if (!allLower) {
        out += segment;
        return;
    }
    std::string rebuilt;
    for (std::size_t k = 0; k < characters.size(); ++k)
        rebuilt += k == first ? text::uppercased(characters[k]) : characters[k];
    out += utf16(rebuilt);
}

// --- Alias pass ---

std::string escapedKey(std::string_view key) {
    // A space in the key matches any run of blanks and tabs, so "react native" is also found with
    // two spaces between the words. Regex metacharacters are escaped, so a key such as "c++" is
    // taken literally.
    std::string out;
    for (char c : key) {
        if (c == ' ') {
            out += "[ \\t]+";
            continue;
        }
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Stripped from the two ends of a token only; a dot inside it stays and can still mark it as
// technical.
bool isTokenEdge(char16_t unit) {
    return std::u16string_view(u".,;:!?…()[]{}'„“”‚‘’»«\"").find(unit) != std::u16string_view::npos;
}

}  // namespace

// --- Pipeline ---

LocalPostprocess::Result LocalPostprocess::run(std::string_view text,
                                               const std::vector<std::string>& terms,
                                               const AliasMap& aliases,
                                               const std::vector<std::string>& screenTerms) {
    const auto [known, extra] = knownTerms(terms, screenTerms);
    // Aliases come first, so filler removal and loop detection already see the corrected words.
    const std::string aliased = applyAliases(text, aliases);
    auto [collapsed, loops] = collapseLoops(stripFillers(aliased));
    ContextDisambiguator::Result context = ContextDisambiguator::apply(collapsed, extra);
    TermSnapper::Result snap = TermSnapper::snap(context.text, known, extra);

    // Terms with a dot get a pass of their own on the snapped text, without aliases. What it
    // replaces is not added to the list of snapped terms.
    std::vector<std::string> dotted;
    std::copy_if(known.begin(), known.end(), std::back_inserter(dotted),
                 [](const std::string& term) { return term.find('.') != std::string::npos; });
    Result result{std::move(snap.text), std::move(context.changed), loops};
    if (!dotted.empty()) result.text = snapTerms(result.text, dotted, {});
    // The context pass's changes are already in the list; a term that both passes report is listed
    // once.
    for (std::string& term : snap.snapped) {
        if (std::find(result.snapped.begin(), result.snapped.end(), term) == result.snapped.end()) {
            result.snapped.push_back(std::move(term));
        }
    }
    return result;
}

std::string LocalPostprocess::process(std::string_view text, const std::vector<std::string>& terms,
                                      const AliasMap& aliases,
                                      const std::vector<std::string>& screenTerms) {
    return run(text, terms, aliases, screenTerms).text;
}

// Removal runs first because the other two steps tidy what it leaves behind. They also act on text
// in which no hesitation was found.
std::string LocalPostprocess::stripFillers(std::string_view text) {
    return dropLeadingPunctuation(tidySpaces(removeHesitations(text)));
}

// --- Known terms and the glossary file ---

std::pair<std::vector<std::string>, std::vector<std::string>> LocalPostprocess::knownTerms(
    const std::vector<std::string>& glossary, const std::vector<std::string>& screen) {
    // Screen terms are compared with the glossary ignoring case, but with each other exactly. With
    // "Kubernetes" in the glossary a screen "kubernetes" is dropped, while two screen spellings
    // that differ only in case can both get through.
    std::unordered_set<std::string> lowered;
    for (const std::string& term : glossary)
        lowered.insert(text::lowercased(term));
    std::unordered_set<std::string> seen;
    std::vector<std::string> extra;
    for (const std::string& term : screen) {
        if (extra.size() == kMaxScreenTerms) break;
        if (!seen.insert(term).second) continue;
        if (!LocalGlossaryStore::validTerm(term)) continue;
        if (lowered.count(text::lowercased(term)) != 0) continue;
        extra.push_back(term);
    }
    // The extra terms go out twice, at the end of the known list and on their own, because the
    // later passes take them as a separate argument.
    std::vector<std::string> known = glossary;
    known.insert(known.end(), extra.begin(), extra.end());
    return {std::move(known), std::move(extra)};
}

// A missing, unreadable or malformed file gives an empty glossary instead of an exception, so the
// caller cannot tell a failed read from a file with no entries. Empty entries and those of the
// wrong type are skipped one by one and the rest still load.
std::pair<std::vector<std::string>, LocalPostprocess::AliasMap> LocalPostprocess::loadGlossary(
    const std::filesystem::path& file) {
    std::optional<Json> parsed;
    try {
        parsed = json::parse(files::readRegularFile(file));
    } catch (const std::exception&) {
        return {};
    }
    if (!parsed || !parsed->is_object()) return {};
    std::vector<std::string> terms;
    if (const auto it = parsed->find("terms"); it != parsed->end() && it->is_array()) {
        for (const Json& element : *it) {
            if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
                terms.push_back(element.get<std::string>());
            }
        }
    }
    AliasMap aliases;
    if (const auto it = parsed->find("aliases"); it != parsed->end() && it->is_object()) {
        for (const auto& [heard, fixed] : it->items()) {
            if (!fixed.is_string() || heard.empty()) continue;
            const auto& value = fixed.get_ref<const std::string&>();
            if (!value.empty()) aliases.insert_or_assign(heard, value);
        }
    }
    return {std::move(terms), std::move(aliases)};
}

// --- Alias pass ---

std::string LocalPostprocess::normalizedKey(std::string_view text) {
    // Table keys and matched text must both go through this function; if they were normalized
    // differently, snapTerms would find a match and then miss it in the table.
    return LocalGlossaryStore::heardKey(text);
}

// Looks for an entry with the same terms, in the same order, and equal aliases, and builds one if
// there is none. Null means there is nothing to match with, because no key was usable or the regex
// could not be built; snapTerms then returns its input.
LocalPostprocess::PatternRef LocalPostprocess::PatternCache::pattern(
    const std::vector<std::string>& terms, const AliasMap& aliases) {
    // Held while building, so a set asked for by two threads at once is compiled once.
    std::lock_guard guard(lock_);
    for (const Entry& entry : entries_) {
        if (entry.terms == terms && LocalGlossaryData::aliasesEqual(entry.aliases, aliases)) {
            return entry.pattern;
        }
    }
    std::map<std::string, std::string> table;
    // Terms go in before aliases, so an alias takes over a key it shares with a term.
    for (const std::string& term : terms) {
        std::string key = normalizedKey(term);
        if (!key.empty()) table.insert_or_assign(std::move(key), term);
    }
    // Of two heard forms with one key, the later in the map's order wins.
    for (const auto& [heard, fixed] : aliases) {
        std::string key = normalizedKey(heard);
        if (!key.empty()) table.insert_or_assign(std::move(key), fixed);
    }
    if (table.empty()) return nullptr;

    // Longer keys first, so "react native" wins over "react".
    std::vector<std::pair<std::size_t, std::string>> keys;
    for (const auto& entry : table)
        keys.emplace_back(text::graphemeCount(entry.first), entry.first);
    // Keys of equal length are ordered by their bytes, which gives one table the same pattern
    // source each time.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::string alternation;
    for (const auto& [length, key] : keys) {
        if (!alternation.empty()) alternation += '|';
        alternation += escapedKey(key);
    }
    // No letter, combining mark, digit or underscore may touch the match, so "react" is not found
    // in "reactive". Slashes, dots and hyphens do not block it here; isTechnicalToken looks at the
    // surroundings later.
    const std::string source =
        R"((?<![\p{L}\p{M}\p{N}_])(?:)" + alternation + R"()(?![\p{L}\p{M}\p{N}_]))";
    // Counted before the build, so a failed attempt counts as well. A failure is not stored, and
    // the next call with that set tries again.
    ++compiled_;
    std::shared_ptr<const Pattern> built;
    try {
        built = std::make_shared<const Pattern>(source, std::move(table));
    } catch (const Regex::Failure&) {
        return nullptr;
    }
    // Entries leave in the order they came in; a hit does not renew an entry's place. A caller
    // still using an evicted pattern keeps it alive through its shared pointer.
    entries_.push_back({terms, aliases, built});
    if (entries_.size() > kCapacity) entries_.pop_front();
    return built;
}

std::size_t LocalPostprocess::PatternCache::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

// Counts builds over the cache's whole life. Eviction does not lower it, so it can be larger than
// size().
std::size_t LocalPostprocess::PatternCache::compiled() const {
    std::lock_guard guard(lock_);
    return compiled_;
}

// A function-local static is initialized once even when several threads arrive together; after
// that lock_ guards the contents.
LocalPostprocess::PatternCache& LocalPostprocess::PatternCache::shared() {
    static PatternCache cache;
    return cache;
}

LocalPostprocess::PatternRef LocalPostprocess::cachedPattern(const std::vector<std::string>& terms,
                                                             const AliasMap& aliases) {
    return PatternCache::shared().pattern(terms, aliases);
}

// Tells whether a match is only a piece of a path, address or dotted name that must not be
// rewritten. The range grows to the surrounding white space, loses edge punctuation and is then
// inspected: "react" in "src/react" covers units 4 to 9, grows to 0 to 9, and the slash makes it
// technical.
bool LocalPostprocess::isTechnicalToken(const UTF16Text& text, Range range) {
    const std::u16string& units = text.units();
    std::size_t lower = std::min(range.location, units.size());
    std::size_t upper = std::min(range.end(), units.size());
    while (lower > 0 && !isWhitespaceUnit(units[lower - 1]))
        --lower;
    while (upper < units.size() && !isWhitespaceUnit(units[upper]))
        ++upper;
    while (lower < upper && isTokenEdge(units[lower]))
        ++lower;
    while (upper > lower && isTokenEdge(units[upper - 1]))
        --upper;
    const UTF16Text token = text.substring(Range{lower, upper - lower});
    const std::string tokenText = token.utf8();
    // When the match is the whole token it may be replaced, even if it has a dot itself. This must
    // come before the tests below, or a dotted term could never be corrected.
    if (text::caseFolded(text.utf8(range)) == text::caseFolded(tokenText)) return false;
    if (tokenText.find_first_of("/@\\") != std::string::npos) return true;
    try {
        return dottedWordPattern().contains(token);
    } catch (const Regex::Failure&) {
        return true;  // a token that cannot be read is left as it is
    }
}

std::string LocalPostprocess::applyAliases(std::string_view text, const AliasMap& aliases) {
    return snapTerms(text, {}, aliases);
}

// Replaces each match with the spelling stored under its normalized key and copies the text
// between matches unchanged. When nothing is replaced, the input is returned as it came, without
// the trip through UTF-16.
std::string LocalPostprocess::snapTerms(std::string_view input,
                                        const std::vector<std::string>& terms,
                                        const AliasMap& aliases) {
    if (input.empty() || (terms.empty() && aliases.empty())) return std::string(input);
    const PatternRef pattern = cachedPattern(terms, aliases);
    if (!pattern) return std::string(input);
    const UTF16Text text(input);
    const std::u16string& units = text.units();
    std::u16string out;
    std::size_t cursor = 0;
    bool replaced = false;
    std::vector<Regex::Match> matches;
    try {
        matches = pattern->regex.matches(text);
    } catch (const Regex::Failure&) {
        return std::string(input);
    }
    for (const Regex::Match& m : matches) {
        const auto hit = pattern->table.find(normalizedKey(text.utf8(m.range)));
        // A skipped match leaves the cursor where it is, so its text is copied along with the next
        // stretch or the tail.
        if (hit == pattern->table.end() || isTechnicalToken(text, m.range)) continue;
        out.append(units, cursor, m.range.location - cursor);
        out += utf16(hit->second);
        cursor = m.range.end();
        replaced = true;
    }
    if (!replaced) return std::string(input);
    out.append(units, cursor, std::u16string::npos);
    return utf8(out);
}

// --- Fillers ---

std::string LocalPostprocess::removeHesitations(std::string_view input) {
    // Rebuilds the text from the stretches between removable sounds and repairs the punctuation
    // and spacing at each seam. Without a removable sound the input comes back untouched, outer
    // white space included; otherwise the result is trimmed.
    const UTF16Text text(input);
    std::vector<Regex::Match> removable;
    try {
        removable = hesitationPattern().matches(text);
    } catch (const Regex::Failure&) {
        return std::string(input);
    }
    std::erase_if(removable,
                  [&](const Regex::Match& m) { return !isRemovableHesitation(text, m); });
    if (removable.empty()) return std::string(input);

    const std::u16string& s = text.units();
    const std::size_t n = s.size();
    std::u16string out;
    std::size_t cursor = 0;
    bool capitalizeNext = false;
    for (const Regex::Match& m : removable) {
        if (cursor >= n) break;
        if (cursor < m.range.location) {
            appendSegment(std::u16string_view(s).substr(cursor, m.range.location - cursor),
                          capitalizeNext, out);
        }
        cursor = std::max(cursor, m.range.end());
        const std::u16string punctuation =
            m.group(1) ? text.substring(*m.group(1)).units() : std::u16string();
        // Judged on what has been written so far, so a sound that follows an already removed one
        // at the start still counts as being at the start.
        trimTrailing(out, isBlankOrTab);
        const bool atStart =
            out.empty() || isSentenceEnd(out.back()) || isLineBreakUnit(out.back());
        // "Äh, wir gehen" becomes "Wir gehen": the capital moves on to the next word.
        const std::u16string firstUnit(1, s[m.range.location]);
        if (atStart && utf16(text::lowercased(utf8(firstUnit))) != firstUnit) {
            capitalizeNext = true;
        }
        std::u16string kept;
        for (char16_t unit : punctuation) {
            if (isSentenceEnd(unit)) kept += unit;
        }
        // Within a sentence the end mark behind the sound survives and displaces a clause mark
        // before it: "gut, äh." becomes "gut." At a sentence start it is dropped, so "Äh. Ja"
        // becomes "Ja".
        if (!atStart && !kept.empty()) {
            trimTrailing(out, isClauseMarkOrBlank);
            if (out.empty() || !isSentenceEnd(out.back())) out += kept;
        }
        std::size_t pos = cursor;
        while (pos < n && (isBlankOrTab(s[pos]) || (atStart && (s[pos] == u',' || s[pos] == u';'))))
            ++pos;
        // Nothing but skippable characters is left, so a comma that led into the sound is dropped
        // too. Setting the cursor to the end keeps the final append from running.
        if (pos == n) {
            trimTrailing(out, isClauseMarkOrBlank);
            cursor = n;
            break;
        }
        const char16_t next = s[pos];
        // A mark carrying a combining character is treated as ordinary text and gets a space
        // before it.
        const bool isMark =
            (isSentenceEnd(next) || isClauseMark(next)) && isSingleUnitCharacter(s, pos);
        if (!isMark) {
            const bool opener = !out.empty() && std::u16string_view(u"([{„\"").find(out.back()) !=
                                                    std::u16string_view::npos;
            // One space rejoins the two sides, as in "das ist, äh, gut" becoming "das ist, gut".
            // None is added at the very start, beside a line break or after an opener: "(äh ja)"
            // becomes "(ja)".
            if (!out.empty() && !isLineBreakUnit(out.back()) && !opener && !isLineBreakUnit(next)) {
                out += u' ';
            }
        } else {
            // The mark that follows replaces a clause mark before the sound, so "ja, äh , !" ends
            // as "ja!".
            trimTrailing(out, isClauseMark);
        }
        cursor = pos;
    }
    if (cursor < n) {
        appendSegment(std::u16string_view(s).substr(cursor), capitalizeNext, out);
    }
    return std::string(text::trimWhitespace(utf8(out)));
}

// Reduces runs of blanks to one space and removes blanks before a mark. A single tab stays a tab.
std::string LocalPostprocess::tidySpaces(std::string_view text) {
    auto isBlank = [](char32_t c) { return c == U' ' || c == U'\t'; };
    auto isMark = [](char32_t c) { return c == U',' || c == U'.' || c == U'!' || c == U'?'; };
    bool needed = false;
    // Scanning bytes is enough here, because ASCII values never occur inside a multi-byte UTF-8
    // sequence. Text with nothing to tidy skips the conversion to scalars.
    for (std::size_t i = 0; i + 1 < text.size() && !needed; ++i) {
        needed = isBlank(static_cast<unsigned char>(text[i])) &&
                 (isBlank(static_cast<unsigned char>(text[i + 1])) ||
                  isMark(static_cast<unsigned char>(text[i + 1])));
    }
    if (!needed) return std::string(text);

    const std::u32string s = text::toScalars(text);
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (!isBlank(s[i])) {
            out.push_back(s[i++]);
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && isBlank(s[j]))
            ++j;
        // The mark must itself be followed by the end, white space or another mark. "Hallo , Welt"
        // closes up to "Hallo, Welt", while the blank in "um .5" stays because the dot belongs to
        // the number.
        const bool beforeMark = j < s.size() && isMark(s[j]) &&
                                (j + 1 == s.size() || TextKit::isSpace(s[j + 1]) ||
                                 isMark(s[j + 1]) || s[j + 1] == U'…');
        if (!(beforeMark && !out.empty())) {
            if (j - i == 1) {
                out.push_back(s[i]);
            } else {
                out.push_back(U' ');
            }
        }
        i = j;
    }
    return text::fromScalars(out);
}

// Drops a leading run of dots and commas only when a blank follows, and the blanks with it: "...
// ja" becomes "ja". Text such as ".5", or text made of marks alone, is returned unchanged.
std::string LocalPostprocess::dropLeadingPunctuation(std::string_view text) {
    std::size_t marks = 0;
    while (marks < text.size() && (text[marks] == '.' || text[marks] == ','))
        ++marks;
    if (marks == 0 || marks == text.size() || (text[marks] != ' ' && text[marks] != '\t')) {
        return std::string(text);
    }
    std::size_t rest = marks;
    while (rest < text.size() && (text[rest] == ' ' || text[rest] == '\t'))
        ++rest;
    return std::string(text.substr(rest));
}

// --- Loops ---

std::pair<std::string, std::int64_t> LocalPostprocess::collapseLoops(std::string_view input) {
    // Returns the text and the number of loops collapsed. If matching fails, the input comes back
    // with a count of 0, even if some loops had already been handled.
    if (input.empty()) return {std::string(input), 0};
    const UTF16Text text(input);
    const std::u16string& units = text.units();
    std::u16string out;
    std::size_t cursor = 0;
    std::int64_t loops = 0;
    try {
        for (const Regex::Match& m : loopPattern().matches(text)) {
            const std::string word = m.group(1) ? text.utf8(*m.group(1)) : std::string();
            // A rejected word leaves the cursor in place, so its repeats are copied unchanged
            // later.
            if (!LoopWord::isCollapsible(word)) continue;
            ++loops;
            out.append(units, cursor, m.range.location - cursor);
            // The first occurrence gives the spelling and the last run of marks in the match gives
            // the punctuation: "Ja, ja, ja, ja." becomes "Ja."
            out += utf16(word);
            const UTF16Text whole = text.substring(m.range);
            const std::vector<Regex::Match> tails = loopTailPattern().matches(whole);
            if (!tails.empty()) out += whole.substring(tails.back().range).units();
            cursor = m.range.end();
        }
    } catch (const Regex::Failure&) {
        return {std::string(input), 0};
    }
    if (loops == 0) return {std::string(input), 0};
    out.append(units, cursor, std::u16string::npos);
    return {utf8(out), loops};
}

}  // namespace varn
