/*
 * Pins how microphone segments that repeat the system track are marked as suspected echoes.
 * Merging sorts the segments by start and identifier, then flags a microphone or room segment with
 * the first system segment that passes the tests of timing, word count and similarity; the
 * effective list leaves flagged segments out. Hand-made cases fix the thresholds and the order. At
 * the end, random transcripts compare the merge with a plain reference version written in this
 * file, so a change of the rules has to be made in both.
 */
#include "varn/meetings/TurnMerger.h"

#include "varn/testing/MeetingFixtures.h"

#include "varn/meetings/WordRoutines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_set>

namespace varn {
namespace {

using Flag = TranscriptSegment::Flag;

using testing::seg;

// The side that can be marked as an echo.
TranscriptSegment mic(std::string id, double t0, double t1, std::string text) {
    return seg(std::move(id), AudioSource::microphone(), t0, t1, std::move(text));
}

// The side an echo is measured against; it gets no flag itself.
TranscriptSegment sys(std::string id, double t0, double t1, std::string text) {
    return seg(std::move(id), AudioSource::system("zoom.us"), t0, t1, std::move(text));
}

// Reduces a result to its order, so a sorting failure prints identifiers and not whole segments.
std::vector<std::string> ids(const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> out;
    for (const auto& s : segments)
        out.push_back(s.id);
    return out;
}

// The echo target of the segment with `id` in `segments`, "" when it carries no flag.
std::string echoOf(const std::vector<TranscriptSegment>& segments, const std::string& id) {
    for (const auto& s : segments) {
        if (s.id == id) return s.flags.empty() ? "" : s.flags.front().of;
    }
    // Returning "?" and not "" makes a comparison in the caller fail as well, since "" would look
    // like a segment without a flag.
    ADD_FAILURE() << "no segment " << id;
    return "?";
}

// Six distinct words, above the default minimum, so cases using it on both sides are decided by
// timing alone.
const std::string kSentence = "wir starten jetzt mit dem Budget";

TEST(TurnMergerTest, MarksMicrophoneRepeatOfSystemSegment) {
    const auto merged =
        TurnMerger::merge({mic("m", 10.0, 12.0, kSentence),
                           sys("y", 10.1, 12.2, "Wir starten jetzt mit dem Budget.")});
    ASSERT_EQ(ids(merged), (std::vector<std::string>{"m", "y"}));
    // The system text differs in a capital letter and a full stop; the comparison works on words,
    // so neither matters.
    EXPECT_EQ(merged[0].flags, std::vector<Flag>{Flag::suspectedEcho("y")});
    EXPECT_TRUE(merged[1].flags.empty());
    // Marking changes nothing but the flags.
    EXPECT_EQ(merged[0].text, kSentence);
    EXPECT_EQ(merged[0].t0, 10.0);
    // The flagged copy is left out and the system segment speaks for both.
    EXPECT_EQ(ids(TurnMerger::effective(merged)), std::vector<std::string>{"y"});
}

TEST(TurnMergerTest, TimingAndWordThresholds) {
    struct Case {
        const char* name;
        TranscriptSegment microphone;
        TranscriptSegment system;
        bool marked;
    };
    // Most microphone segments last 2 s, so a system segment from 9 to 11.5 covers 1.5 / 2 = 0.75
    // and passes, while one ending at 10.9 covers 0.45 and does not. The word minimum counts
    // repeats, but similarity compares distinct words: "budget" four times against "Budget!" is 1
    // of 1. For "a b c d" and "a b c e", 3 words are shared out of 5 distinct ones.
    const Case cases[] = {
        {"system starts 0.4 s later", mic("m", 10.0, 12.0, kSentence),
         sys("y", 10.4, 12.2, kSentence), false},
        {"system starts 0.2 s later", mic("m", 10.0, 12.0, kSentence),
         sys("y", 10.2, 12.2, kSentence), true},
        {"system starts earlier, covers 1.5 of 2 s", mic("m", 10.0, 12.0, kSentence),
         sys("y", 9.0, 11.5, kSentence), true},
        {"system covers 0.9 of 2 s", mic("m", 10.0, 12.0, kSentence),
         sys("y", 9.0, 10.9, kSentence), false},
        {"system ends before the microphone starts", mic("m", 10.0, 12.0, kSentence),
         sys("y", 5.0, 9.0, kSentence), false},
        {"three words never", mic("m", 10.0, 12.0, "wir starten jetzt"),
         sys("y", 10.0, 12.0, "wir starten jetzt"), false},
        {"four words with repeats", mic("m", 10.0, 12.0, "budget budget budget budget"),
         sys("y", 10.0, 12.0, "Budget!"), true},
        {"similarity 3/5", mic("m", 10.0, 12.0, "a b c d"), sys("y", 10.0, 12.0, "a b c e"), false},
        {"similarity 4/5", mic("m", 10.0, 12.0, "a b c d"), sys("y", 10.0, 12.0, "a b c d e"),
         true},
        {"composed and decomposed umlauts are the same word",
         mic("m", 10.0, 12.0, "Mu\u0308ller sagt das Budget"),
         sys("y", 10.0, 12.0, "Müller sagt das Budget"), true},
        {"room microphone", seg("m", AudioSource::room(), 10.0, 12.0, kSentence),
         sys("y", 10.0, 12.0, kSentence), true},
        {"end before start gets the minimum duration", mic("m", 10.0, 9.0, kSentence),
         sys("y", 9.0, 11.0, kSentence), false},
    };
    for (const Case& c : cases) {
        const auto merged = TurnMerger::merge({c.microphone, c.system});
        EXPECT_EQ(echoOf(merged, "m"), c.marked ? "y" : "") << c.name;
        // The marking runs in one direction, so the system segment stays without a flag even where
        // the pair matches.
        EXPECT_EQ(echoOf(merged, "y"), "") << c.name;
    }
}

TEST(TurnMergerTest, ConfigThresholdsApply) {
    // Each pair below would stay unmarked under the defaults. The first reaches exactly 3 / 5 =
    // 0.6, so the similarity limit is inclusive.
    TurnMerger::Config loose;
    loose.minSimilarity = 0.6;
    loose.minWords = 3;
    loose.maxLead = 0.5;
    loose.minTimeOverlap = 0.4;
    EXPECT_EQ(
        echoOf(TurnMerger::merge({mic("m", 10, 12, "a b c d"), sys("y", 10, 12, "a b c e")}, loose),
               "m"),
        "y");
    // Needs two settings at once: three words are enough, and a system start 0.4 s later lies
    // within the lead of 0.5 s.
    EXPECT_EQ(
        echoOf(TurnMerger::merge({mic("m", 10, 12, "a b c"), sys("y", 10.4, 12, "a b c")}, loose),
               "m"),
        "y");
    // The system segment covers 10 to 10.8, which is 0.8 of 2 s and so just reaches 0.4.
    EXPECT_EQ(echoOf(TurnMerger::merge({mic("m", 10, 12, kSentence), sys("y", 8, 10.8, kSentence)},
                                       loose),
                     "m"),
              "y");
}

TEST(TurnMergerTest, FirstMatchingSystemSegmentByStartThenId) {
    const auto merged = TurnMerger::merge({
        sys("y3", 10.05, 12.0, kSentence),
        sys("y2", 10.0, 12.0, kSentence),
        mic("m", 10.0, 12.0, kSentence),
        sys("y1", 10.0, 12.0, kSentence),
    });
    EXPECT_EQ(ids(merged), (std::vector<std::string>{"m", "y1", "y2", "y3"}));
    // All three system segments match; y1 wins by start and then identifier although it comes last
    // in the input.
    EXPECT_EQ(merged[0].flags, std::vector<Flag>{Flag::suspectedEcho("y1")});
    // A long system segment that began early still counts after a short one that ended.
    const auto long_ = TurnMerger::merge({
        sys("early", 0.0, 100.0, kSentence),
        sys("short", 5.0, 6.0, "ganz andere worte hier"),
        mic("m", 50.0, 52.0, kSentence),
    });
    // "early" covers all of 50 to 52. A search that assumes ends rise along with starts would give
    // up at "short", which ended at 6 s, and miss it.
    EXPECT_EQ(echoOf(long_, "m"), "early");
}

TEST(TurnMergerTest, FlaggedSegmentsKeepTheirFlagsAndMergeIsStable) {
    const std::vector<TranscriptSegment> input = {
        seg("m", AudioSource::microphone(), 10.0, 12.0, kSentence, {Flag::suspectedEcho("old")}),
        sys("y", 10.0, 12.0, kSentence),
        mic("n", 20.0, 22.0, kSentence),
        sys("z", 20.0, 22.0, kSentence),
    };
    const auto once = TurnMerger::merge(input);
    // "y" would match "m" as well, but a segment that already has a flag is not examined again.
    EXPECT_EQ(once[0].flags, std::vector<Flag>{Flag::suspectedEcho("old")});
    EXPECT_EQ(echoOf(once, "n"), "z");
    // Merging its own output changes nothing, so running the merge repeatedly adds no second flag.
    EXPECT_EQ(TurnMerger::merge(once), once);
}

TEST(TurnMergerTest, SortsByStartThenIdAndEffectiveKeepsOrder) {
    const std::vector<TranscriptSegment> input = {
        mic("c", 5.0, 6.0, "eins"),
        sys("b", 1.0, 2.0, "zwei"),
        mic("a", 5.0, 6.0, "drei"),
        sys("d", 0.0, 1.0, "vier"),
    };
    EXPECT_EQ(ids(TurnMerger::merge(input)), (std::vector<std::string>{"d", "b", "a", "c"}));
    // Unlike the merge, this step does not sort: the input comes back in its own order.
    EXPECT_EQ(TurnMerger::effective(input), input);
    EXPECT_TRUE(TurnMerger::merge({}).empty());
    EXPECT_TRUE(TurnMerger::effective({}).empty());
    // Only microphone segments: nothing to compare against.
    EXPECT_EQ(
        echoOf(TurnMerger::merge({mic("m", 0, 2, kSentence), mic("n", 0, 2, kSentence)}), "n"), "");
}

// The marking written straight from its description, without any shortcut, to check the
// faster search over the system track against.
std::vector<TranscriptSegment> referenceMerge(std::vector<TranscriptSegment> segments,
                                              const TurnMerger::Config& config) {
    // Order comes first because the search below stops at the first match, which has to be the
    // earliest start and then the smallest identifier.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.t0 != b.t0 ? a.t0 < b.t0 : a.id < b.id;
    });
    // Pointers into `segments` stay valid because the vector is neither resized nor reordered from
    // here on; the loop below only adds flags.
    std::vector<const TranscriptSegment*> system;
    for (const auto& s : segments) {
        if (s.source.kind() == AudioSource::Kind::system) system.push_back(&s);
    }
    // Repeated words collapse here, so similarity is measured on distinct words.
    const auto set = [](const std::string& text) {
        const auto list = words(text);
        return std::unordered_set<std::string>(list.begin(), list.end());
    };
    for (auto& s : segments) {
        if (s.source.kind() == AudioSource::Kind::system || !s.flags.empty()) continue;
        // Counts the full word list with repeats, unlike the sets used for similarity.
        if (static_cast<std::int64_t>(words(s.text).size()) < config.minWords) continue;
        // The minimum keeps the division below defined for segments that end at or before their
        // start.
        const double duration = std::max(s.t1 - s.t0, 0.001);
        for (const TranscriptSegment* y : system) {
            // Negative when the two lie apart: 5 to 9 against 10 to 12 gives 9 - 10 = -1, which
            // fails any limit of zero or more.
            const double overlap = std::min(y->t1, s.t1) - std::max(s.t0, y->t0);
            if (!(overlap / duration >= config.minTimeOverlap && y->t0 - config.maxLead <= s.t0)) {
                continue;
            }
            const auto a = set(s.text);
            const auto b = set(y->text);
            std::size_t shared = 0;
            for (const auto& w : a)
                shared += b.count(w);
            // Shared words over all distinct words of both texts: 4 shared between sets of 4 and 5
            // give 4 / (4 + 5 - 4) = 0.8. Two empty sets would divide zero by zero and are decided
            // separately.
            const bool similar =
                a.empty() && b.empty()
                    ? config.minSimilarity <= 0
                    : double(shared) / double(a.size() + b.size() - shared) >= config.minSimilarity;
            if (similar) {
                s.flags.push_back(Flag::suspectedEcho(y->id));
                break;
            }
        }
    }
    return segments;
}

