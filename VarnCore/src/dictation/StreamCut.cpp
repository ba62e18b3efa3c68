/*
 * Finds the places where a growing recording is cut into chunks, and joins the recognised words of
 * those chunks again without doubling or losing one at a seam. cutPoint looks for a pause first
 * and forces a cut only when the audio grows too long; simulate replays that over a finished
 * recording. On the text side, words groups pieces into timed words, merge settles the seam, and
 * text or join produce the string. The limits are process-wide settings, read from the environment
 * on first use; each is atomic by itself, so a search running during a change may see old and new
 * values mixed.
 */
#include "varn/dictation/StreamCut.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "LoopWord.h"
#include "StreamCutSettings.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

constexpr double kDefaultPauseRMS = 0.006;
constexpr std::int64_t kMinRepetitionRun = 4;
constexpr std::size_t kMinLoopWords = 4;
// 32768² : a squared sample on the scale where 32768 is 1.0.
constexpr double kFullScaleSquared = 32768.0 * 32768.0;

// One sample-count setting: read from its variable on first use, replaceable afterwards.
class SampleSetting {
public:
    SampleSetting(const char* suffix, double defaultSeconds)
        : name_(std::string("ORVANTA_STREAM_") + suffix), defaultSeconds_(defaultSeconds) {}

    std::int64_t get() {
        // call_once makes the stored initial value visible to every caller, which is why the
        // relaxed load after it is enough.
        std::call_once(once_, [this] { value_.store(initial()); });
        return value_.load(std::memory_order_relaxed);
    }
    void set(std::int64_t samples) {
        // Read first, so that a later first use cannot overwrite the caller's value.
        std::call_once(once_, [this] { value_.store(initial()); });
        // Negative counts become zero; cutPoint relies on this to turn down a negative search
        // length.
        value_.store(std::max<std::int64_t>(samples, 0), std::memory_order_relaxed);
    }

private:
    std::int64_t initial() const {
        const std::optional<std::string> value = environment::get(name_);
        return stream_settings::samples(value, defaultSeconds_);
    }

    std::string name_;
    double defaultSeconds_;
    std::once_flag once_;
    std::atomic<std::int64_t> value_{0};
};

SampleSetting& setting(std::size_t index) {
    // The order must match SettingIndex, which is used as the subscript. The numbers are default
    // seconds, converted at 16000 samples a second: 25 becomes 400000 samples.
    static SampleSetting settings[] = {
        {"START", 25},      {"MIN_PENDING", 12}, {"PAUSE_FROM", 10}, {"FORCE_AT", 15},
        {"FORCE_FROM", 12}, {"FORCE_TO", 15},    {"LEFT", 2},        {"RIGHT", 2},
    };
    return settings[index];
}

// Each enumerator is the position of its entry in the array inside setting(); add or move both
// together.
enum SettingIndex : std::size_t {
    kStartAfter,
    kMinPending,
    kPauseFrom,
    kForceAt,
    kForceFrom,
    kForceTo,
    kLeftContext,
    kRightContext,
};

struct RMSSetting {
    std::once_flag once;
    std::atomic<float> value{0};

    // Same scheme as SampleSetting::get, but for a level, which is not held at zero: with a
    // negative level no window counts as a pause.
    float get() {
        std::call_once(once, [this] { value.store(initial()); });
        return value.load(std::memory_order_relaxed);
    }
    static float initial() {
        return stream_settings::level(environment::get("ORVANTA_STREAM_RMS"),
                                      static_cast<float>(kDefaultPauseRMS));
    }
};

RMSSetting& rmsSetting() {
    static RMSSetting rms;
    return rms;
}

