/*
 * Stretches the vowel of certain words that were held long in the recording, and may close the
 * text with an exclamation mark. apply drives it: words joins the recogniser's pieces into timed
 * words, levels gives the loudness per frame, and vowelSpan measures the held sound of each
 * candidate. occurrences then finds the same words in the text, and they are changed only if the
 * counts agree. Edits are collected as offsets into the unedited text and carried out from the
 * back. Unusable input or a failing pattern search returns the text as it came.
 */
#include "varn/dictation/ExpressiveVoice.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>

#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr double kSampleRate = 16000;
// Tied to its neighbours: 320 samples at 16000 per second are 0.02 s, so the sample rate, kFrame
// and kFrameSeconds can only change together.
constexpr std::size_t kFrame = 320;  // samples per level frame
constexpr double kFrameSeconds = 0.02;
// The largest magnitude of a 16-bit sample, which scales levels to the range 0 to 1.
constexpr double kFullScale = 32768;

// Level statistics.
constexpr float kMinThreshold = 0.008f;
constexpr float kP95Share = 0.25f;
constexpr float kP20Factor = 2.5f;

// The held sound must begin within the first ten frames of the window and ends after four
// quiet frames.
constexpr std::int64_t kMaxOnsetFrames = 9;
constexpr std::int64_t kMaxQuietFrames = 4;

// Held time: up to 0.15 s more than measured, within the word; 3 s and more is the maximum.
constexpr double kHoldAllowance = 0.15;
constexpr double kMaxHold = 3;
constexpr std::int64_t kMaxExtra = 8;
// Stands in for the start of the next word, which the last word does not have.
constexpr double kLastWordWindow = 3;

// Shouting: held long, or held a little and louder than the usual loud frame.
constexpr double kShoutHold = 0.65;
constexpr double kShoutHoldWithPeak = 0.45;
constexpr float kShoutPeakFactor = 1.45f;

constexpr std::string_view kOn = "on";
constexpr std::string_view kCome = "come";
constexpr std::string_view kWordMarker = "\u2581";  // ▁, the recogniser's word-start mark

// The key must not touch a letter, mark, digit or one of these signs on its left, so «#go» and
// «/go» are not stretched.
constexpr std::string_view kLeftBoundary = R"((?<![\p{L}\p{M}\p{N}_'’@#/\\.\-]))";
// Replaces the usual left boundary for «on», which counts only after «come» and one or two blanks.
// The inner lookbehind refuses «welcome on».
constexpr std::string_view kLeftBoundaryOn = R"((?<=(?<![\p{L}\p{N}])come {1,2}))";
// A dot or hyphen blocks only when a letter or digit follows: «go.» matches, «go.mod» does not.
constexpr std::string_view kRightBoundary = R"((?![\p{L}\p{M}\p{N}_'’@/\\]|[.\-][\p{L}\p{N}]))";

const Regex& sentenceEnd() {
    // An end mark counts only before white space or at the end, so the dot in «3.5» ends nothing;
    // a line break counts by itself.
    static const Regex pattern(R"([.!?…](\s|$)|\n)");
    return pattern;
}

bool isLetterOrDigit(char32_t c) {
    return text::isLetter(c) || text::isNumber(c);
}

bool hasLetterOrDigit(std::string_view piece) {
    const std::u32string scalars = text::toScalars(piece);
    return std::any_of(scalars.begin(), scalars.end(), isLetterOrDigit);
}

std::string trimmedWordKey(std::string_view word) {
    std::u32string scalars = text::toScalars(word);
    const auto first = std::find_if(scalars.begin(), scalars.end(), text::isAlphanumeric);
    // base() of the reverse iterator is one past the last letter or digit. With none in the word,
    // `first` is the end and `last` the beginning, which the next line turns into an empty key.
    const auto last = std::find_if(scalars.rbegin(), scalars.rend(), text::isAlphanumeric).base();
    if (first >= last) return {};
    return text::lowercased(
        text::fromScalars(std::u32string_view(&*first, static_cast<std::size_t>(last - first))));
}

