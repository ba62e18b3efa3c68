// Cutting a text into sentence pieces and size-balanced groups, and the dropped-sentence test.
// Every position here counts in characters (grapheme clusters), so a CR LF is one character.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "CommonSubsequence.h"
#include "varn/dictation/ChunkedPolish.h"
#include "varn/dictation/ContentGuard.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr std::string_view kMissingSentence = "satz fehlt";

// The characters of a text with their byte bounds and white-space flags, computed once.
class Chars {
public:
    // Keeps only a view of the text, so the string passed in must outlive this object and every
    // slice taken from it.
    explicit Chars(std::string_view text) : text_(text), bounds_(text::graphemeBoundaries(text)) {
        // size() is the number of bounds minus one. Without this entry an empty list would make
        // that subtraction wrap to a huge count.
        if (bounds_.empty()) bounds_.push_back(0);
        white_.reserve(size());
        for (std::size_t i = 0; i < size(); ++i) {
            white_.push_back(text::isWhitespaceCharacter(at(i)) ? 1 : 0);
        }
    }

    std::size_t size() const { return bounds_.size() - 1; }
    std::string_view at(std::size_t i) const {
        return text_.substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
    }
    bool white(std::size_t i) const { return white_[i] != 0; }
    // The text from character `from` up to character `to`.
    std::string_view slice(std::size_t from, std::size_t to) const {
        return text_.substr(bounds_[from], bounds_[to] - bounds_[from]);
    }
    // The first character from `i` on that is not white space (size() when there is none).
    std::size_t skipWhite(std::size_t i, std::size_t end) const {
        while (i < end && white(i))
            ++i;
        return i;
    }
    // Blank-separated words of the characters [from, to).
    std::size_t words(std::size_t from, std::size_t to) const {
        // Counts word ends: a character that is not white and has white space or the range end
        // after it. In "ab cd" these are b and d, so the result is 2. A range that stops inside a
        // word counts the part before the stop as a word.
        std::size_t count = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (!white(i) && (i + 1 == to || white(i + 1))) ++count;
        }
        return count;
    }

private:
    std::string_view text_;
    std::vector<std::size_t> bounds_;
    std::vector<unsigned char> white_;
};

// A piece as character positions: its text is [start, end), its separator [end, separatorEnd).
struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t separatorEnd = 0;
};

bool isTerminator(std::string_view c) {
    return c == "." || c == "!" || c == "?" || c == "\u2026";
}

bool isClosingMark(std::string_view c) {
    // The left-pointing guillemet and U+201C are included because German quotations close with
    // them; elsewhere they open one.
    static constexpr std::array<std::string_view, 8> marks{"\"",     "\u201C", "\u201D", "\u00BB",
                                                           "\u00AB", "'",      ")",      "]"};
    return std::find(marks.begin(), marks.end(), c) != marks.end();
}

bool isLineBreak(std::string_view c) {
    // Looks at the first scalar only, so a CR LF, being one character, is judged by its CR.
    return text::isNewline(text::firstScalar(c));
}

bool isAbbreviation(std::string_view word) {
    // Entries are lower case and lack the final dot, because endsSentence looks up the lower-cased
    // word before the terminator: "z.B." arrives here as "z.b".
    static const std::unordered_set<std::string_view> abbreviations{
        "z", "b", "bzw", "usw", "etc", "evtl", "ggf", "inkl", "ca",  "vgl", "nr", "dr",
        "u", "a", "d",   "h",   "o",   "s",    "zb",  "z.b",  "u.a", "d.h", "o.ä"};
    return abbreviations.contains(word);
}

// Whether a terminator at `at` (followed by more terminators and closing marks up to `after`)
// ends the sentence that started at `start`.
bool endsSentence(const Chars& chars, std::size_t start, std::size_t at, std::size_t after) {
    // At the end of the text any terminator closes the sentence, even after an abbreviation or a
    // number.
    if (after == chars.size()) return true;
    if (!chars.white(after)) return false;  // «3.5», «z.B.x», «Hallo.Welt»

    // The word before the terminator reaches back to the last white space, but not past the
    // sentence start. It keeps inner dots, which the tests below rely on.
    std::size_t wordStart = at;
    while (wordStart > start && !chars.white(wordStart - 1))
        --wordStart;
    const std::size_t length = at - wordStart;
    // An empty word, as with a terminator standing alone between blanks, is not a number.
    bool isNumber = length > 0;
    for (std::size_t i = wordStart; i < at && isNumber; ++i) {
        isNumber = text::isNumberCharacter(chars.at(i));
    }
    const std::string_view terminator = chars.at(at);
    // The marks other than a dot end the sentence whatever follows, unless the word is a number:
    // "um 3? Ja" is not cut at the question mark.
    if (terminator != ".") return !isNumber;

    const std::string word = text::lowercased(chars.slice(wordStart, at));
    // A word of four or more characters without a dot ends the sentence even if a lower-case word
    // follows, as in "Haus. dann". Shorter words, and words with inner dots, need the upper-case
    // test below: "so. Dann" is cut, "so. dann" is not.
    if (length >= 4 && word.find('.') == std::string::npos && !isNumber && !isAbbreviation(word)) {
        return true;
    }
    if (isNumber) return false;  // «am 3. Mai»
    // Only white space may be left, and then next is size(). Answering false there loses nothing,
    // since sentenceSpans closes the remainder with the same bounds.
    const std::size_t next = chars.skipWhite(after, chars.size());
    if (next == chars.size() || text::isUppercaseCharacter(chars.at(next))) {
        return !isAbbreviation(word) && length >= 2;  // «K. Müller»
    }
    return false;
}