TEST(TurnMergerTest, AgreesWithTheDirectAlgorithmOnRandomTranscripts) {
    // The fixed seed yields the same transcripts on each run, so a failing round can be repeated
    // by its number.
    std::mt19937 random(20250301);
    const std::vector<std::string> vocabulary = {"budget", "plan", "quartal", "wir",
                                                 "jetzt",  "los",  "zahlen",  "team"};
    for (int round = 0; round < 200; ++round) {
        std::vector<TranscriptSegment> segments;
        const int count = static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) {
            std::string text;
            const int length = static_cast<int>(random() % 7);
            for (int w = 0; w < length; ++w)
                text += vocabulary[random() % 4] + " ";
            // Starts fall on quarter seconds below 10 s, so equal starts are common and the order
            // by identifier gets tested.
            const double t0 = static_cast<double>(random() % 40) / 4.0;
            // Durations run from -0.5 s to 3.25 s, which includes segments of no length and some
            // that end before they start.
            const double t1 = t0 + static_cast<double>(random() % 16) / 4.0 - 0.5;
            const auto kind = random() % 3;
            AudioSource source = kind == 0   ? AudioSource::microphone()
                                 : kind == 1 ? AudioSource::room()
                                             : AudioSource::system();
            segments.push_back(seg("s" + std::to_string(i), std::move(source), t0, t1, text));
        }
        TurnMerger::Config config;
        config.minWords = static_cast<std::int64_t>(random() % 3) + 1;
        config.minSimilarity = (random() % 2) ? 0.75 : 0.5;
        // With a limit of 0, a system segment that ends exactly where the other starts passes the
        // overlap test, since 0 >= 0.
        config.minTimeOverlap = (random() % 4 == 0) ? 0.0 : 0.5;
        EXPECT_EQ(TurnMerger::merge(segments, config), referenceMerge(segments, config))
            << "round " << round;
    }
}

}  // namespace
}  // namespace varn