// Literal text inside a pattern: ASCII punctuation escaped, everything else as it is.
std::string escaped(std::string_view key) {
    std::string out;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters and digits stay bare because a backslash could give them a meaning of their own.
        // Bytes from 0x80 up stay bare because a backslash would split a UTF-8 character.
        if (byte < 0x80 && !std::isalnum(byte)) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The boundaries are lookarounds and take up no text, so a match covers exactly the key. A key
// that does not compile yields null, which occurrences treats as no occurrence.
std::unique_ptr<Regex> compileOccurrencePattern(std::string_view key) {
    std::string pattern(key == kOn ? kLeftBoundaryOn : kLeftBoundary);
    pattern += escaped(key);
    pattern += kRightBoundary;
    try {
        return std::make_unique<Regex>(pattern, Regex::Case::insensitive);
    } catch (const Regex::Failure&) {
        return nullptr;
    }
}

// The patterns of the table's keys, compiled once.
const std::map<std::string, std::unique_ptr<Regex>, std::less<>>& tablePatterns() {
    // Built on first use and constant afterwards. The transparent comparator lets occurrences look
    // up a string_view without making a string.
    static const auto patterns = [] {
        std::map<std::string, std::unique_ptr<Regex>, std::less<>> built;
        for (const auto& [key, vowel] : ExpressiveVoice::stretchVowel())
            built.emplace(key, compileOccurrencePattern(key));
        return built;
    }();
    return patterns;
}

// Frame index of a time: t / 0.02 cut toward zero, the time first held within the frames
// (finite times only), so the conversion is always defined.
std::int64_t frameIndex(double seconds, std::size_t frames) {
    // The clamp comes before the cast, since casting a double outside the integer's range is
    // undefined. A time of 0.51 s gives 25.5 and is cut to frame 25.
    const double position =
        std::clamp(seconds / kFrameSeconds, -1.0, static_cast<double>(frames) + 1);
    return static_cast<std::int64_t>(position);
}

// The last scalar's start, in UTF-16 units (the text's length when it is empty).
std::size_t lastScalarStart(const UTF16Text& text) {
    const auto last = text.scalarBefore(text.length());
    if (!last) return text.length();
    // Scalars above 0xFFFF take a surrogate pair, that is two units.
    return text.length() - (*last > 0xFFFF ? 2 : 1);
}

bool allFinite(const std::vector<ExpressiveVoice::Token>& tokens) {
    return std::all_of(tokens.begin(), tokens.end(), [](const ExpressiveVoice::Token& token) {
        return std::isfinite(token.start) && std::isfinite(token.end);
    });
}

// `word` is the index in the list of spoken words. `extra` may be 0: such an entry is still
// needed, because the number of entries is compared with the occurrences in the text.
struct Entry {
    std::int64_t extra;
    std::size_t word;
};

struct Edit {
    // Refers to the unedited text, so it holds only as long as no edit before it has been carried
    // out.
    UTF16Text::Range range;
    std::string replacement;
};

}  // namespace

const std::unordered_map<std::string, std::string>& ExpressiveVoice::stretchVowel() {
    // Keys are lower case, like the output of trimmedWordKey. The vowel must occur in its key, and
    // its first occurrence is the one repeated, so «bitte» grows at the «i».
    static const std::unordered_map<std::string, std::string> table = {
        {"go", "o"},    {"geil", "e"},   {"alter", "a"}, {"ja", "a"},   {"nice", "i"},
        {"bitte", "i"}, {"nein", "e"},   {"boah", "o"},  {"so", "o"},   {"nee", "e"},
        {"wow", "o"},   {"lol", "o"},    {"ne", "e"},    {"mega", "e"}, {"yes", "e"},
        {"bro", "o"},   {"krass", "a"},  {"yeah", "e"},  {"hey", "e"},  {"ey", "e"},
        {"no", "o"},    {"please", "e"}, {"on", "o"},
    };
    return table;
}

std::int64_t ExpressiveVoice::extraVowels(double duration) {
    // Written as a negation so that NaN also gives 0. The lower bound of each step belongs to it:
    // 0.55 gives 2 and 0.85 gives 4.
    if (!(duration >= 0.55)) return 0;
    if (duration < 0.85) return 2;
    if (duration < 1.3) return 4;
    if (duration < 1.8) return 6;
    return kMaxExtra;
}

Mode ExpressiveVoice::mode(Mode mode, std::optional<std::string_view> bundleID) {
    // Only code mode is ever replaced; other modes, or a missing identifier, pass through.
    if (mode != Mode::code || !bundleID) return mode;
    const std::string lowered = text::lowercased(*bundleID);
    if (lowered.find("t3code") != std::string::npos ||
        lowered.find("t3-code") != std::string::npos) {
        return Mode::chat;
    }
    return mode;
}

