/*
 * Pins where a long recording is cut into pieces and how the texts on both sides of a cut are put
 * together again. cutPoint looks for a quiet pause and, once enough audio is pending, forces a cut
 * without one; simulate replays a whole recording through that search. On the text side, pieces
 * become timed words, merge removes what both sides of a cut heard, and join, text and
 * collapseRepetitionLoops tidy the result. The search reads process-wide settings, so tests that
 * depend on them use the fixture, which resets them before and after.
 */
#include "varn/dictation/StreamCut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dictation/StreamCutSettings.h"

namespace varn {
namespace {

using Piece = StreamCut::Piece;
using Word = StreamCut::Word;
using Samples = std::vector<std::int16_t>;

// Half of full scale, 16384 / 32768 = 0.5, far above the default pause level of 0.006.
constexpr std::int16_t kLoud = 16384;

// Every test starts from the default settings, whatever the environment held.
class StreamCutTest : public ::testing::Test {
protected:
    // Lengths are in samples at 16000 per second: 192000 is 12 s and 240000 is 15 s. The expected
    // cuts below are worked out from these numbers, so a changed value here moves them.
    void SetUp() override {
        StreamCut::setStartAfter(400000);
        StreamCut::setMinPending(192000);
        StreamCut::setPauseFrom(160000);
        StreamCut::setForceAt(240000);
        StreamCut::setForceFrom(192000);
        StreamCut::setForceTo(240000);
        StreamCut::setLeftContext(32000);
        StreamCut::setRightContext(32000);
        StreamCut::setPauseRMS(0.006f);
    }
    // The settings outlive the fixture, so the defaults are put back for tests that run later in
    // the same process.
    void TearDown() override { SetUp(); }
};

Samples constant(std::size_t count, std::int16_t value = kLoud) {
    return Samples(count, value);
}

std::vector<std::string> texts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const Word& word : words)
        out.push_back(word.text);
    return out;
}

TEST_F(StreamCutTest, CutsInTheQuietestPauseElseForcesOne) {
    Samples paused = constant(224000);
    // The quiet stretch is longer than the search window of 4000 samples. The earliest window
    // lying fully inside it starts at 176000, and the cut goes to its middle: 176000 + 2000 =
    // 178000.
    std::fill(paused.begin() + 176000, paused.begin() + 184000, 0);
    EXPECT_EQ(StreamCut::cutPoint(paused, 0), 178000);
    // The reserve keeps the pause out of the search: 224000 − 46000 leaves frames up to 1112.
    EXPECT_EQ(StreamCut::cutPoint(paused, 46000), std::nullopt);

    // A quieter pause wins over an earlier one that is merely quiet.
    Samples two = constant(224000);
    // A value of 100 is a level of about 0.003, already below 0.006, so this stretch alone would
    // give a cut at 171600. The search must go on to the digital silence, whose middle is 190400 +
    // 2000 = 192400.
    std::fill(two.begin() + 169600, two.begin() + 173600, 100);
    std::fill(two.begin() + 190400, two.begin() + 194400, 0);
    EXPECT_EQ(StreamCut::cutPoint(two, 0), 192400);

    // With no pause and at least 240000 samples, a cut is forced between 192000 and 240000. At
    // constant loudness the first frame wins, and the cut lies in the middle of its 160 samples:
    // 192000 + 80.
    EXPECT_EQ(StreamCut::cutPoint(constant(256000), 0), 192080);

    // Forced: the quietest frame inside the quietest window.
    Samples dip = constant(256000);
    // The dip covers exactly one frame, as 200480 is a multiple of 160. At about 0.24 it is far
    // too loud for a pause, so the cut can come from the forced search alone.
    std::fill(dip.begin() + 200000 + 480, dip.begin() + 200000 + 640, 8000);
    EXPECT_EQ(StreamCut::cutPoint(dip, 0), 200000 + 480 + 80);
}