// Sums of squared samples per frame, as prefix sums: sums[k] covers frames 0 to k − 1. Whole
// numbers, so window levels are exact differences (no cancellation) and the loop vectorises.
// A squared sample is at most 2^30, so the sums fit 64 bits up to 2^34 samples (a week of audio).
std::vector<std::uint64_t> framePrefixSums(std::span<const std::int16_t> samples,
                                           std::int64_t frames) {
    // The extra leading zero lets a window that starts at frame 0 be computed like any other.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(frames) + 1, 0);
    const std::int16_t* data = samples.data();
    for (std::int64_t k = 0; k < frames; ++k) {
        const std::int16_t* begin = data + k * StreamCut::frame;
        std::uint64_t sum = 0;
        for (std::int64_t i = 0; i < StreamCut::frame; ++i) {
            const std::int64_t x = begin[i];
            sum += static_cast<std::uint64_t>(x * x);
        }
        sums[static_cast<std::size_t>(k) + 1] = sums[static_cast<std::size_t>(k)] + sum;
    }
    return sums;
}

// The RMS of frames [a, a + count), single precision.
float windowRMS(const std::vector<std::uint64_t>& sums, std::int64_t a, std::int64_t count) {
    const auto energy = static_cast<double>(sums[static_cast<std::size_t>(a + count)] -
                                            sums[static_cast<std::size_t>(a)]);
    // Dividing by the squared full scale gives a level from 0 to 1, comparable with pauseRMS: a
    // constant sample value of 328 yields 328 / 32768, about 0.01. The count must be above zero.
    const double meanSquare =
        energy / (static_cast<double>(count * StreamCut::frame) * kFullScaleSquared);
    return static_cast<float>(std::sqrt(meanSquare));
}

// Frames are all equally long, so their raw sums can be compared without a division or a root.
std::uint64_t frameEnergy(const std::vector<std::uint64_t>& sums, std::int64_t k) {
    return sums[static_cast<std::size_t>(k) + 1] - sums[static_cast<std::size_t>(k)];
}

// Testing bytes cannot split a UTF-8 character, because the bytes of a multi-byte one are all 0x80
// or above.
bool isBlankOrTabByte(char c) {
    return c == ' ' || c == '\t';
}

// Runs of two or more blanks or tabs become one blank.
std::string collapseBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (!isBlankOrTabByte(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isBlankOrTabByte(text[end]))
            ++end;
        // A lone tab is kept as a tab; only a longer run turns into a blank.
        if (end - i >= 2) {
            out.push_back(' ');
        } else {
            out.push_back(text[i]);
        }
        i = end;
    }
    return out;
}

// A leading blank marks the start of a new word; a piece without one continues the word before it.
bool startsWord(const StreamCut::Piece& piece) {
    return piece.text.starts_with(' ');
}

// Reduces a word to what counts for comparison: " Ja," becomes "ja", and a piece made only of
// punctuation becomes empty.
std::string alphanumericKey(std::string_view text) {
    std::string key;
    for (const char32_t c : text::toScalars(text::lowercased(text))) {
        if (text::isAlphanumeric(c)) text::appendUTF8(key, c);
    }
    return key;
}

// Two words are the same when their keys agree and their start times lie within the tolerance.
// Empty keys never match, or unrelated punctuation marks would count as one word. The NFC
// comparison lets a composed and a decomposed umlaut agree.
bool sameWord(const StreamCut::Word& a, const StreamCut::Word& b) {
    const std::string keyA = a.key();
    return !keyA.empty() && text::nfcEqual(keyA, b.key()) &&
           std::fabs(a.t - b.t) <= StreamCut::sameWordTolerance;
}

// Only the first scalar decides, so a letter followed by combining marks still counts as a letter.
bool startsWithLetterOrDigit(std::string_view character) {
    const std::u32string scalars = text::toScalars(character);
    return !scalars.empty() && (text::isLetter(scalars.front()) || text::isNumber(scalars.front()));
}

}  // namespace

std::string StreamCut::Word::key() const {
    return alphanumericKey(text);
}

