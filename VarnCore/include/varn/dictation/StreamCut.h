// Cutting a recording into chunks while it is still being recorded: where to cut (inside a pause,
// else at the quietest short stretch of a fixed window), recogniser pieces turned into timed
// words, the words of two neighbouring chunks merged across the cut, texts joined, repetition
// loops collapsed, and a replay that shows where a recording would be cut.
// Audio is 16000 Hz mono signed 16-bit PCM; positions are sample indices, times seconds.
// Stateless operations over values, plus process-wide settings read once from the environment
// (ORVANTA_STREAM_*) on first use and settable afterwards; callable from any thread. Setting a
// value while another thread cuts is safe but takes effect at no defined moment.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct StreamCut {
    static constexpr std::int64_t rate = 16000;  // samples per second
    static constexpr std::int64_t frame = 160;   // samples per level frame (10 ms)
    static constexpr std::int64_t pauseFrames = 25;
    static constexpr std::int64_t forceFrames = 12;
    // Seconds within which two words with the same key count as one.
    static constexpr double sameWordTolerance = 0.35;

    // A fragment of recognised text. A text that begins with a blank starts a new word; any other
    // continues the word before it.
    struct Piece {
        std::string text;
        double start = 0;  // seconds

        bool operator==(const Piece&) const = default;
    };

    struct Word {
        double t = 0;      // seconds
        std::string text;  // with the leading blank of its first piece

        // Lower-cased, with every scalar that is no letter, mark or number removed.
        std::string key() const;

        bool operator==(const Word&) const = default;
    };

    // Sample counts, from "ORVANTA_STREAM_<suffix>" in seconds × 16000 (cut toward zero).
    // A value that is not a number, or no value, gives the default; negative values count as 0
    // and values beyond the 64-bit range as its largest value, when read and when set.
    static std::int64_t startAfter();    // START, 25 s: total audio before the first cut (simulate)
    static std::int64_t minPending();    // MIN_PENDING, 12 s: least searchable audio for any cut
    static std::int64_t pauseFrom();     // PAUSE_FROM, 10 s: earliest start of a pause window
    static std::int64_t forceAt();       // FORCE_AT, 15 s: searchable audio that forces a cut
    static std::int64_t forceFrom();     // FORCE_FROM, 12 s: earliest start of a forced window
    static std::int64_t forceTo();       // FORCE_TO, 15 s: latest end of a forced window
    static std::int64_t leftContext();   // LEFT, 2 s: audio before a cut, for the caller
    static std::int64_t rightContext();  // RIGHT, 2 s: audio at the end kept out of the search
    static void setStartAfter(std::int64_t samples);
    static void setMinPending(std::int64_t samples);
    static void setPauseFrom(std::int64_t samples);
    static void setForceAt(std::int64_t samples);
    static void setForceFrom(std::int64_t samples);
    static void setForceTo(std::int64_t samples);
    static void setLeftContext(std::int64_t samples);
    static void setRightContext(std::int64_t samples);
    // RMS (32768 = 1.0) below which a window is a pause: "ORVANTA_STREAM_RMS", default 0.006.
    static float pauseRMS();
    static void setPauseRMS(float level);

    // Where to cut the pending samples (an index into them), or no value: too little audio, no
    // quiet window and no forced cut. The last `reserve` samples are not searched (a negative
    // reserve counts as 0). Never fails.
    static std::optional<std::int64_t> cutPoint(std::span<const std::int16_t> pending,
                                                std::int64_t reserve);

    // The pieces grouped into words, each timed offset + the start of its first piece.
    static std::vector<Word> words(const std::vector<Piece>& pieces, double offset);
    // The words starting in [from, to) (to open when absent), concatenated and trimmed.
    static std::string keep(const std::vector<Piece>& pieces, double from,
                            std::optional<double> to);
    // The words of `next` from the cut on, without the word both chunks delivered at the seam,
    // and with a word that straddles the cut brought back in front.
    static std::vector<Word> merge(const std::vector<Word>& prev, const std::vector<Word>& spill,
                                   const std::vector<Word>& next, double cut);
    // The words' texts concatenated, trimmed, runs of blanks and tabs made one blank.
    static std::string text(const std::vector<Word>& words);
    // The parts trimmed, empty ones dropped, joined with one blank; runs of blanks made one.
    static std::string join(const std::vector<std::string>& parts);
    // Four or more directly repeated words (same key) become the first of them, unless the key
    // is a count that LoopWord keeps (a number word, digits); the text comes back unchanged,
    // spacing included, when no run was collapsed.
    static std::string collapseRepetitionLoops(std::string_view text);
    // The absolute cut positions of a recording replayed in steps of `step` samples; a step of 0
    // or less gives none.
    static std::vector<std::int64_t> simulate(std::span<const std::int16_t> samples,
                                              std::int64_t step);
};

}  // namespace varn
