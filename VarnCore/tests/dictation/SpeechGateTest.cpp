/*
 * Feeds hand-made recordings, transcripts and switches to SpeechGate and checks the verdicts. pre
 * looks at samples alone, post at a text with its confidence; both answer with a German reason to
 * reject, or with nothing to let the take pass. Between them, the level tests pin how samples
 * become decibel figures through frameDb, percentile and features. The last test covers the on/off
 * switch, first with a store passed in and then with the process-wide one, which it has to detach
 * again at the end.
 */
#include "varn/dictation/SpeechGate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "varn/platform/UserDefaults.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using FloatSamples = std::vector<float>;
using testing::ScopedEnv;

// 320 samples are 20 ms at 16000 samples per second. The patterns below count in this unit, so it
// has to match the gate's own frame length or the expected times no longer fit.
constexpr std::size_t kFrame = 320;

FloatSamples silence(std::size_t count) {
    return FloatSamples(count, 0.0f);
}

// Frames of level 0.1 (loud, 'L') or silence ('.'), one character per frame.
FloatSamples frames(std::string_view pattern) {
    FloatSamples out;
    for (const char c : pattern)
        out.insert(out.end(), kFrame, c == 'L' ? 0.1f : 0.0f);
    return out;
}

TEST(SpeechGateTest, PreRejectsShortAndFlatTakes) {
    FloatSamples halfAndHalf = silence(8000);
    halfAndHalf.insert(halfAndHalf.end(), 8000, 0.1f);
    // The length is judged before the level, which is why an empty take reads "zu kurz". The limit
    // is 4800 samples, or 0.3 s. A full second at a constant 0.1 is loud but still rejected: what
    // passes is a contrast between quiet and loud parts.
    struct Case {
        const char* name;
        FloatSamples samples;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"4799 samples", FloatSamples(4799, 0.1f), "zu kurz"},
        {"empty", {}, "zu kurz"},
        {"4800 silent samples", silence(4800), "keine Sprache (Pegel)"},
        {"one second of silence", silence(16000), "keine Sprache (Pegel)"},
        {"one second at 0.1", FloatSamples(16000, 0.1f), "keine Sprache (Pegel)"},
        {"half silence, half speech", halfAndHalf, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechGate::pre(c.samples), c.reason) << c.name;
}

TEST(SpeechGateTest, FeaturesCountLoudFramesAndRuns) {
    FloatSamples halfAndHalf = silence(8000);
    halfAndHalf.insert(halfAndHalf.end(), 8000, 0.1f);
    // 16000 samples make 50 frames, 25 of them loud: 25 × 0.02 s = 0.5 s, in one run. Amplitude
    // 0.1 is 20·log10(0.1) = −20 dB, and −20 − (−120) gives the dynamic of 100. The tolerance is
    // there because 0.1f is not exactly 0.1.
    const auto features = SpeechGate::features(halfAndHalf, 10, -45);
    EXPECT_DOUBLE_EQ(features.seconds, 1.0);
    EXPECT_DOUBLE_EQ(features.loudSeconds, 0.5);
    EXPECT_DOUBLE_EQ(features.longestRun, 0.5);
    EXPECT_EQ(features.floorDb, -120);
    EXPECT_NEAR(features.peakDb, -20, 1e-4);
    EXPECT_NEAR(features.p95Db, -20, 1e-4);
    EXPECT_NEAR(features.dynamicDb(), 100, 1e-4);

    struct Case {
        const char* pattern;
        double loudSeconds;
        // A run bridges up to three quiet frames and counts them: "L...L" spans 5 frames, 0.10 s,
        // although 0.04 s are loud. Four quiet frames break it, so "L....L" leaves single frames
        // of 0.02 s.
        double longestRun;
    };
    // Silence around, so the floor is -120 and the threshold -45 dB.
    const Case cases[] = {
        {"..........L...L..........", 0.04, 0.10}, {"..........L....L.........", 0.04, 0.02},
        {"..........L.L.L....LL.L..", 0.12, 0.10}, {"..........LL..L..L.......", 0.08, 0.16},
        {".........................", 0.00, 0.00},
    };
    for (const Case& c : cases) {
        const auto f = SpeechGate::features(frames(c.pattern), 10, -45);
        EXPECT_NEAR(f.loudSeconds, c.loudSeconds, 1e-12) << c.pattern;
        EXPECT_NEAR(f.longestRun, c.longestRun, 1e-12) << c.pattern;
    }

    // 100 samples fill no frame, so the levels fall back to −120 while seconds still counts the
    // samples.
    const auto none = SpeechGate::features(silence(100), 10, -45);
    EXPECT_EQ(none, (SpeechGate::Features{.seconds = 100.0 / 16000,
                                          .peakDb = -120,
                                          .floorDb = -120,
                                          .p50Db = -120,
                                          .p95Db = -120,
                                          .loudSeconds = 0,
                                          .longestRun = 0}));
}