// This and the accessors that follow count in samples, not seconds, and each forwards to one entry
// of setting().
std::int64_t StreamCut::startAfter() {
    return setting(kStartAfter).get();
}
std::int64_t StreamCut::minPending() {
    return setting(kMinPending).get();
}
std::int64_t StreamCut::pauseFrom() {
    return setting(kPauseFrom).get();
}
std::int64_t StreamCut::forceAt() {
    return setting(kForceAt).get();
}
std::int64_t StreamCut::forceFrom() {
    return setting(kForceFrom).get();
}
std::int64_t StreamCut::forceTo() {
    return setting(kForceTo).get();
}
std::int64_t StreamCut::leftContext() {
    return setting(kLeftContext).get();
}
std::int64_t StreamCut::rightContext() {
    return setting(kRightContext).get();
}
void StreamCut::setStartAfter(std::int64_t samples) {
    setting(kStartAfter).set(samples);
}
void StreamCut::setMinPending(std::int64_t samples) {
    setting(kMinPending).set(samples);
}
void StreamCut::setPauseFrom(std::int64_t samples) {
    setting(kPauseFrom).set(samples);
}
void StreamCut::setForceAt(std::int64_t samples) {
    setting(kForceAt).set(samples);
}
void StreamCut::setForceFrom(std::int64_t samples) {
    setting(kForceFrom).set(samples);
}
void StreamCut::setForceTo(std::int64_t samples) {
    setting(kForceTo).set(samples);
}
void StreamCut::setLeftContext(std::int64_t samples) {
    setting(kLeftContext).set(samples);
}
void StreamCut::setRightContext(std::int64_t samples) {
    setting(kRightContext).set(samples);
}

float StreamCut::pauseRMS() {
    return rmsSetting().get();
}
// The value is read once before it is replaced, as in SampleSetting::set, so that a later first
// use cannot restore the initial one. A level that is not a number would make every comparison
// with it false and so disable pause cuts; the default takes its place.
void StreamCut::setPauseRMS(float level) {
    RMSSetting& rms = rmsSetting();
    (void)rms.get();
    rms.value.store(std::isnan(level) ? static_cast<float>(kDefaultPauseRMS) : level,
                    std::memory_order_relaxed);
}

// Returns an offset from the start of pending, or nullopt when the caller should wait for more
// audio. The last reserve samples are not searched, so that much audio is left after any cut. With
// the default settings and a reserve of 2 s, a pause can be found from 14 s of pending audio and a
// cut forced from 17 s.
std::optional<std::int64_t> StreamCut::cutPoint(std::span<const std::int16_t> pending,
                                                std::int64_t reserve) {
    const auto count = static_cast<std::int64_t>(pending.size());
    const std::int64_t searchable = count - std::max<std::int64_t>(reserve, 0);
    // A reserve larger than the pending audio makes searchable negative. minPending is never below
    // zero, so that case leaves here and the frame arithmetic below sees no negative length.
    if (searchable < minPending()) return std::nullopt;

    const std::int64_t frames = count / frame;
    const std::vector<std::uint64_t> sums = framePrefixSums(pending, frames);
    // Never more than frames, as the reserve is not negative; windows that end at or before it
    // therefore stay inside sums.
    const std::int64_t last = searchable / frame;  // the last frame boundary searched

    // A pause: the quietest window of 25 frames below the pause level, the earlier on a tie.
    const std::int64_t pauseStart = pauseFrom() / frame;
    // Skips the search when no whole window fits between the earliest allowed pause and the
    // searched end.
    if (last - pauseFrames >= pauseStart) {
        const float quietBelow = pauseRMS();
        std::optional<std::int64_t> best;
        float bestRMS = 0;
        for (std::int64_t s = pauseStart; s <= last - pauseFrames; ++s) {
            const float rms = windowRMS(sums, s, pauseFrames);
            if (rms < quietBelow && (!best || rms < bestRMS)) {
                best = s;
                bestRMS = rms;
            }
        }
        // The middle of the window leaves silence on both sides of the cut. Multiplying before
        // halving keeps the half frame of an odd window: 25 frames put the cut 12.5 frames after
        // its start.
        if (best) return *best * frame + pauseFrames * frame / 2;
    }

    // Forced: the quietest frame of the quietest 12-frame window between forceFrom and forceTo.
    if (searchable < forceAt()) return std::nullopt;
    const std::int64_t end = std::min(last, forceTo() / frame);
    const std::int64_t forcedStart = forceFrom() / frame;
    // Settings that leave no room for one window between forceFrom and the end produce no cut
    // instead of an out-of-range one.
    if (end - forceFrames < forcedStart) return std::nullopt;
    std::int64_t window = forcedStart;
    float windowLevel = windowRMS(sums, window, forceFrames);
    for (std::int64_t k = forcedStart + 1; k <= end - forceFrames; ++k) {
        const float rms = windowRMS(sums, k, forceFrames);
        // The strict comparison keeps the earlier of two equally quiet windows.
        if (rms < windowLevel) {
            window = k;
            windowLevel = rms;
        }
    }
    std::int64_t quietest = window;
    for (std::int64_t m = window + 1; m < window + forceFrames; ++m) {
        // Within the window the exact integer sums decide, and again the earlier frame wins a tie.
        if (frameEnergy(sums, m) < frameEnergy(sums, quietest)) quietest = m;
    }
    return quietest * frame + frame / 2;
}

