// Expressive punctuation: spoken emphasis written into the transcript. Interjections that the
// speaker held («nein», «ja», «wow», «come on» …) are written with a drawn-out vowel («neeein»),
// and the text ends with "!" when a word of the last sentence was stretched or the last word was
// shouted. Measured on the recording (16000 Hz mono signed 16-bit PCM; times in seconds). Nothing
// changes in code mode, with the feature off, or when the inputs do not fit together.
// Stateless operations and one constant table built once; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varn/dictation/Mode.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

struct ExpressiveVoice {
    // The times of one recogniser piece; the confidence is carried, not used.
    struct Token {
        double start = 0;
        double end = 0;
        float conf = 0;
    };

    struct Word {
        std::string key;  // trimmed of non-alphanumerics at both ends, lower case
        double start = 0;
        double end = 0;

        bool operator==(const Word&) const = default;
    };

    // Frame levels of a recording (RMS of 20 ms frames, 32768 = 1.0) with the loudness threshold
    // and the median of the loud frames.
    struct Levels {
        std::vector<float> frames;
        float threshold = 0;
        float loudMedian = 0;
    };

    // The held sound inside a word's window: its duration (seconds) and its highest loud level.
    struct Span {
        double duration = 0;
        float peak = 0;
    };

    struct Options {
        bool enabled = false;           // the feature is on
        bool allowExclamation = false;  // the text may gain a "!"
    };

    // Interjection (lower case) -> the vowel that is drawn out; 23 entries. "on" counts only
    // directly after "come".
    static const std::unordered_map<std::string, std::string>& stretchVowel();

    // The text with held interjections stretched and, when allowed, an exclamation mark; the
    // text unchanged when the feature is off, in code mode, for empty inputs, for as many tokens
    // as pieces not given, for token times that are not finite, or for a text the pattern
    // engine gives up on. Never fails.
    static std::string apply(std::string_view text, const std::vector<Token>& tokens,
                             const std::vector<std::string>& pieces,
                             std::span<const std::int16_t> samples, Mode mode, Options options);

    // Pieces and their token times grouped into keyed words (empty keys dropped).
    static std::vector<Word> words(const std::vector<std::string>& pieces,
                                   const std::vector<Token>& tokens);
    // 0 below 0.55 s, 2 below 0.85 s, 4 below 1.3 s, 6 below 1.8 s, else 8.
    static std::int64_t extraVowels(double duration);
    // Code mode becomes chat for the T3 Code apps ("t3code" or "t3-code" in the identifier).
    static Mode mode(Mode mode, std::optional<std::string_view> bundleID);

    // No value for fewer than 320 samples or no loud frame.
    static std::optional<Levels> levels(std::span<const std::int16_t> samples);
    static Span vowelSpan(const std::vector<float>& levels, double from, double to,
                          float threshold);
    // The UTF-16 ranges of the whole-word, case-insensitive occurrences of `key` in the text.
    // Throws Regex::Failure(searchFailed) when the engine gives up on the text, as does
    // noSentenceEndAfter.
    static std::vector<UTF16Text::Range> occurrences(std::string_view key, const UTF16Text& text);
    // The occurrence with `count` copies of `vowel` after its first such vowel (upper case when
    // the occurrence is all capitals of two or more letters).
    static std::string stretch(std::string_view occurrence, std::string_view vowel,
                               std::int64_t count);
    // No sentence end from `position` (UTF-16) up to, not including, the text's last character.
    static bool noSentenceEndAfter(std::size_t position, const UTF16Text& text);
    // No letter or digit from `position` (UTF-16) on.
    static bool onlyPunctuationAfter(std::size_t position, const UTF16Text& text);
};

}  // namespace varn
