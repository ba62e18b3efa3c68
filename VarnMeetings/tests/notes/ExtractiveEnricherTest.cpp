/*
 * Checks that the enricher turns a note and its transcript evidence into claims: sentences that
 * share a keyword with the note are picked, and cue phrases mark a sentence as a decision or a
 * to-do. A claim points back to the segment it came from.
 */
#include "varn/notes/ExtractiveEnricher.h"

#include <gtest/gtest.h>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Kind = EvidencedClaim::Kind;

TEST(ExtractiveEnricher, PicksSentencesThatShareKeywords) {
    const Meeting meeting = testing::bareMeeting();
    const std::vector<TranscriptSegment> evidence{
        testing::segment("s1", 0, 10,
                         "Das machen wir so mit dem Angebot. Ich schicke das Angebot bis Freitag. "
                         "Die Angebote sind gut. Noch ein Angebot."),
        testing::segment("s2", 10, 20, "Das Angebot steht.")};
    ExtractiveEnricher enricher;
    // All five sentences contain "Angebot", one of them inside "Angebote", yet three become
    // claims.
    auto claims = enricher.enrich(MeetingNote("n1", "Angebot", 0), evidence, meeting);
    ASSERT_EQ(claims.size(), 3u);
    EXPECT_EQ(claims[0].kind, Kind::decision);
    EXPECT_FALSE(claims[0].speakerId.has_value());
    EXPECT_EQ(claims[1].kind, Kind::todo);
    EXPECT_EQ(claims[1].speakerId, "me");
    EXPECT_EQ(claims[2].text, "Die Angebote sind gut.");
    enricher.maxPerNote = 0;
    // A limit of 0 does not switch the enricher off: one claim still comes.
    EXPECT_EQ(enricher.enrich(MeetingNote("n1", "Angebot", 0), evidence, meeting).size(), 1u);
    // "so" also stands in the first sentence, but no word of this note counts as a keyword.
    EXPECT_TRUE(enricher.enrich(MeetingNote("n1", "12 und so", 0), evidence, meeting).empty());
    EXPECT_EQ(enricher.name(), "extractive-v1");
}

TEST(ExtractiveEnricher, SameSentenceInTwoSegmentsGivesTwoClaims) {
    const std::vector<TranscriptSegment> evidence{
        testing::segment("s1", 0, 10, "Die Halle ist gebucht."),
        testing::segment("s2", 10, 20, "Die Halle ist gebucht.")};
    // Merging equal texts would lose the second segment's quote and time.
    const auto claims = ExtractiveEnricher().enrich(MeetingNote("n1", "Halle", 0), evidence,
                                                    testing::bareMeeting());
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].evidence[0].segmentId, "s1");
    EXPECT_EQ(claims[1].evidence[0].segmentId, "s2");
    EXPECT_EQ(claims[1].evidence[0].t0, 10);
}

TEST(ExtractiveEnricher, Cues) {
    struct Case {
        std::string sentence;
        bool todo;
        bool decision;
    };
    // The two cues are independent, so a sentence can have both or neither, and case does not
    // matter.
    const std::vector<Case> cases{
        {"Ich schicke das Angebot bis Freitag.", true, false},
        {"Das MACHEN WIR so.", false, true},
        {"Wir haben das beschlossen, ich kümmere mich.", true, true},
        {"We decided, I'll send it.", true, true},
        {"Die Halle ist gebucht.", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(ExtractiveEnricher::hasTodoCue(c.sentence), c.todo);
        EXPECT_EQ(ExtractiveEnricher::hasDecisionCue(c.sentence), c.decision);
    }
}

}  // namespace
}  // namespace varn