// offset is the chunk's start in seconds and is added to each piece's time, so words of different
// chunks share one clock. A word takes the time of its first piece, and the first piece opens a
// word even without a blank. " Hal", "lo", " Welt" give " Hallo" and " Welt"; the blanks stay, and
// text() depends on them as separators.
std::vector<StreamCut::Word> StreamCut::words(const std::vector<Piece>& pieces, double offset) {
    std::vector<Word> out;
    for (const Piece& piece : pieces) {
        if (out.empty() || startsWord(piece)) {
            out.push_back(Word{offset + piece.start, piece.text});
        } else {
            out.back().text += piece.text;
        }
    }
    return out;
}

std::string StreamCut::keep(const std::vector<Piece>& pieces, double from,
                            std::optional<double> to) {
    std::string out;
    for (const Word& word : words(pieces, 0)) {
        // The range is half-open, so a word starting exactly at to belongs to the following range
        // and not to both. Whole words are tested by their start, which prevents a cut through the
        // middle of one. Times count from the start of the pieces, since the offset is 0.
        if (from <= word.t && (!to || word.t < *to)) out += word.text;
    }
    return std::string(text::trimWhitespace(out));
}

// Returns only the words of next that should follow prev; prev itself is not part of the result.
// spill holds words the previous chunk placed after the cut. All times, cut included, must be on
// the same clock, and the lists in spoken order, because only the words next to the seam are
// compared.
std::vector<StreamCut::Word> StreamCut::merge(const std::vector<Word>& prev,
                                              const std::vector<Word>& spill,
                                              const std::vector<Word>& next, double cut) {
    std::vector<Word> kept;
    std::vector<Word> before;
    for (const Word& word : next)
        (word.t >= cut ? kept : before).push_back(word);

    // Both chunks delivered the word at the seam: keep the one already accepted.
    if (!prev.empty() && !kept.empty() && sameWord(prev.back(), kept.front())) {
        kept.erase(kept.begin());
    }
    // The previous chunk put a word after the cut that this one puts just before it.
    if (!spill.empty() && !before.empty() && sameWord(spill.front(), before.back())) {
        const Word& straddling = before.back();
        // Without this step a word timed at 20.05 by the previous chunk and at 19.97 by this one,
        // with the cut at 20.0, would be dropped by both. If prev already ends with the same word,
        // it is not added a second time.
        if (prev.empty() || !sameWord(prev.back(), straddling)) {
            kept.insert(kept.begin(), straddling);
        }
    }
    return kept;
}

std::string StreamCut::text(const std::vector<Word>& words) {
    std::string out;
    for (const Word& word : words)
        out += word.text;
    // Words bring their own leading blanks, so they are simply strung together; trimming removes
    // the blank of the first.
    return collapseBlanks(text::trimWhitespace(out));
}

std::string StreamCut::join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        const std::string_view trimmed = text::trimWhitespace(part);
        // Blank parts are skipped before the separator is written, so they leave no double blank
        // behind.
        if (trimmed.empty()) continue;
        if (!out.empty()) out.push_back(' ');
        out += trimmed;
    }
    return collapseBlanks(out);
}