// The sentence pieces of a text, in order, covering it without gap.
std::vector<Span> sentenceSpans(const Chars& chars) {
    const std::size_t n = chars.size();
    std::vector<Span> spans;
    std::size_t i = 0;
    // Leading white space becomes the separator of a piece with empty text. A text of white space
    // alone therefore gives one such piece, and an empty text gives none.
    if (n > 0 && chars.white(0)) {
        i = chars.skipWhite(0, n);
        spans.push_back({0, 0, i});
    }
    // Each round starts on a character that is not white, because the separator before it was
    // skipped in full. That is why i moves on with every piece.
    while (i < n) {
        const std::size_t start = i;
        std::size_t k = i;
        bool ended = false;
        while (k < n && !ended) {
            const std::string_view c = chars.at(k);
            // A line break ends the piece without any terminator. Blanks before it and all white
            // space after it go to the separator: "Hallo \n\nWelt" gives text [0, 5) and separator
            // [5, 8).
            if (isLineBreak(c)) {
                std::size_t end = k;
                while (end > start && chars.white(end - 1))
                    --end;
                i = chars.skipWhite(k, n);
                spans.push_back({start, end, i});
                ended = true;
            } else if (isTerminator(c)) {
                // Further terminators and closing marks stay with the sentence, so in «"Ja!" Dann»
                // the quote after the exclamation mark belongs to the first piece.
                std::size_t after = k + 1;
                while (after < n &&
                       (isTerminator(chars.at(after)) || isClosingMark(chars.at(after)))) {
                    ++after;
                }
                if (endsSentence(chars, start, k, after)) {
                    i = chars.skipWhite(after, n);
                    spans.push_back({start, after, i});
                    ended = true;
                } else {
                    // Moves on by one character, not to `after`, so the next mark of the same run
                    // is tested with the earlier ones as part of its word. In "am 3.. Mai" the
                    // first dot follows a number and is refused, while the second follows "3." and
                    // ends the sentence.
                    ++k;
                }
            } else {
                ++k;
            }
        }
        if (!ended) {
            std::size_t end = n;
            while (end > start && chars.white(end - 1))
                --end;
            spans.push_back({start, end, n});
            i = n;
        }
    }
    return spans;
}

// A sentence or a part of one, the smallest thing split() moves between groups. Its word count is
// stored so that grouping need not scan the text again.
struct Unit {
    Span span;
    std::size_t words = 0;
};

// Cuts a sentence of more than `limit` words at the word limit, or at an earlier comma when
// few words would follow it.
void cutLongSentence(const Chars& chars, const Span& sentence, std::size_t limit,
                     std::vector<Unit>& units) {
    std::size_t partStart = sentence.start;
    // Words finished since partStart. It goes up on the first white character after a word, so a
    // last word that touches the sentence end is not counted here but by the final push.
    std::size_t count = 0;
    struct CommaCut {
        std::size_t at;
        std::size_t count;
    };
    std::optional<CommaCut> comma;
    // Closes the part at `at`, gives it the blanks that follow as separator, and returns where the
    // scan resumes. The remembered comma is dropped because it lies in the closed part.
    const auto cutAt = [&](std::size_t at) {
        const std::size_t next = chars.skipWhite(at, sentence.end);
        units.push_back({{partStart, at, next}, chars.words(partStart, at)});
        partStart = next;
        count = 0;
        comma.reset();
        return next;
    };
    std::size_t j = partStart;
    while (j < sentence.end) {
        if (chars.white(j) && j > partStart && !chars.white(j - 1)) {
            ++count;
            const std::string_view last = chars.at(j - 1);
            if (last == "," || last == ";") {
                if (count >= limit) {
                    j = cutAt(j);
                    continue;
                }
                // Below the limit a comma or semicolon is only remembered, and a later one
                // replaces it, so the cut falls at the last one before the limit.
                comma = CommaCut{j, count};
            } else if (count >= limit) {
                // With a limit of 30, a comma after word 22 leaves 8 words behind it, no more than
                // 30 / 3, so the cut goes back to the comma and the scan walks those 8 words again
                // for the next part. A comma after word 15 leaves 15, so the cut stays at word 30.
                j = cutAt(!comma || count - comma->count > limit / 3 ? j : comma->at);
                continue;
            }
        }
        ++j;
    }
    // The last part takes over the sentence's own separator, which split() later checks for a
    // paragraph break.
    if (partStart < sentence.end) {
        units.push_back({{partStart, sentence.end, sentence.separatorEnd},
                         chars.words(partStart, sentence.end)});
    } else if (!units.empty()) {
        units.back().span.separatorEnd = sentence.separatorEnd;
    }
}