TEST_F(StreamCutTest, LengthsAtTheLimits) {
    // What counts is the length minus the reserve. 272000 samples with 32000 reserved leave
    // 240000, just enough to force a cut; one sample fewer leaves 239999 and gives none. A reserve
    // larger than the recording means no cut.
    struct Case {
        std::size_t count;
        std::int64_t reserve;
        std::optional<std::int64_t> cut;
    };
    Samples paused = constant(230000);
    std::fill(paused.begin() + 176000, paused.begin() + 184000, 0);
    const Case cases[] = {
        {191999, 0, std::nullopt},
        {192000 + 32000, 32000, std::nullopt},  // searched, but no pause and not forced
        {239999, 0, std::nullopt},
        {240000, 0, 192080},
        {240000 + 32000, 32000, 192080},
        {240000 + 31999, 32000, std::nullopt},
        {0, 0, std::nullopt},
        {256000, std::numeric_limits<std::int64_t>::max(), std::nullopt},
        // A negative reserve counts as 0.
        {240000, -5, 192080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " " + std::to_string(c.reserve));
        EXPECT_EQ(StreamCut::cutPoint(constant(c.count), c.reserve), c.cut);
    }
    // 191999 searchable samples are too few even with a pause; 192000 are searched.
    EXPECT_EQ(StreamCut::cutPoint(std::span(paused).first(191999), 0), std::nullopt);
    // Both spans contain the whole pause, so the one extra sample decides.
    EXPECT_EQ(StreamCut::cutPoint(std::span(paused).first(192000), 0), 178000);
}

TEST_F(StreamCutTest, SettingsShapeTheSearch) {
    // A window that ends before it starts gives no forced cut.
    StreamCut::setForceFrom(240000);
    StreamCut::setForceTo(192000);
    EXPECT_EQ(StreamCut::cutPoint(constant(256000), 0), std::nullopt);
    // Back to the defaults, so that the next check does not inherit the reversed window.
    SetUp();

    StreamCut::setPauseRMS(0.6f);  // every window of 0.5 counts as quiet: the earliest wins
    EXPECT_EQ(StreamCut::cutPoint(constant(224000), 0), 160000 + 2000);
    SetUp();

    // Negative values count as 0.
    StreamCut::setMinPending(-1);
    StreamCut::setPauseFrom(-16000);
    EXPECT_EQ(StreamCut::minPending(), 0);
    EXPECT_EQ(StreamCut::pauseFrom(), 0);
    // With both limits at 0 the search starts at the first sample and accepts a short recording.
    // The opening 4000 silent samples are exactly one window, with its middle at 2000.
    Samples early = constant(8000);
    std::fill(early.begin(), early.begin() + 4000, 0);
    EXPECT_EQ(StreamCut::cutPoint(early, 0), 2000);
}

TEST(StreamCutSettingsTest, VariablesInSecondsOrTheDefault) {
    using stream_settings::samples;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // Text that is not entirely a number gives the default, including surrounding spaces, a
    // decimal comma and hexadecimal, some of which strtod would accept. A number that is out of
    // range is clamped instead: negative to 0, too large to the maximum. Fractions of a sample are
    // dropped: 0.00001 s is 0.16 samples, hence 0.
    const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
        {std::nullopt, 400000}, {"25", 400000},  {"2.5", 40000}, {"1e1", 160000}, {"+3", 48000},
        {"0.00001", 0},         {"", 400000},    {" 3", 400000}, {"3 ", 400000},  {"drei", 400000},
        {"2,5", 400000},        {"nan", 400000}, {"-3", 0},      {"-inf", 0},     {"inf", kMax},
        {"1e300", kMax},        {"1e400", kMax}, {"1e-400", 0},  {"+-3", 400000}, {"0x10", 400000},
    };
    for (const auto& [variable, expected] : cases)
        EXPECT_EQ(samples(variable, 25), expected) << variable.value_or("(none)");

    EXPECT_EQ(stream_settings::level(std::nullopt, 0.006f), 0.006f);
    EXPECT_EQ(stream_settings::level("0.01", 0.006f), 0.01f);
    EXPECT_EQ(stream_settings::level("nan", 0.006f), 0.006f);
    EXPECT_EQ(stream_settings::level("laut", 0.006f), 0.006f);
}