TEST(SpeechGateTest, FrameLevelsAndPercentiles) {
    EXPECT_TRUE(SpeechGate::frameDb(silence(319)).empty());
    FloatSamples mixed = silence(320);
    mixed.insert(mixed.end(), 320, 1.0f);
    mixed.insert(mixed.end(), 319, 0.5f);  // a partial frame is ignored
    const auto levels = SpeechGate::frameDb(mixed);
    // Stops the test here if the count is off, since the next lines index into the levels.
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[0], -120);
    EXPECT_NEAR(levels[1], 0, 1e-6);

    // The list need not be sorted. The results fit the index p × (n − 1) rounded down: 0.95 × 2 =
    // 1.9 picks the second smallest, 2. A p outside 0 to 1 is clamped, and NaN gives the lowest
    // value.
    const std::vector<float> three = {3, 1, 2};
    const std::pair<double, float> cases[] = {
        {0.1, 1},
        {0.5, 2},
        {0.95, 2},
        {1.0, 3},
        {-1, 1},
        {7, 3},
        {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& [p, expected] : cases)
        EXPECT_EQ(SpeechGate::percentile(three, p), expected) << p;
    EXPECT_EQ(SpeechGate::percentile({}, 0.5), -120);
}

TEST(SpeechGateTest, PostRejectsShortUnsureTexts) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Up to three words are rejected when the confidence is below 0.75; four words or none pass.
    // The comparison uses the unrounded value, so 0.7499 fails although the message shows 0.75.
    // NaN passes, as it compares false with everything.
    struct Case {
        const char* text;
        float confidence;
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"ja", 0.5f, "unsicher (0.50)"},
        {"ja", 0.123f, "unsicher (0.12)"},
        {"ja", 0.75f, std::nullopt},
        {"ja", 0.7499f, "unsicher (0.75)"},
        {" eins\tzwei\ndrei ", 0.1f, "unsicher (0.10)"},
        {"eins zwei drei vier", 0.1f, std::nullopt},
        {"", 0.1f, std::nullopt},
        {"  \n", 0.1f, std::nullopt},
        {"ja", nan, std::nullopt},
        {"ja", -0.25f, "unsicher (-0.25)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SpeechGate::post(c.text, c.confidence), c.reason) << c.text << c.confidence;
}

TEST(SpeechGateTest, EnabledByEnvironmentThenUserDefault) {
    // The variable can switch the gate off but not on: "0" beats a stored true, while "1" leaves a
    // stored false in force. The match is exact, so " 0" has no effect. In the store, just the
    // boolean false disables; the text "false" and the number 0 do not.
    struct Case {
        std::optional<std::string> environment;
        std::optional<Json> stored;
        bool enabled;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true}, {"0", Json(true), false},
        {"0", std::nullopt, false},         {"1", Json(false), false},
        {"1", std::nullopt, true},          {"", Json(false), false},
        {" 0", Json(true), true},           {std::nullopt, Json(false), false},
        {std::nullopt, Json(true), true},   {std::nullopt, Json("false"), true},
        {std::nullopt, Json(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.environment.value_or("(unset)") + " " + (c.stored ? c.stored->dump() : "-"));
        ScopedEnv env("ORVANTA_SPEECH_GATE", c.environment);
        InMemoryUserDefaults defaults;
        if (c.stored) defaults.set("speechGate", *c.stored);
        EXPECT_EQ(SpeechGate::enabled(defaults), c.enabled);
    }

    // The process-wide defaults are read on every call.
    auto shared = std::make_shared<InMemoryUserDefaults>();
    UserDefaults::setStandard(shared);
    ScopedEnv env("ORVANTA_SPEECH_GATE", std::nullopt);
    EXPECT_TRUE(SpeechGate::enabled());
    shared->set("speechGate", false);
    EXPECT_FALSE(SpeechGate::enabled());
    shared->remove("speechGate");
    EXPECT_TRUE(SpeechGate::enabled());
    // Detaches this test's store, which later tests in the same process would otherwise read.
    // EXPECT checks do not end a test, so this line is reached even after a failure.
    UserDefaults::setStandard(nullptr);
}

}  // namespace
}  // namespace varn