// A separator with a blank line: two single line feeds (a CR LF is one other character).
bool isParagraphBreak(const Chars& chars, const Span& span) {
    std::size_t feeds = 0;
    for (std::size_t i = span.end; i < span.separatorEnd; ++i) {
        // The feeds need not touch: blanks between them are passed over, so "\n  \n" counts as a
        // break too.
        if (chars.at(i) == "\n" && ++feeds >= 2) return true;
    }
    return false;
}

// The content words of a text: lower-cased runs of letters and digits of at least four
// characters that are not fillers.
std::vector<std::string> contentWords(std::string_view text) {
    // The whole text is lowered first so that words compare equal across texts and match the
    // lower-case filler list. Chars only views this string, so it must live until the loop is
    // done.
    const std::string lower = text::lowercased(text);
    const Chars chars(lower);
    const auto& fillers = ContentGuard::lengthFillers();
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < chars.size()) {
        const auto inWord = [&](std::size_t at) {
            const std::string_view c = chars.at(at);
            return text::isAlphabeticCharacter(c) || text::isNumberCharacter(c);
        };
        if (!inWord(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && inWord(end))
            ++end;
        // Length is measured in characters, not bytes. "Ähm, genau das Treffen" yields only
        // "treffen": two words are too short and "genau" is a filler.
        if (end - i >= ChunkedPolish::kContentWordLength) {
            std::string word(chars.slice(i, end));
            if (!fillers.contains(word)) words.push_back(std::move(word));
        }
        i = end;
    }
    return words;
}

}  // namespace

std::size_t ChunkedPolish::Piece::words() const {
    const Chars chars(text);
    return chars.words(0, chars.size());
}

std::vector<ChunkedPolish::Piece> ChunkedPolish::split(std::string_view text,
                                                       std::int64_t maxWords) {
    // The floor is applied before the cast, since a negative maxWords cast directly would wrap to
    // a huge limit.
    const auto limit = static_cast<std::size_t>(std::max(maxWords, kSmallestPieceWords));
    const Chars chars(text);
    const std::size_t n = chars.size();
    const std::vector<Span> spans = sentenceSpans(chars);

    std::vector<Unit> units;
    std::size_t total = 0;
    for (const Span& span : spans) {
        const std::size_t words = chars.words(span.start, span.end);
        total += words;
        // From here on no unit holds more than `limit` words, which lets the grouping below keep
        // every piece within the limit.
        if (words > limit) {
            cutLongSentence(chars, span, limit, units);
        } else {
            units.push_back({span, words});
        }
    }

    // A text that fits is returned as a single piece, leading white space included in its text. An
    // empty text also gives one piece, with both strings empty, so the result is never an empty
    // list.
    if (total <= limit) {
        std::size_t end = n;
        while (end > 0 && chars.white(end - 1))
            --end;
        return {Piece{std::string(chars.slice(0, end)), std::string(chars.slice(end, n))}};
    }

    std::vector<Piece> pieces;
    // Rounded up: 250 words at a limit of 100 give (250 + 99) / 100 = 3 parts, so the first group
    // aims at about 83 words rather than 100, which avoids a short last piece.
    std::size_t parts = (total + limit - 1) / limit;
    std::size_t remaining = total;
    std::optional<std::size_t> groupStart;
    Span last;
    std::size_t groupWords = 0;
    // Needs an open group. Separators between its units stay inside the piece text, and only the
    // last one becomes the piece's separator.
    const auto close = [&] {
        pieces.push_back({std::string(chars.slice(*groupStart, last.end)),
                          std::string(chars.slice(last.end, last.separatorEnd))});
        remaining -= groupWords;
        // Commas and paragraphs can lead to more groups than planned. Staying at one or more keeps
        // the target division valid.
        parts = std::max<std::size_t>(parts - 1, 1);
        groupWords = 0;
        groupStart.reset();
    };
    for (const Unit& unit : units) {
        // The average still to be reached, so one uneven group is spread over the rest: after a
        // first group of 80 of 250 words, the target becomes 170 / 2 = 85.
        const double target = static_cast<double>(remaining) / static_cast<double>(parts);
        // A group without words, which only leading white space produces, is not closed here but
        // joined to the first sentence.
        if (groupWords >= 1) {
            const auto words = static_cast<double>(groupWords);
            const auto grown = static_cast<double>(groupWords + unit.words);
            // Closes before the unit if it would break the limit or move the group no nearer to
            // the target. At a target of 83.3, a group of 80 closes before a unit of 15, while a
            // group of 70 takes a unit of 20.
            if (groupWords + unit.words > limit ||
                std::abs(words - target) <= std::abs(grown - target)) {
                close();
            }
        }
        if (!groupStart) groupStart = unit.span.start;
        last = unit.span;
        groupWords += unit.words;
        // A group that is already large enough ends at a paragraph break, even if the next unit
        // would still fit.
        if (isParagraphBreak(chars, unit.span) &&
            static_cast<double>(groupWords) >= kParagraphCloseShare * target) {
            close();
        }
    }
    // After a close at the last unit's paragraph break no group is open, and nothing is added
    // twice.
    if (groupStart) close();
    return pieces;
}