// Shortens runs of at least four equal words to one. When nothing is shortened, the input is
// returned byte for byte, with its line breaks and spacing; otherwise the words are joined anew
// and the original white space is lost.
std::string StreamCut::collapseRepetitionLoops(std::string_view text) {
    // Ill-formed input reads as U+FFFD in the words.
    const std::string repaired = text::repairUTF8(text);
    const std::vector<std::string_view> words = text::whitespaceWords(repaired);
    const std::vector<std::string> pieces(words.begin(), words.end());
    if (pieces.size() < kMinLoopWords) return std::string(text);

    std::vector<std::string> kept;
    bool replaced = false;
    for (std::size_t i = 0; i < pieces.size();) {
        const std::string key = alphanumericKey(pieces[i]);
        std::size_t end = i + 1;
        // A word of pure punctuation has an empty key and forms a run of one, so «- - - -» stays
        // as it is.
        if (!key.empty()) {
            while (end < pieces.size() && text::nfcEqual(alphanumericKey(pieces[end]), key))
                ++end;
        }
        // A dictated count («null null null null», «1 1 1 1») is said on purpose.
        const bool collapsible = LoopWord::isCollapsible(text::nfc(key));
        // Runs are compared by key, so «Ja, ja ja JA» counts as four. Three repeats, or any run of
        // a number word, are copied unchanged.
        if (static_cast<std::int64_t>(end - i) < kMinRepetitionRun || !collapsible) {
            kept.insert(kept.end(), pieces.begin() + static_cast<std::ptrdiff_t>(i),
                        pieces.begin() + static_cast<std::ptrdiff_t>(end));
        } else {
            // «ja ja ja ja.» keeps the sentence mark of the run's last word: «ja.».
            std::string first = pieces[i];
            const std::vector<std::string> firstChars = text::graphemes(first);
            const std::vector<std::string> lastChars = text::graphemes(pieces[end - 1]);
            // The mark is added only if the first word ends in a letter or digit; one that already
            // has its own mark keeps just that.
            if (!firstChars.empty() && startsWithLetterOrDigit(firstChars.back())) {
                std::size_t tail = lastChars.size();
                // Walks back over whole characters: for "ja." the tail falls from 3 to 2, and the
                // "." at index 2 is appended to the first word.
                while (tail > 0 && !startsWithLetterOrDigit(lastChars[tail - 1]))
                    --tail;
                for (std::size_t k = tail; k < lastChars.size(); ++k)
                    first += lastChars[k];
            }
            kept.push_back(std::move(first));
            replaced = true;
        }
        i = end;
    }
    if (!replaced) return std::string(text);
    return text::joined(kept);
}

// Feeds the recording to cutPoint in portions of step samples, using the current settings, and
// returns the cuts as rising positions from the start of the recording. An empty recording or a
// step that is not positive gives no cuts; a zero step would otherwise loop for ever.
std::vector<std::int64_t> StreamCut::simulate(std::span<const std::int16_t> samples,
                                              std::int64_t step) {
    std::vector<std::int64_t> cuts;
    if (samples.empty() || step <= 0) return cuts;
    const auto length = static_cast<std::int64_t>(samples.size());
    const std::int64_t threshold = startAfter();
    const std::int64_t reserve = rightContext();
    std::int64_t start = 0;
    std::int64_t received = 0;
    while (received < length) {
        // Comparing with the remainder first avoids an overflow in received + step when step is
        // huge.
        received = step >= length - received ? length : received + step;
        // The start threshold applies to all audio received so far, not to the part still pending,
        // so it delays only the first cut.
        if (received < threshold) continue;
        const auto pending = samples.subspan(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>(received - start));
        if (const auto cut = cutPoint(pending, reserve)) {
            // The offset is relative to the pending part: cuts of 200000 and then 180000 samples
            // are recorded as 200000 and 380000. At most one cut is made per portion.
            start += *cut;
            cuts.push_back(start);
        }
    }
    return cuts;
}

}  // namespace varn