std::vector<ExpressiveVoice::Word> ExpressiveVoice::words(const std::vector<std::string>& pieces,
                                                          const std::vector<Token>& tokens) {
    struct Building {
        std::string text;
        double start;
        double end;
    };
    std::vector<Building> building;
    // Piece i belongs to token i; surplus entries on either side are ignored.
    const std::size_t count = std::min(pieces.size(), tokens.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& piece = pieces[i];
        const Token& token = tokens[i];
        const bool marked = piece.starts_with(' ') || piece.starts_with(kWordMarker);
        if (building.empty() || marked) {
            // Removes the word-start mark, one byte for a blank or the full UTF-8 length of the
            // marker. A first piece without a mark opens a word too and loses nothing.
            const std::size_t skip = !marked ? 0 : piece.starts_with(' ') ? 1 : kWordMarker.size();
            building.push_back(Building{piece.substr(skip), token.start, token.end});
        } else {
            building.back().text += piece;
            // Punctuation alone does not lengthen a word.
            if (hasLetterOrDigit(piece)) building.back().end = token.end;
        }
    }
    std::vector<Word> out;
    for (const Building& word : building) {
        std::string key = trimmedWordKey(word.text);
        // Words without a letter or digit are dropped, so the neighbour of a word in this list is
        // a real word, too.
        if (!key.empty()) out.push_back(Word{std::move(key), word.start, word.end});
    }
    return out;
}

std::optional<ExpressiveVoice::Levels> ExpressiveVoice::levels(
    std::span<const std::int16_t> samples) {
    // At least one full frame is needed; samples after the last full frame are ignored.
    if (samples.size() < kFrame) return std::nullopt;
    const std::size_t n = samples.size() / kFrame;
    Levels result;
    result.frames.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // 64 bits are needed: 320 squares of up to 2^30 add up to more than 32 bits can hold.
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < kFrame; ++i) {
            const std::int64_t x = samples[k * kFrame + i];
            sum += x * x;
        }
        const double meanSquare = static_cast<double>(sum) / static_cast<double>(kFrame);
        result.frames.push_back(static_cast<float>(std::sqrt(meanSquare) / kFullScale));
    }
    // Sorts a copy, because vowelSpan needs the frames in the order of time.
    std::vector<float> sorted = result.frames;
    std::sort(sorted.begin(), sorted.end());
    // For 100 frames these are the elements 20 and 95. Both indexes stay below n for every n from
    // 1 up.
    const float p20 = sorted[n / 5];
    const float p95 = sorted[n * 95 / 100];
    // With p20 = 0.01 and p95 = 0.2 the smaller of 0.05 and 0.025 wins, so 0.025 is the threshold.
    // In a very quiet recording the floor of 0.008 takes over.
    result.threshold = std::max(kMinThreshold, std::min(kP95Share * p95, kP20Factor * p20));
    // upper_bound takes only levels strictly above the threshold, the same test vowelSpan uses for
    // a loud frame.
    const auto firstLoud = std::upper_bound(sorted.begin(), sorted.end(), result.threshold);
    const auto loudCount = static_cast<std::size_t>(sorted.end() - firstLoud);
    if (loudCount == 0) return std::nullopt;
    result.loudMedian = *(firstLoud + static_cast<std::ptrdiff_t>(loudCount / 2));
    return result;
}

ExpressiveVoice::Span ExpressiveVoice::vowelSpan(const std::vector<float>& levels, double from,
                                                 double to, float threshold) {
    if (!std::isfinite(from) || !std::isfinite(to)) return {};
    const auto n = static_cast<std::int64_t>(levels.size());
    const std::int64_t a = std::max<std::int64_t>(0, frameIndex(from, levels.size()));
    const std::int64_t b = std::min(n, frameIndex(to, levels.size()));
    if (a >= b) return {};

    std::int64_t start = -1;
    std::int64_t lastLoud = -1;
    std::int64_t quiet = 0;
    float peak = 0;
    for (std::int64_t i = a; i < b; ++i) {
        const float level = levels[static_cast<std::size_t>(i)];
        const bool loud = level > threshold;
        if (start < 0) {
            if (loud) {
                start = lastLoud = i;
                peak = level;
            } else if (i - a > kMaxOnsetFrames) {
                return {};
            }
            continue;
        }
        if (loud) {
            lastLoud = i;
            // Any loud frame restarts the count, so the quiet frames must be consecutive to end
            // the sound.
            quiet = 0;
            peak = std::max(peak, level);
        } else if (++quiet == kMaxQuietFrames) {
            break;
        }
    }
    if (start < 0) return {};
    return Span{static_cast<double>(lastLoud - start + 1) * kFrameSeconds, peak};
}