// Uses the same sentence cut as split(), but with no word limit and no grouping. An empty text
// gives an empty list here.
std::vector<ChunkedPolish::Piece> ChunkedPolish::sentences(std::string_view text) {
    const Chars chars(text);
    std::vector<Piece> pieces;
    for (const Span& span : sentenceSpans(chars)) {
        pieces.push_back({std::string(chars.slice(span.start, span.end)),
                          std::string(chars.slice(span.end, span.separatorEnd))});
    }
    return pieces;
}

// Undoes split() and sentences(): each separator runs up to where the next piece starts. If only
// the piece texts were changed, the original spacing between them is kept.
std::string ChunkedPolish::join(const std::vector<Piece>& pieces) {
    std::string out;
    for (const Piece& piece : pieces) {
        out += piece.text;
        out += piece.separator;
    }
    return out;
}

std::optional<std::string> ChunkedPolish::missingSentence(std::string_view raw,
                                                          std::string_view polished) {
    std::string kept;
    try {
        // Wording the speaker took back need not survive. When a correction marker is present this
        // text is rebuilt with single blanks, so its line breaks no longer separate sentences.
        kept = ContentGuard::protectedText(raw);
    } catch (const Regex::Failure&) {
        return std::string(kMissingSentence);
    }
    const Chars chars(kept);

    std::unordered_map<std::string, std::uint32_t> ids;
    // Numbers the words 0, 1, 2 in order of first appearance. A word seen before keeps its number,
    // because try_emplace leaves an existing entry alone.
    const auto idOf = [&](std::string&& word) {
        return ids.try_emplace(std::move(word), static_cast<std::uint32_t>(ids.size()))
            .first->second;
    };
    std::vector<std::uint32_t> rawWords;
    std::vector<std::size_t> sentenceEnds;  // one past each sentence's last word in rawWords
    for (const Span& span : sentenceSpans(chars)) {
        for (std::string& word : contentWords(chars.slice(span.start, span.end))) {
            rawWords.push_back(idOf(std::move(word)));
        }
        // Pushed even for a sentence without content words, whose range is then empty and passes
        // the test below.
        sentenceEnds.push_back(rawWords.size());
    }
    std::vector<std::uint32_t> polishedWords;
    for (std::string& word : contentWords(polished)) {
        // A word the input never had cannot keep a sentence.
        const auto found = ids.find(word);
        polishedWords.push_back(found != ids.end() ? found->second
                                                   : static_cast<std::uint32_t>(-1));
    }

    // Matching runs over the whole texts and respects order, and one polished word can cover only
    // one raw word. A word spoken in two sentences must therefore appear twice to count for both.
    const std::vector<bool> marked = CommonSubsequence::mark(rawWords, polishedWords);
    std::size_t from = 0;
    std::vector<std::uint32_t> distinct;
    std::vector<std::uint32_t> found;
    for (const std::size_t to : sentenceEnds) {
        distinct.assign(rawWords.begin() + static_cast<std::ptrdiff_t>(from),
                        rawWords.begin() + static_cast<std::ptrdiff_t>(to));
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        // Sentences with one or two distinct content words are not judged: there a single reworded
        // word would already cost half the coverage or more.
        if (distinct.size() > 2) {
            found.clear();
            for (std::size_t i = from; i < to; ++i) {
                if (marked[i]) found.push_back(rawWords[i]);
            }
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            // Both counts are of distinct words, so repetition adds no weight. Two of five words
            // kept give 0.4, and a coverage equal to the minimum still passes.
            if (static_cast<double>(found.size()) / static_cast<double>(distinct.size()) <
                minSentenceCoverage) {
                return std::string(kMissingSentence);
            }
        }
        // Must run for skipped sentences as well, or their words would be counted in the next one.
        from = to;
    }
    return std::nullopt;
}

}  // namespace varn
