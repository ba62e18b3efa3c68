#include "varn/notes/SyntheticMeeting.h"

#include "varn/testing/MeetingFixtures.h"

#include <gtest/gtest.h>

#include "varn/meetings/TurnMerger.h"
#include "varn/notes/FoundationModelsEnricher.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Text.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::kMarchFirst;

TEST(SyntheticMeeting, IsFixedData) {
    const Meeting a = SyntheticMeeting::make(MeetingPrivacyProfile::privat, kMarchFirst);
    EXPECT_EQ(a.toJson(),
              SyntheticMeeting::make(MeetingPrivacyProfile::privat, kMarchFirst).toJson());
    Json other = SyntheticMeeting::make(MeetingPrivacyProfile::kunde, kMarchFirst).toJson();
    other["profile"] = "privat";
    EXPECT_EQ(a.toJson(), other);
    ASSERT_TRUE(a.endedAt.has_value());
    EXPECT_EQ(*a.endedAt - a.startedAt, 610);
    ASSERT_EQ(a.segments.size(), 9u);
    EXPECT_EQ(a.segments[1].text, SyntheticMeeting::budgetSentence);
    EXPECT_EQ(a.segments[1].attribution.label, SyntheticMeeting::guest().name);
    EXPECT_EQ(a.segments[2].attribution.label, SyntheticMeeting::owner().name);
    EXPECT_EQ(a.notes.size(), 4u);
}

// The sample meeting as the agent server would synthesise it without a model. The expected
// summary was read through once by hand: n1 is backed by the budget sentence, n2 by its start
// date and income, the flyer promise is the transcript's to-do, the workshop is the one gap.
TEST(SyntheticMeeting, SynthesisMatchesTheReviewedSummary) {
    const Meeting meeting = SyntheticMeeting::make(MeetingPrivacyProfile::privat, kMarchFirst);
    const HybridSynthesizer synthesizer(std::make_shared<FoundationModelsEnricher>(), std::nullopt);
    const MeetingSummary summary = synthesizer.synthesize(meeting);
    const Json actual = summary.toJson();
    EXPECT_EQ(actual, synthesizer.synthesize(meeting).toJson());

    const auto golden =
        json::parse(testing::readFile(std::string(VARN_TEST_FIXTURES) + "/sample-summary.json"));
    ASSERT_TRUE(golden.has_value());
    EXPECT_EQ(actual, *golden) << json::dump(actual, json::Layout::pretty);

    // Every kept transcript claim still passes the guard and quotes its segment verbatim.
    const auto merged = TurnMerger::merge(meeting.segments);
    std::vector<EvidencedClaim> kept = summary.todos;
    for (const auto& bullet : summary.bullets)
        kept.insert(kept.end(), bullet.claims.begin(), bullet.claims.end());
    for (const auto& claim : kept) {
        SCOPED_TRACE(claim.text);
        EXPECT_TRUE(NumberGuard::verify(claim, merged, meeting.notes).empty());
        for (const auto& entry : claim.evidence) {
            const auto segment = meeting.segment(entry.segmentId);
            ASSERT_TRUE(segment.has_value());
            EXPECT_NE(segment->text.find(entry.quote), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace varn
