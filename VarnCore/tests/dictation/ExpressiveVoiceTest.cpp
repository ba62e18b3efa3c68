/*
 * Checks how words that were held long in a recording get extra vowels in the written text. Pieces
 * and tokens pair up by index and are joined into timed words; the loudness of the recording
 * around a word says how long its sound was held, and that length picks the number of added
 * vowels. The helpers are tested one by one, and apply runs the whole path. Where the inputs do
 * not fit together, apply hands the text back as it came.
 */
#include "varn/dictation/ExpressiveVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace varn {
namespace {

using Token = ExpressiveVoice::Token;
using VoiceWord = ExpressiveVoice::Word;
using Samples = std::vector<std::int16_t>;

constexpr ExpressiveVoice::Options kOn{.enabled = true, .allowExclamation = true};

// A recording of `seconds`, loud (a square wave of amplitude 16384) in the given stretches.
Samples loudRecording(double seconds, const std::vector<std::pair<double, double>>& loud,
                      std::int16_t amplitude = 16384) {
    // There are 16000 samples to a second, so 2 s make 32000 samples.
    Samples samples(static_cast<std::size_t>(seconds * 16000), 0);
    for (const auto& [from, to] : loud) {
        // The second bound cuts off a stretch that reaches past the end of the recording, which
        // would otherwise write outside the vector.
        for (auto i = static_cast<std::size_t>(from * 16000);
             i < static_cast<std::size_t>(to * 16000) && i < samples.size(); ++i) {
            // The sign flips with each sample while the size stays the same, so a loud frame has
            // an exact level: 16384 of 32768 is 0.5.
            samples[i] = static_cast<std::int16_t>(i % 2 == 0 ? amplitude : -amplitude);
        }
    }
    return samples;
}

// «Nein» held for `held` seconds, followed by `tail` as a piece of its own.
std::string applyNein(const std::string& text, double held, const std::string& tail,
                      ExpressiveVoice::Options options = kOn, Mode mode = Mode::chat) {
    // The blank in front marks the start of a word. A tail without one, such as ".", belongs to
    // the word before it.
    std::vector<std::string> pieces = {" Nein"};
    std::vector<Token> tokens = {Token{0.0, held, 0.9f}};
    if (!tail.empty()) {
        pieces.push_back(tail);
        tokens.push_back(Token{held, held + 0.05, 0.9f});
    }
    // One second of silence follows the word, so the held sound has a clear end inside the
    // recording.
    return ExpressiveVoice::apply(text, tokens, pieces, loudRecording(held + 1.0, {{0.0, held}}),
                                  mode, options);
}

TEST(ExpressiveVoiceTest, HeldInterjectionIsStretchedAndExclaimed) {
    // 0.9 s lies between 0.85 and 1.3 and gives four extra vowels, so one "e" becomes five. A
    // single full stop turns into "!", and a text without a closing mark gets one; "?" and ".."
    // stay as they are.
    EXPECT_EQ(applyNein("Nein.", 0.9, "."), "Neeeeein!");
    EXPECT_EQ(applyNein("Nein?", 0.9, "?"), "Neeeeein?");
    EXPECT_EQ(applyNein("Nein", 0.9, ""), "Neeeeein!");
    EXPECT_EQ(applyNein("Nein..", 0.9, ".."), "Neeeeein..");
    EXPECT_EQ(applyNein("NEIN.", 0.9, "."), "NEEEEEIN!");
    // From 1.8 s on the stretch is at its limit of eight extra vowels, which makes nine in all.
    EXPECT_EQ(applyNein("Nein.", 2.0, "."), "N" + std::string(9, 'e') + "in!");
    EXPECT_EQ(applyNein("Nein.", 0.9, ".", {.enabled = true, .allowExclamation = false}),
              "Neeeeein.");
    // Briefly said: no stretch and, held below 0.45 s, no shout.
    EXPECT_EQ(applyNein("Nein.", 0.3, "."), "Nein.");
    // The text ends in white space: no exclamation.
    EXPECT_EQ(applyNein("Nein ", 0.9, ""), "Neeeeein ");
}

TEST(ExpressiveVoiceTest, UnchangedWhenOffOrInputsDoNotFit) {
    EXPECT_EQ(applyNein("Nein.", 0.9, ".", kOn, Mode::code), "Nein.");
    EXPECT_EQ(applyNein("Nein.", 0.9, ".", {.enabled = false, .allowExclamation = true}), "Nein.");

    // 22 tokens for 23 pieces.
    std::vector<std::string> pieces(23, " nein");
    std::vector<Token> tokens;
    for (int i = 0; i < 22; ++i)
        tokens.push_back(Token{i * 1.0, i * 1.0 + 0.9, 0.9f});
    const Samples samples = loudRecording(24, {{0, 24}});
    std::string text;
    for (int i = 0; i < 23; ++i)
        text += "nein ";
    // Joining stops at the shorter list, so 22 words would face 23 occurrences in the text. The
    // whole text stays as it was; the 22 that have a token are not stretched alone.
    EXPECT_EQ(ExpressiveVoice::apply(text, tokens, pieces, samples, Mode::chat, kOn), text);

    const std::vector<std::string> one = {" Nein"};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A time that is not finite at either end rules the word out. Converting such a value to an
    // integer frame number is undefined in C++, so it has to be sorted out before that step.
    for (const Token& token : {Token{nan, 0.9, 1}, Token{0, inf, 1}, Token{-inf, 0.9, 1}}) {
        EXPECT_EQ(ExpressiveVoice::apply("Nein", {token}, one, loudRecording(2, {{0, 0.9}}),
                                         Mode::chat, kOn),
                  "Nein");
    }
    // Finite times far outside the recording are held inside it before they become frames.
    EXPECT_EQ(ExpressiveVoice::apply("Nein", {Token{0, 1e300, 1}}, one,
                                     loudRecording(2, {{0, 0.9}}), Mode::chat, kOn),
              "Neeeeein!");
    // The two ends do not behave alike: a far end still allows the stretch above, a far start
    // gives none.
    EXPECT_EQ(ExpressiveVoice::apply("Nein", {Token{-1e300, 0.9, 1}}, one,
                                     loudRecording(2, {{0, 0.9}}), Mode::chat, kOn),
              "Nein");
    EXPECT_EQ(ExpressiveVoice::apply("", {Token{0, 0.9, 1}}, one, loudRecording(2, {{0, 0.9}}),
                                     Mode::chat, kOn),
              "");
    EXPECT_EQ(ExpressiveVoice::apply("Nein", {Token{0, 0.9, 1}}, one, {}, Mode::chat, kOn), "Nein");
    // Silence has no loud frame.
    EXPECT_EQ(ExpressiveVoice::apply("Nein", {Token{0, 0.9, 1}}, one, loudRecording(2, {}),
                                     Mode::chat, kOn),
              "Nein");
}

TEST(ExpressiveVoiceTest, OccurrencesMustPairWithWords) {
    // Two «ja» in the text but one among the words: neither is stretched.
    const std::vector<std::string> pieces = {" Ja", ",", " gut"};
    const std::vector<Token> tokens = {{0, 0.9, 1}, {0.9, 0.95, 1}, {1.2, 1.5, 1}};
    const Samples samples = loudRecording(2.5, {{0, 0.9}, {1.2, 1.5}});
    EXPECT_EQ(ExpressiveVoice::apply("Ja, gut, ja", tokens, pieces, samples, Mode::chat, kOn),
              "Ja, gut, ja");
    // «gut» lasts 0.3 s and stays short. The closing full stop becomes "!" all the same, although
    // the held word «ja» stands at the front.
    EXPECT_EQ(ExpressiveVoice::apply("Ja, gut.", tokens, pieces, samples, Mode::chat, kOn),
              "Jaaaaa, gut!");
    // A "!" is appended to a letter only where the stretched word ends the text.
    EXPECT_EQ(ExpressiveVoice::apply("Ja, gut", tokens, pieces, samples, Mode::chat, kOn),
              "Jaaaaa, gut");
}

TEST(ExpressiveVoiceTest, ComeOn) {
    const std::vector<std::string> pieces = {" come", " on"};
    const std::vector<Token> tokens = {{0, 0.3, 1}, {0.3, 1.3, 1}};
    const Samples samples = loudRecording(2.5, {{0, 1.3}});
    // «on» runs from 0.3 to 1.3 s, and 1.0 s gives four extra vowels. «come» is needed to make
    // «on» a candidate but is not changed itself.
    EXPECT_EQ(ExpressiveVoice::apply("come on", tokens, pieces, samples, Mode::chat, kOn),
              "come ooooon!");
    // Blanks and capitals of the text survive: the added letters are lower case behind the capital
    // "O".
    EXPECT_EQ(ExpressiveVoice::apply("Come  On", tokens, pieces, samples, Mode::chat, kOn),
              "Come  Ooooon!");
    // «on» without «come» before it among the words is no candidate.
    EXPECT_EQ(ExpressiveVoice::apply("go on", {{0, 0.3, 1}, {0.3, 1.3, 1}}, {" go", " on"}, samples,
                                     Mode::chat, kOn),
              "go on");

    // The hits are at 5 and 40. The bare "on" at 9, the one behind three blanks at 20 and the one
    // behind "become" at 31 do not count; two blanks, as in the case above, still do.
    const UTF16Text text("come on, on, come   on, become on, come on");
    const auto ranges = ExpressiveVoice::occurrences("on", text);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (UTF16Text::Range{5, 2}));
    EXPECT_EQ(ranges[1], (UTF16Text::Range{40, 2}));
    // The hits are "ja", "Ja" and "JA". Case does not matter, but a word inside a longer one, a
    // hyphenated word, a tag or a domain name is left out.
    EXPECT_EQ(
        ExpressiveVoice::occurrences("ja", UTF16Text("ja Ja! jaja ja-ja #ja ja.de JA")).size(), 3u);
}