std::vector<UTF16Text::Range> ExpressiveVoice::occurrences(std::string_view key,
                                                           const UTF16Text& text) {
    const Regex* pattern = nullptr;
    // Owns a pattern compiled for a key outside the table until the search is done. The search may
    // throw Regex::Failure, which apply handles.
    std::unique_ptr<Regex> ownPattern;
    const auto& table = tablePatterns();
    if (const auto it = table.find(key); it != table.end()) {
        pattern = it->second.get();
    } else {
        ownPattern = compileOccurrencePattern(key);
        pattern = ownPattern.get();
    }
    std::vector<UTF16Text::Range> ranges;
    if (pattern == nullptr) return ranges;
    for (const Regex::Match& match : pattern->matches(text))
        ranges.push_back(match.range);
    return ranges;
}

std::string ExpressiveVoice::stretch(std::string_view occurrence, std::string_view vowel,
                                     std::int64_t count) {
    // Works on graphemes, so a letter is not separated from its combining marks.
    const std::vector<std::string> characters = text::graphemes(occurrence);
    const auto at = std::find_if(characters.begin(), characters.end(), [&](const std::string& c) {
        return text::lowercased(c) == vowel;
    });
    // A word without the vowel comes back unchanged.
    if (at == characters.end()) return std::string(occurrence);
    // «JA» stays in capitals: «JAAA».
    const bool capitals =
        characters.size() >= 2 &&
        std::all_of(characters.begin(), characters.end(), [](const std::string& c) {
            const std::u32string scalars = text::toScalars(c);
            return !scalars.empty() && text::isUppercaseLetter(scalars.front());
        });
    const std::string inserted = capitals ? text::uppercased(vowel) : std::string(vowel);
    std::string out;
    for (auto it = characters.begin(); it != characters.end(); ++it) {
        out += *it;
        if (it == at) {
            // The original vowel stays and `count` more follow: «Geil» with 4 becomes «Geeeeeil».
            for (std::int64_t k = 0; k < count; ++k)
                out += inserted;
        }
    }
    return out;
}

bool ExpressiveVoice::noSentenceEndAfter(std::size_t position, const UTF16Text& text) {
    // The last character is left out of the search so that the closing mark of the text itself
    // does not count. In «Das ist geil.» the word ends at 12, where the stop begins, so the answer
    // is true.
    const std::size_t end = lastScalarStart(text);
    if (position >= end) return true;
    return !sentenceEnd().contains(text.substring(UTF16Text::Range{position, end - position}));
}

bool ExpressiveVoice::onlyPunctuationAfter(std::size_t position, const UTF16Text& text) {
    // Steps by whole scalars; the minimum of 1 guarantees progress.
    for (std::size_t i = position; i < text.length();
         i += std::max<std::size_t>(1, text.scalarWidth(i))) {
        if (const auto c = text.scalarAt(i); c && isLetterOrDigit(*c)) return false;
    }
    return true;
}

