/*
 * Exercises the transcript functions on small lists of start, end and text: cutting to a trim
 * window, finding the words spoken near a time, filling in marker quotes with that lookup, and the
 * JSON form. Times passed in are seconds of the recording; the cutting functions return them
 * relative to the start of the window.
 */
#include "varn/clips/ClipTranscript.h"

#include <gtest/gtest.h>

#include <limits>

#include "ClipTestSupport.h"

namespace varn {
namespace {

using Segments = std::vector<ClipTranscriptSegment>;

TEST(ClipTranscriptTest, ContainedKeepsWholeSegmentsTrimmedCutsAtTheEdges) {
    const ClipTrim trim(2, 8, 10);
    const Segments segments{{1, 3, "über den Rand"}, {2, 4, "drin"},  {7, 8, "am Ende"},
                            {7.5, 9, "hinten"},      {5, 5, "leer"},  {kNaN, 4, "kaputt"},
                            {3, kInf, "offen"},      {6, 3, "falsch"}};
    // Only segments lying wholly in 2 to 8 stay, both ends included: {7, 8} passes and becomes {5,
    // 6}. Empty, reversed and NaN segments are dropped here and by trimmed.
    EXPECT_EQ(ClipTranscript::contained(segments, trim),
              (Segments{{0, 2, "drin"}, {5, 6, "am Ende"}}));
    // Overlapping segments are cut to the window, then shifted by 2: {1, 3} becomes {2, 3} and
    // then {0, 1}, and the infinite end becomes 8, then 6. Input order is kept, so the result is
    // not sorted by time.
    EXPECT_EQ(ClipTranscript::trimmed(segments, trim), (Segments{{0, 1, "über den Rand"},
                                                                 {0, 2, "drin"},
                                                                 {5, 6, "am Ende"},
                                                                 {5.5, 6, "hinten"},
                                                                 {1, 6, "offen"}}));
}

TEST(ClipTranscriptTest, QuotePrefersHoldingThenNearestThenEarlier) {
    const Segments apart{{1, 4, "vorher"}, {6, 9, "nachher"}};
    // Time 5 is 1 s from both segments, and the tie goes to the earlier one. The third argument is
    // the greatest distance allowed, so 0.5 finds nothing.
    EXPECT_EQ(ClipTranscript::quote(5, apart, 4), "vorher");
    EXPECT_EQ(ClipTranscript::quote(5, apart, 0.5), std::nullopt);
    EXPECT_EQ(ClipTranscript::quote(5.5, apart, 4), "nachher");
    EXPECT_EQ(ClipTranscript::quote(4, apart, 0), "vorher");  // ends included

    const Segments overlapping{{0, 10, "  lang "}, {4, 6, "kurz"}};
    EXPECT_EQ(ClipTranscript::quote(5, overlapping, 4), "  lang ");  // first in list, untrimmed

    const Segments reversed{{6, 9, "nachher"}, {1, 4, "vorher"}};
    // Earlier means earlier in time, not in the list: the tie gives the same answer with the order
    // reversed.
    EXPECT_EQ(ClipTranscript::quote(5, reversed, 4), "vorher");
    EXPECT_EQ(ClipTranscript::quote(5, {}, 4), std::nullopt);
}

TEST(ClipTranscriptTest, AnnotateKeepsExistingQuotesAndLooksFourSecondsAround) {
    const Segments segments{{10, 12, "hier"}};
    const std::vector<FrameMarker> markers{
        {.time = 11, .kind = FrameMarker::Kind::pin, .point = {}, .quote = "eigenes"},
        {.time = 15, .kind = FrameMarker::Kind::pen, .point = {}, .quote = std::nullopt},
        {.time = 16.5, .kind = FrameMarker::Kind::rect, .point = {0.5, 0.5}, .quote = std::nullopt},
    };
    const auto annotated = ClipTranscript::annotate(markers, segments);
    ASSERT_EQ(annotated.size(), 3u);
    EXPECT_EQ(annotated[0].quote, "eigenes");
    // 15 is 3 s after the segment's end at 12, within reach; 16.5 is 4.5 s after it and stays
    // without a quote.
    EXPECT_EQ(annotated[1].quote, "hier");
    EXPECT_EQ(annotated[2].quote, std::nullopt);
    EXPECT_EQ(annotated[2].point, (Point{0.5, 0.5}));
}

TEST(ClipTranscriptTest, FileFormRoundTripsAndOneBadElementFailsTheWhole) {
    const Segments segments{{0.5, 1.25, "Hallo"}, {2, 3, "Welt"}};
    const Json json = ClipTranscript::toJson(segments);
    // Keys come out in alphabetical order and whole seconds keep their ".0", because the times are
    // stored as doubles.
    EXPECT_EQ(json.dump(),
              R"([{"end":1.25,"start":0.5,"text":"Hallo"},{"end":3.0,"start":2.0,"text":"Welt"}])");
    EXPECT_EQ(ClipTranscript::fromJson(json), segments);
    EXPECT_THROW((void)ClipTranscript::fromJson(
                     Json::parse(R"([{"start":0,"end":1,"text":"a"},{"start":1,"end":2}])")),
                 JsonError);
    EXPECT_THROW((void)ClipTranscript::fromJson(Json::parse(R"({"start":0,"end":1,"text":"a"})")),
                 JsonError);
}

}  // namespace
}  // namespace varn