TEST_F(StreamCutTest, SimulateReplaysInSteps) {
    // The second search starts at the first cut, so its result is 192080 + 192080 = 384160. The
    // remaining 95840 samples are below the minimum of 192000 and give no further cut.
    EXPECT_EQ(StreamCut::simulate(constant(480000), 16000),
              (std::vector<std::int64_t>{192080, 384160}));
    EXPECT_TRUE(StreamCut::simulate({}, 16000).empty());
    // A step of zero or less could never advance through the recording, so the result is empty
    // instead of an endless loop.
    EXPECT_TRUE(StreamCut::simulate(constant(480000), 0).empty());
    EXPECT_TRUE(StreamCut::simulate(constant(480000), -16000).empty());
    // One step larger than the recording: a single pass over all of it.
    EXPECT_EQ(StreamCut::simulate(constant(480000), std::numeric_limits<std::int64_t>::max()),
              (std::vector<std::int64_t>{192080}));
}

TEST(StreamCutWordsTest, PiecesBecomeWords) {
    // A leading space starts a new word; a piece without one is appended to the word before. The
    // word keeps the time of its first piece, shifted by the offset: 10 + 0.5 = 10.5.
    const auto words =
        StreamCut::words({Piece{"Hal", 0.0}, Piece{"lo", 0.2}, Piece{" Welt", 0.5}}, 10);
    EXPECT_EQ(words, (std::vector<Word>{Word{10.0,
                                             "Hal"
                                             "lo"},
                                        Word{10.5, " Welt"}}));
    EXPECT_TRUE(StreamCut::words({}, 3).empty());

    const std::vector<Piece> pieces = {Piece{" Hallo", 0.0}, Piece{" Wel", 1.0}, Piece{"t", 1.2},
                                       Piece{" heute", 2.5}};
    // The start is inclusive and the end exclusive: " heute" at 2.5 is left out. The time of the
    // whole word decides, so "t" at 1.2 goes with " Wel" at 1.0.
    EXPECT_EQ(StreamCut::keep(pieces, 1.0, 2.5), "Welt");
    EXPECT_EQ(StreamCut::keep(pieces, 1.0, std::nullopt), "Welt heute");
    EXPECT_EQ(StreamCut::keep(pieces, 0.5, 0.9), "");

    // The key lower-cases and drops spaces and punctuation, even inside the word. It keeps "ß",
    // unlike a full case fold, which would give "ss".
    EXPECT_EQ((Word{1, " Straße,"}).key(), "straße");
    EXPECT_EQ((Word{1, " Ärger-Über"}).key(), "ärgerüber");
    EXPECT_EQ((Word{1, " …!"}).key(), "");
}

TEST(StreamCutWordsTest, MergeAcrossTheCut) {
    const std::vector<Word> prev = {Word{9.5, " das"}, Word{10.0, " Haus"}};
    // A word after the cut is dropped if the previous part ends with the same key at nearly the
    // same time. Here "Haus" and "haus" are 0.2 s apart; in the next check they are 0.4 s apart
    // and both stay.
    EXPECT_EQ(texts(StreamCut::merge(prev, {}, {Word{10.2, " haus"}, Word{10.6, " steht"}}, 10.1)),
              (std::vector<std::string>{" steht"}));
    EXPECT_EQ(texts(StreamCut::merge(prev, {}, {Word{10.4, " haus"}, Word{10.6, " steht"}}, 10.1)),
              (std::vector<std::string>{" haus", " steht"}));
    // 0.35 s apart still counts as the same word.
    EXPECT_EQ(texts(StreamCut::merge({Word{10.0, " Haus"}}, {}, {Word{10.35, " haus"}}, 10.0)),
              std::vector<std::string>{});

    // The straddling word comes back in front.
    const std::vector<Word> spill = {Word{10.05, " Morgen"}};
    // The earlier part timed "Morgen" after the cut, the later one before it, so each side alone
    // would leave it out. The spill word at 10.05 matches 9.9 and brings it back, while " guten"
    // at 9.2 has no match and is dropped. If the previous part already has the word close by, as
    // at 9.7, it must not return; one at 9.0 is a separate occurrence.
    const std::vector<Word> next = {Word{9.2, " guten"}, Word{9.9, " morgen"}, Word{10.5, " alle"}};
    EXPECT_EQ(texts(StreamCut::merge({Word{9.0, " guten"}}, spill, next, 10.0)),
              (std::vector<std::string>{" morgen", " alle"}));
    EXPECT_EQ(texts(StreamCut::merge({Word{9.7, " Morgen"}}, spill, next, 10.0)),
              (std::vector<std::string>{" alle"}));
    EXPECT_EQ(texts(StreamCut::merge({Word{9.0, " Morgen"}}, spill, next, 10.0)),
              (std::vector<std::string>{" morgen", " alle"}));

    // Punctuation alone has no key and never matches.
    EXPECT_EQ(texts(StreamCut::merge({Word{10.0, " –"}}, {}, {Word{10.1, " –"}}, 10.0)),
              std::vector<std::string>{" –"});
    EXPECT_EQ(texts(StreamCut::merge({}, {Word{10.05, "…"}}, {Word{9.9, "…"}}, 10.0)),
              std::vector<std::string>{});
}