std::string ExpressiveVoice::apply(std::string_view text, const std::vector<Token>& tokens,
                                   const std::vector<std::string>& pieces,
                                   std::span<const std::int16_t> samples, Mode mode,
                                   Options options) {
    const std::string unchanged(text);
    // Equal counts are required because pieces and tokens are paired by index, and finite times
    // because they are turned into durations and frames.
    if (!options.enabled || mode == Mode::code || text.empty() || samples.empty() ||
        tokens.empty() || tokens.size() != pieces.size() || !allFinite(tokens)) {
        return unchanged;
    }

    const std::vector<Word> spoken = words(pieces, tokens);
    const auto& vowels = stretchVowel();
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        if (!vowels.contains(spoken[i].key)) continue;
        // Mirrors the pattern for «on», so that spoken and written occurrences are counted by the
        // same rule.
        if (spoken[i].key == kOn && (i == 0 || spoken[i - 1].key != kCome)) continue;
        candidates.push_back(i);
    }
    if (candidates.empty()) return unchanged;
    const auto measured = levels(samples);
    if (!measured) return unchanged;

    const double recordingSeconds = static_cast<double>(samples.size()) / kSampleRate;
    const std::size_t lastWord = spoken.size() - 1;
    std::map<std::string, std::vector<Entry>> recorded;
    std::vector<std::string> keyOrder;
    bool shouted = false;
    for (const std::size_t i : candidates) {
        const Word& word = spoken[i];
        // The window reaches to the start of the next word rather than to the word's own end, so a
        // sound held past the reported end is still measured.
        const double windowEnd = i + 1 < spoken.size()
                                     ? spoken[i + 1].start
                                     : std::min(word.start + kLastWordWindow, recordingSeconds);
        const Span span = vowelSpan(measured->frames, word.start, windowEnd, measured->threshold);
        double held = 0;
        std::int64_t extra = 0;
        if (span.duration > 0) {
            // Corrects a measurement that came out short, but not beyond the word's own length:
            // 0.50 s measured in a word of 0.60 s gives min(0.65, 0.60) = 0.60 and thus 2 extra
            // vowels. The outer max keeps the allowance from shortening what was measured.
            held = std::max(span.duration,
                            std::min(span.duration + kHoldAllowance, word.end - word.start));
            if (held >= kMaxHold) {
                held = kMaxHold;
                extra = kMaxExtra;
            } else {
                extra = extraVowels(held);
            }
        }
        // The map sorts by key, so the order in which the words were first spoken is kept
        // separately.
        if (!recorded.contains(word.key)) keyOrder.push_back(word.key);
        recorded[word.key].push_back(Entry{extra, i});
        if (i == lastWord) {
            // Only the last spoken word can count as shouted. With a loud median of 0.1, a word
            // held for 0.5 s needs a peak of at least 0.145; from 0.65 s on the peak no longer
            // matters.
            shouted = held >= kShoutHold || (held >= kShoutHoldWithPeak && held < kShoutHold &&
                                             span.peak >= kShoutPeakFactor * measured->loudMedian);
        }
    }

    const UTF16Text units(text);
    std::vector<Edit> edits;
    std::optional<std::size_t> lastWordEnd;
    for (const std::string& key : keyOrder) {
        const std::vector<Entry>& entries = recorded[key];
        std::vector<UTF16Text::Range> found;
        try {
            found = occurrences(key, units);
        } catch (const Regex::Failure&) {
            return unchanged;  // the words cannot be paired with what was measured
        }
        // Only an unambiguous pairing: as many occurrences as measured words.
        if (found.size() != entries.size()) continue;
        // Both lists run in order, so the k-th occurrence belongs to the k-th spoken word. The end
        // of the last word is noted even if that word is not stretched.
        for (std::size_t k = 0; k < found.size(); ++k) {
            if (entries[k].word == lastWord) lastWordEnd = found[k].end();
            if (entries[k].extra > 0) {
                edits.push_back(Edit{
                    found[k], stretch(units.utf8(found[k]), vowels.at(key), entries[k].extra)});
            }
        }
    }
    // The edits were gathered key by key. Sorting makes edits.back() the last one in the text and
    // allows the replacement from the back.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.range.location < b.range.location; });

    bool exclaim = false;
    const auto lastCharacter = units.scalarBefore(units.length());
    if (options.allowExclamation && lastCharacter && !text::isWhiteSpace(*lastCharacter)) {
        // A shout counts only if the last spoken word was paired with the text and no letter or
        // digit follows it there.
        const bool shoutedAtEnd =
            shouted && lastWordEnd && onlyPunctuationAfter(*lastWordEnd, units);
        bool stretchedInLastSentence = false;
        try {
            stretchedInLastSentence =
                !edits.empty() && noSentenceEndAfter(edits.back().range.end(), units);
        } catch (const Regex::Failure&) {
            return unchanged;
        }
        exclaim = stretchedInLastSentence || shoutedAtEnd;
    }

    std::u16string edited = units.units();
    // From back to front, because a longer replacement shifts everything behind it and the offsets
    // still to come must stay valid.
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        edited.replace(it->range.location, it->range.length, UTF16Text(it->replacement).units());
    }

    if (exclaim && !edited.empty()) {
        const UTF16Text result{std::u16string(edited)};
        const auto last = result.scalarBefore(result.length());
        // An offset into the unedited text, which is why it is compared with the length of `units`
        // and not of `edited`.
        const std::optional<std::size_t> reference =
            edits.empty() ? lastWordEnd : std::optional(edits.back().range.end());
        // Turns a single final stop into the exclamation mark and leaves a row of stops alone.
        // Final «?» and «!» match neither branch and stay.
        if (last == U'.' && !(edited.size() >= 2 && edited[edited.size() - 2] == u'.')) {
            edited.back() = u'!';
        } else if (last && text::isLetter(*last) && reference && *reference == units.length()) {
            // Without a final mark, one is added only when the stretched or shouted word itself
            // ends the text: «geil» gets it, «geil Leute» does not.
            edited.push_back(u'!');
        }
    }
    return UTF16Text(std::move(edited)).utf8();
}

}  // namespace varn
