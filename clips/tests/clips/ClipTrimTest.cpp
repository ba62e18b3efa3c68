/*
 * Pins the rules of the trim window: how start and end are clamped against the duration and each
 * other, how times map to window time and to fractions of the time line, and how timed records are
 * cut. Construction and the setters repair bad values, while fromJson takes them as stored.
 * Windows include their start and exclude their end, so retime and trimmed give nothing for a time
 * equal to the end.
 */
#include "varn/clips/ClipTrim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ClipTestSupport.h"
#include "varn/clips/ClickEvent.h"
#include "varn/clips/ClipTimed.h"
#include "varn/clips/CursorSample.h"
#include "varn/clips/FrameMarker.h"

namespace varn {
namespace {

// Compares with the few-ulp tolerance of EXPECT_DOUBLE_EQ, since bounds such as 9.9 - 0.5 are
// computed and need not equal the literal 9.4 bit for bit.
void expectTrim(const ClipTrim& trim, double start, double end, double duration) {
    EXPECT_DOUBLE_EQ(trim.start, start);
    EXPECT_DOUBLE_EQ(trim.end, end);
    EXPECT_DOUBLE_EQ(trim.duration(), duration);
}

TEST(ClipTrimTest, ConstructionClampsWithTheEndWinning) {
    struct Case {
        double start, end, duration;
        double wantStart, wantEnd, wantDuration;
    };
    // The end is settled first, then the start is pushed back to leave at least 0.5 s: 9.8 to 9.9
    // becomes 9.4 to 9.9. A recording shorter than that, such as 0.3 s, is kept whole. A start
    // that is not finite becomes 0 and such an end becomes the duration; a negative or non-finite
    // duration makes everything 0.
    const Case cases[] = {
        {9.8, 9.9, 10, 9.4, 9.9, 10}, {2, 1, 10, 0.5, 1, 10}, {-1, kNaN, 10, 0, 10, 10},
        {0.1, 0.2, 0.3, 0, 0.3, 0.3}, {3, 20, 10, 3, 10, 10}, {kInf, -kInf, 10, 0, 10, 10},
        {1, 2, -4, 0, 0, 0},          {1, 2, kNaN, 0, 0, 0},  {0, 0.1, kInf, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.end << " " << c.duration);
        expectTrim(ClipTrim(c.start, c.end, c.duration), c.wantStart, c.wantEnd, c.wantDuration);
    }
    expectTrim(ClipTrim(-4), 0, 0, 0);
    expectTrim(ClipTrim(kNaN), 0, 0, 0);
    expectTrim(ClipTrim(12.5), 0, 12.5, 12.5);
}

TEST(ClipTrimTest, HandlesMoveClampedAndResetRestoresTheWholeRecording) {
    ClipTrim trim(3, 10, 10);
    // A setter moves only its own handle and stops 0.5 s from the other: the end halts at 3 + 0.5,
    // and below the start halts at 6 - 0.5.
    trim.setEnd(0);
    EXPECT_DOUBLE_EQ(trim.end, 3.5);
    trim.setEnd(kInf);
    EXPECT_DOUBLE_EQ(trim.end, 10);
    trim.setEnd(kNaN);
    EXPECT_DOUBLE_EQ(trim.end, 10);

    ClipTrim other(0, 6, 10);
    other.setStart(9.9);
    EXPECT_DOUBLE_EQ(other.start, 5.5);
    other.setStart(-2);
    EXPECT_DOUBLE_EQ(other.start, 0);
    other.setStart(kNaN);
    EXPECT_DOUBLE_EQ(other.start, 0);

    ClipTrim tiny(0.3);
    tiny.setEnd(0);
    EXPECT_DOUBLE_EQ(tiny.end, 0.3);  // the window never gets shorter than the recording

    other.setStart(2);
    // The end goes back to 10, the duration, not to the 6 the window was constructed with.
    other.reset();
    expectTrim(other, 0, 10, 10);
}

TEST(ClipTrimTest, FullnessContainmentAndRetiming) {
    // Deviations of 0.4 ms still count as the full recording, while 1 ms at either end does not.
    EXPECT_TRUE(ClipTrim(0.0004, 9.9996, 10).isFull());
    EXPECT_FALSE(ClipTrim(0.001, 10, 10).isFull());
    EXPECT_FALSE(ClipTrim(0, 9.999, 10).isFull());

    const ClipTrim trim(2, 6, 10);
    EXPECT_DOUBLE_EQ(trim.length(), 4);
    EXPECT_TRUE(trim.contains(2));
    EXPECT_FALSE(trim.contains(6));
    EXPECT_FALSE(trim.retime(6).has_value());
    EXPECT_EQ(trim.retime(2), 0.0);
    EXPECT_EQ(trim.retime(5.5), 3.5);
    EXPECT_FALSE(trim.retime(kNaN).has_value());
}

TEST(ClipTrimTest, FractionsOfTheTimeLine) {
    const ClipTrim ten(10);
    EXPECT_DOUBLE_EQ(ten.fraction(15), 1);
    EXPECT_DOUBLE_EQ(ten.fraction(-3), 0);
    EXPECT_DOUBLE_EQ(ten.fraction(2.5), 0.25);
    EXPECT_DOUBLE_EQ(ten.fraction(kNaN), 0);
    // A zero duration gives 0 instead of dividing by it.
    EXPECT_DOUBLE_EQ(ClipTrim(0).fraction(5), 0);
    EXPECT_DOUBLE_EQ(ten.time(2), 10);
    EXPECT_DOUBLE_EQ(ten.time(0.25), 2.5);
    // Infinity goes to 0 here, although a finite fraction above 1 is clamped to the duration.
    for (double bad : {-0.5, kInf, -kInf, kNaN})
        EXPECT_DOUBLE_EQ(ten.time(bad), 0) << bad;
}

TEST(ClipTrimTest, NearestHandle) {
    const ClipTrim trim(2, 6, 10);
    // The argument is a fraction of the duration, not a time: 0.3 is 3 s, 1 from the start and 3
    // from the end. Ties go to the end handle.
    EXPECT_EQ(trim.nearestHandle(0.4), ClipTrim::Handle::end);  // t = 4, equally far
    EXPECT_EQ(trim.nearestHandle(0.1), ClipTrim::Handle::start);
    EXPECT_EQ(trim.nearestHandle(0.3), ClipTrim::Handle::start);
    EXPECT_EQ(trim.nearestHandle(0.9), ClipTrim::Handle::end);

    ClipTrim point(10);
    // Written to the fields directly, because the setters would keep the handles 0.5 s apart.
    point.start = 5;
    point.end = 5;
    EXPECT_EQ(point.nearestHandle(0.5), ClipTrim::Handle::end);
}

TEST(ClipTrimTest, JsonIsTakenAsStoredAndNeedsAllThreeNumbers) {
    // The start lies after both end and duration, and still nothing is clamped, so a stored window
    // survives a round trip unchanged.
    const auto stored = ClipTrim::fromJson(Json::parse(R"({"start": 8, "end": 2, "duration": 5})"));
    EXPECT_EQ(stored.start, 8);
    EXPECT_EQ(stored.end, 2);
    EXPECT_EQ(stored.duration(), 5);
    EXPECT_EQ(ClipTrim::fromJson(stored.toJson()), stored);
    for (const char* text :
         {R"({"start": 0, "end": 2})", R"({"start": 0, "end": "2", "duration": 2})",
          R"({"start": null, "end": 2, "duration": 2})", "[0, 2, 2]"}) {
        EXPECT_THROW((void)ClipTrim::fromJson(Json::parse(text)), JsonError) << text;
    }
}

TEST(ClipTrimTest, TimedRecordsAreCutToTheWindowAndRetimed) {
    const ClipTrim trim(2, 5, 10);
    const std::vector<FrameMarker> markers{
        {.time = 2, .kind = FrameMarker::Kind::pin, .point = {0.1, 0.2}, .quote = "a"},
        {.time = 5, .kind = FrameMarker::Kind::pen, .point = {}, .quote = std::nullopt},
        {.time = 3.5, .kind = FrameMarker::Kind::arrow, .point = {0.3, 0.4}, .quote = std::nullopt},
    };
    // Covers both edges: the marker at 2 stays and moves to 0, the one at 5 is dropped. Fields
    // other than time are carried over untouched.
    const auto cut = trimmed(markers, trim);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0],
              (FrameMarker{
                  .time = 0, .kind = FrameMarker::Kind::pin, .point = {0.1, 0.2}, .quote = "a"}));
    EXPECT_DOUBLE_EQ(cut[1].time, 1.5);
    EXPECT_EQ(cut[1].kind, FrameMarker::Kind::arrow);

    const std::vector<ClickEvent> clicks{
        {.time = 1.99, .point = {}, .button = ClickEvent::Button::left},
        {.time = 4.99, .point = {}, .button = ClickEvent::Button::right}};
    const auto cutClicks = trimmed(clicks, trim);
    ASSERT_EQ(cutClicks.size(), 1u);
    EXPECT_EQ(cutClicks[0].button, ClickEvent::Button::right);
    EXPECT_TRUE(trimmed(std::vector<CursorSample>{{.time = kNaN, .point = {}}}, trim).empty());
}

}  // namespace
}  // namespace varn