TEST(StreamCutWordsTest, TextsJoinAndLoopsCollapse) {
    EXPECT_EQ(StreamCut::join({"Hallo ", "", " Welt"}), "Hallo Welt");
    EXPECT_EQ(StreamCut::join({"a \t b", "\n"}), "a b");
    EXPECT_EQ(StreamCut::join({}), "");
    EXPECT_EQ(StreamCut::text({Word{0, " Hallo"}, Word{1, "  Welt"}}), "Hallo Welt");
    // Unlike join, text leaves whitespace inside a word alone, so the tab survives; a word made of
    // nothing but whitespace disappears.
    EXPECT_EQ(StreamCut::text({Word{0, " a\tb"}, Word{1, "\n"}}), "a\tb");

    // Four equal words in a row are a loop, three are not. The survivor has the spelling of the
    // first and the punctuation of the last: "nein nein nein Nein!" becomes "nein!". Case and
    // punctuation are ignored when comparing, and signs without letters or digits do not count as
    // words. Without a loop, inner spacing stays as it was.
    const std::pair<const char*, const char*> loops[] = {
        {"das das das das das ist gut", "das ist gut"},
        {"ja ja ja", "ja ja ja"},
        {"Ja, ja, ja, ja, gut", "Ja, gut"},
        {"eins  zwei drei vier", "eins  zwei drei vier"},
        {"ja ja ja ja.", "ja."},
        {"  so so so so  ", "so"},
        {"- - - - weiter", "- - - - weiter"},
        {"nein nein nein Nein! ok", "nein! ok"},
        {"", ""},
    };
    for (const auto& [input, expected] : loops)
        EXPECT_EQ(StreamCut::collapseRepetitionLoops(input), expected) << input;
}

// A dictated number read digit by digit keeps every digit, as in the local clean-up.
TEST(StreamCutWordsTest, CountsAreNoLoops) {
    // The exemption covers number words in German and English, digits, fractions and words that
    // contain a digit. It is decided for each run on its own: in the last two cases the "so" and
    // "ja" runs collapse while the numbers after them stay complete.
    const std::pair<const char*, const char*> cases[] = {
        {"null null null null", "null null null null"},
        {"Meine Nummer ist 0 1 1 1 1 5", "Meine Nummer ist 0 1 1 1 1 5"},
        {"1, 1, 1, 1.", "1, 1, 1, 1."},
        {"Eins eins eins eins zwei", "Eins eins eins eins zwei"},
        {"five five five five", "five five five five"},
        {"\u00BD \u00BD \u00BD \u00BD", "\u00BD \u00BD \u00BD \u00BD"},
        {"3a 3a 3a 3a", "3a 3a 3a 3a"},
        {"so so so so null null null null", "so null null null null"},
        {"ja ja ja ja, fünf fünf fünf fünf", "ja, fünf fünf fünf fünf"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(StreamCut::collapseRepetitionLoops(input), expected) << input;
}

}  // namespace
}  // namespace varn