TEST(ExpressiveVoiceTest, WordsFromPiecesAndTokens) {
    // A blank or U+2581 opens a word and other pieces are added to the open one, so "so" and "wie"
    // become "sowie" from 1.0 to 1.3. Punctuation does not lengthen a word: "ja" ends at 0.4
    // although its comma runs to 0.5.
    const auto words = ExpressiveVoice::words(
        {" Ja", ",", " gut", "\u2581so", "wie", "!"},
        {{0, 0.4, 1}, {0.4, 0.5, 1}, {0.6, 0.9, 1}, {1.0, 1.1, 1}, {1.1, 1.3, 1}, {1.3, 1.4, 1}});
    EXPECT_EQ(words,
              (std::vector<VoiceWord>{{"ja", 0, 0.4}, {"gut", 0.6, 0.9}, {"sowie", 1.0, 1.3}}));
    // The first piece starts a word without a marker; stops at the shorter list; punctuation-only
    // words are dropped.
    EXPECT_EQ(ExpressiveVoice::words({"«Hallo»", " …", " du"}, {{0, 1, 1}, {1, 2, 1}}),
              (std::vector<VoiceWord>{{"hallo", 0, 1}}));
}

TEST(ExpressiveVoiceTest, TablesAndHelpers) {
    EXPECT_EQ(ExpressiveVoice::stretchVowel().size(), 23u);
    EXPECT_EQ(ExpressiveVoice::stretchVowel().at("please"), "e");

    // Each step includes its lower bound: 0.55, 0.85, 1.3 and 1.8 s give 2, 4, 6 and 8. A negative
    // length or NaN must fall through to 0.
    const std::pair<double, std::int64_t> extras[] = {
        {0.549, 0}, {0.55, 2},
        {0.849, 2}, {0.85, 4},
        {1.3, 6},   {1.799, 6},
        {1.8, 8},   {30, 8},
        {-1, 0},    {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& [duration, extra] : extras)
        EXPECT_EQ(ExpressiveVoice::extraVowels(duration), extra) << duration;

    // The copies go in at the first match of the vowel, so "please" grows at its first "e". They
    // are capitals in a word written in capitals, but a single letter does not count as such a
    // word: "A" gives "Aa". A word without the vowel is returned unchanged.
    EXPECT_EQ(ExpressiveVoice::stretch("nein", "e", 2), "neeein");
    EXPECT_EQ(ExpressiveVoice::stretch("Ja", "a", 2), "Jaaa");
    EXPECT_EQ(ExpressiveVoice::stretch("JA", "a", 2), "JAAA");
    EXPECT_EQ(ExpressiveVoice::stretch("please", "e", 2), "pleeease");
    EXPECT_EQ(ExpressiveVoice::stretch("J", "a", 2), "J");
    EXPECT_EQ(ExpressiveVoice::stretch("A", "a", 1), "Aa");

    // Text in code mode is not stretched, so these apps, which count as code elsewhere, are moved
    // to chat here. Other modes pass through whatever the app is.
    EXPECT_EQ(ExpressiveVoice::mode(Mode::code, "com.example.T3Code"), Mode::chat);
    EXPECT_EQ(ExpressiveVoice::mode(Mode::code, "dev.t3-code.nightly"), Mode::chat);
    EXPECT_EQ(ExpressiveVoice::mode(Mode::code, std::nullopt), Mode::code);
    EXPECT_EQ(ExpressiveVoice::mode(Mode::email, "com.example.T3Code"), Mode::email);

    // Positions are UTF-16 offsets: the first stop is at 2 and the closing "!" at 10. From 3 on,
    // that closing mark does not count as a sentence end, while a line break does. A position past
    // the end is allowed.
    const UTF16Text sentence("Ja. Gut so!");
    EXPECT_FALSE(ExpressiveVoice::noSentenceEndAfter(0, sentence));
    EXPECT_TRUE(ExpressiveVoice::noSentenceEndAfter(3, sentence));
    EXPECT_TRUE(ExpressiveVoice::noSentenceEndAfter(99, sentence));
    EXPECT_FALSE(ExpressiveVoice::noSentenceEndAfter(0, UTF16Text("a\nb")));
    EXPECT_TRUE(ExpressiveVoice::onlyPunctuationAfter(10, sentence));
    EXPECT_FALSE(ExpressiveVoice::onlyPunctuationAfter(3, sentence));
}

TEST(ExpressiveVoiceTest, LevelsAndHeldSpans) {
    // A frame is 320 samples, or 20 ms, so 319 samples hold none. The 2 s below give 100 frames.
    EXPECT_EQ(ExpressiveVoice::levels(Samples(319, 1000)), std::nullopt);
    EXPECT_EQ(ExpressiveVoice::levels(Samples(32000, 0)), std::nullopt);
    const auto levels = ExpressiveVoice::levels(loudRecording(2, {{0.5, 1.1}}));
    ASSERT_TRUE(levels);
    EXPECT_EQ(levels->frames.size(), 100u);
    EXPECT_FLOAT_EQ(levels->threshold, 0.008f);
    // The median covers loud frames only: 70 of the 100 frames are silent and would pull it down
    // to 0.
    EXPECT_FLOAT_EQ(levels->loudMedian, 0.5f);

    // A word from 0.5 s with the sound held 0.6 s; 0.70 s and 0.65 s words give 2 extra vowels.
    const auto span = ExpressiveVoice::vowelSpan(levels->frames, 0.5, 2.0, levels->threshold);
    EXPECT_NEAR(span.duration, 0.6, 1e-9);
    EXPECT_FLOAT_EQ(span.peak, 0.5f);
    for (const double wordLength : {0.70, 0.65}) {
        // The length of the word may add at most 0.15 s to the measured sound. With 0.6 s of
        // sound, words of 0.70 and 0.65 s give 0.70 and 0.65, both in the step from 0.55 to 0.85.
        const double held = std::max(span.duration, std::min(span.duration + 0.15, wordLength));
        EXPECT_EQ(ExpressiveVoice::extraVowels(held), 2) << wordLength;
    }
    // The sound must start within ten frames of the window.
    EXPECT_EQ(ExpressiveVoice::vowelSpan(levels->frames, 0.28, 2.0, levels->threshold).duration, 0);
    EXPECT_NEAR(ExpressiveVoice::vowelSpan(levels->frames, 0.32, 2.0, levels->threshold).duration,
                0.6, 1e-9);
    EXPECT_EQ(ExpressiveVoice::vowelSpan(levels->frames, 1.5, 1.5, levels->threshold).duration, 0);

    // Up to three quiet frames inside the sound keep it going; four end it.
    std::vector<float> frames = {1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The sound covers frames 0 to 5, and six frames of 20 ms make 0.12 s. The four quiet frames
    // that end it are not counted, and the last loud frame is not reached.
    EXPECT_NEAR(ExpressiveVoice::vowelSpan(frames, 0, 1, 0.5f).duration, 0.12, 1e-9);
}

}  // namespace
}  // namespace varn
