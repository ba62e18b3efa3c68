#include "varn/notes/HybridSynthesizer.h"

#include <gtest/gtest.h>

#include "MeetingFixtures.h"
#include "notes/StyleIndex.h"

namespace varn {
namespace {

// Six keywords or more: qualifies for a gap topic.
const std::string kRich = "Messestand Planung Aufbau Beleuchtung Teppich Transport";
// Two keywords: too thin.
const std::string kThin = "Kurze Frage dazu.";

std::vector<std::vector<std::string>> runsOf(const std::vector<GapTopic>& topics) {
    std::vector<std::vector<std::string>> out;
    for (const auto& topic : topics)
        out.push_back(topic.segmentIds);
    return out;
}

TEST(HybridSynthesizer, GapTopicsBreakAtLongPauses) {
    using Runs = std::vector<std::vector<std::string>>;
    const std::vector<TranscriptSegment> close{testing::segment("b", 100, 110, kRich),
                                               testing::segment("a", 0, 10, kRich)};
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(close, {}, 6)), (Runs{{"a", "b"}}));
    const std::vector<TranscriptSegment> apart{testing::segment("a", 0, 10, kRich),
                                               testing::segment("b", 100.5, 110, kRich)};
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(apart, {}, 6)), (Runs{{"a"}, {"b"}}));
    // The thin segment neither joins nor breaks the run.
    const std::vector<TranscriptSegment> thin{testing::segment("a", 0, 10, kRich),
                                              testing::segment("t", 20, 30, kThin),
                                              testing::segment("b", 90, 100, kRich)};
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(thin, {}, 6)), (Runs{{"a", "b"}}));
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics({testing::segment("t", 0, 5, kThin)}, {}, 6)),
              Runs{});
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics({testing::segment("t", 0, 5, kThin)}, {}, 2)),
              (Runs{{"t"}}));
    EXPECT_TRUE(HybridSynthesizer::gapTopics({}, {}, 6).empty());

    const auto topic = HybridSynthesizer::gapTopics(close, {}, 6).front();
    EXPECT_EQ(topic.t0, 0);
    EXPECT_EQ(topic.t1, 110);
}

TEST(HybridSynthesizer, GapTopicKeywordsByCountThenAlphabet) {
    const std::vector<TranscriptSegment> run{
        testing::segment("a", 0, 10, "Zelt Zelt Boden Anker Anker Tau Tau Tau Seil Mast"),
        testing::segment("b", 10, 20, "Boden Seil Mast Mast Kai Kai Kai Kai Kai")};
    const auto topic = HybridSynthesizer::gapTopic(run, {}, run);
    // Mast 3; Anker, Boden, Seil, Zelt 2; the three-letter "tau" and "kai" never count.
    EXPECT_EQ(topic.keywords, (std::vector<std::string>{"mast", "anker", "boden"}));
}

TEST(HybridSynthesizer, GapTopicLineAndExcerpt) {
    // The first sentence condenses to a line that passes: it becomes the excerpt. ("mit" stays:
    // it stands more than two words after the verb.)
    const std::vector<TranscriptSegment> run{testing::segment(
        "s1", 5, 15,
        "Also wir rechnen ehrlich gesagt mit ungefähr 500 Teilnehmern in Berlin. Und sonst "
        "nichts.")};
    const auto topic = HybridSynthesizer::gapTopic(run, run, {});
    ASSERT_TRUE(topic.line.has_value());
    EXPECT_EQ(*topic.line, "Mit ungefähr 500 Teilnehmern in Berlin erwartet");
    EXPECT_EQ(
        topic.excerpt,
        Evidence("s1", "Also wir rechnen ehrlich gesagt mit ungefähr 500 Teilnehmern in Berlin.", 5,
                 15, "me"));

    // No sentence gives a line that passes (each is its own copy): the default excerpt, no line.
    const std::vector<TranscriptSegment> copies{
        testing::segment("s2", 30, 40, "Messestand Aufbau Beleuchtung. Teppich Transport Halle."),
        testing::segment("s3", 41, 50, "Noch mehr Worte.")};
    const auto bare = HybridSynthesizer::gapTopic(copies, copies, {});
    EXPECT_FALSE(bare.line.has_value());
    EXPECT_EQ(bare.excerpt, Evidence("s2", "Messestand Aufbau Beleuchtung.", 30, 40, "me"));
    EXPECT_FALSE(bare.toJson().contains("line"));
    EXPECT_EQ(bare.t0, 30);
    EXPECT_EQ(bare.t1, 50);
    EXPECT_EQ(bare.segmentIds, (std::vector<std::string>{"s2", "s3"}));

    // A segment without sentence marks: its whole text is the excerpt.
    const std::vector<TranscriptSegment> unmarked{testing::segment("s4", 0, 1, "  ")};
    EXPECT_EQ(HybridSynthesizer::gapTopic(unmarked, unmarked, {}).excerpt.quote, "  ");
}

// The index behind the gap topics' style checks gives NoteStyle::issues exactly.
TEST(HybridSynthesizer, IndexedStyleChecksEqualTheDirectOnes) {
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 5, "Die Halle kostet 800 Euro. Das Catering ist offen."),
        testing::segment("s2", 5, 9, "die halle kostet 800 euro pro tag"),
        testing::segment("s3", 9, 12, "Wir treffen uns am Montag!"),
        testing::segment("s4", 12, 14, "Ähm… ja"),
        testing::segment("s5", 14, 15, ""),
        testing::segment("s1", 15, 16, "Halle 800")};
    const StyleIndex index(segments);
    const std::vector<std::pair<std::string, EvidencedClaim::Kind>> lines{
        {"Halle kostet 800 Euro", EvidencedClaim::Kind::fact},
        {"Die Halle kostet 800 Euro pro Tag", EvidencedClaim::Kind::fact},
        {"Catering offen", EvidencedClaim::Kind::fact},
        {"Treffen am Montag", EvidencedClaim::Kind::fact},
        {"wir treffen uns am Montag", EvidencedClaim::Kind::decision},
        {"Beschluss: Halle 800", EvidencedClaim::Kind::decision},
        {"Ähm ja", EvidencedClaim::Kind::fact},
        {"", EvidencedClaim::Kind::fact},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn "
         "fünfzehn",
         EvidencedClaim::Kind::todo},
    };
    for (const auto& [line, kind] : lines)
        EXPECT_EQ(index.issues(line, kind), NoteStyle::issues(line, kind, segments)) << line;
}

}  // namespace
}  // namespace varn
