/*
 * Drives a camera track the way a recording does, with layout changes and an end time, and reads
 * back the render state at chosen times. The changes form a list in time order that starts with
 * the initial layout; the state at a time follows from the last change and, while an animated one
 * runs, from the state before it. Trimming and JSON are checked on tracks built the same way.
 */
#include "varn/clips/ClipCameraTrack.h"

#include <gtest/gtest.h>

#include <limits>

#include "ClipTestSupport.h"

namespace varn {
namespace {

using Layout = CameraBoxLayout;
using Transition = ClipCameraTrack::Transition;

// The centres 0 and 1 lie on the canvas edges, so the boxes end up at the margins, with x = 38 and
// x = 1580 in full HD.
const Layout kLeft{.size = Layout::Size::medium,
                   .shape = Layout::Shape::circle,
                   .center = {0, 0.5},
                   .fullscreen = false};
const Layout kRight{.size = Layout::Size::medium,
                    .shape = Layout::Shape::circle,
                    .center = {1, 0.5},
                    .fullscreen = false};
// Differs from kRight in the fullscreen flag alone, so a change between the two shows the
// fullscreen transition without any other cause.
const Layout kFull{.size = Layout::Size::medium,
                   .shape = Layout::Shape::circle,
                   .center = {1, 0.5},
                   .fullscreen = true};

TEST(ClipCameraTrackTest, SetRecordsOnlyNewLayoutsAndNeverGoesBackInTime) {
    ClipCameraTrack track(kLeft);
    EXPECT_EQ(track.changes().size(), 1u);
    EXPECT_EQ(track.initial(), kLeft);
    track.set(kLeft, 2, Transition::animated);  // same layout, other flag: nothing
    EXPECT_EQ(track.changes().size(), 1u);
    track.set(kRight, 5, Transition::cut);
    // Time 3 lies before the last change at 5, so the change is recorded at 5. It is appended, not
    // dropped, and the list stays in order.
    track.set(kFull, 3, Transition::animated);
    ASSERT_EQ(track.changes().size(), 3u);
    EXPECT_EQ(track.changes()[2].time, 5);
    EXPECT_TRUE(track.changes()[2].animated);
    EXPECT_EQ(track.current(), kFull);
    EXPECT_EQ(track.initial(), kLeft);
}

TEST(ClipCameraTrackTest, TheEarliestEndWins) {
    ClipCameraTrack track(kLeft);
    // A track without an end stays visible however late the time.
    EXPECT_TRUE(track.isVisible(1e9));
    track.end(10);
    track.end(7);
    track.end(12);
    EXPECT_EQ(track.endedAt(), 7.0);
    EXPECT_TRUE(track.isVisible(6.9));
    // The end itself is already outside: visible means strictly before it.
    EXPECT_FALSE(track.isVisible(7));

    ClipCameraTrack other(kLeft);
    // An end that is no number or lies before 0 counts as 0, which hides the camera from the
    // start.
    other.end(kNaN);
    EXPECT_EQ(other.endedAt(), 0.0);
    ClipCameraTrack negative(kLeft);
    negative.end(-3);
    EXPECT_EQ(negative.endedAt(), 0.0);
}

TEST(ClipCameraTrackTest, StateEasesThroughAnAnimatedChange) {
    ClipCameraTrack track(kLeft);
    track.set(kRight, 2, Transition::animated);
    const CameraRenderState left = track.state(0, kFullHD);
    const CameraRenderState right = track.state(10, kFullHD);
    EXPECT_EQ(left.frame, kLeft.bubbleFrame(kFullHD));
    EXPECT_EQ(right.frame, kRight.bubbleFrame(kFullHD));
    EXPECT_EQ(track.state(-5, kFullHD), left);  // the starting layout covers negative times
    EXPECT_EQ(track.state(2, kFullHD), left);   // k = 0 at the change
    // A transition lasts 0.42 s, so 2.21 is its middle, k = 0.5, and x lies at (38 + 1580) / 2 =
    // 809.
    const CameraRenderState half = track.state(2.21, kFullHD);
    EXPECT_DOUBLE_EQ(ClipCameraTrack::ease(0.5), 0.5);
    EXPECT_NEAR(half.frame.origin.x, (left.frame.origin.x + right.frame.origin.x) / 2, 1e-9);
    EXPECT_EQ(track.state(2.43, kFullHD), right);
    // At the nominal end the subtraction of the times can leave k slightly off 1, hence a
    // tolerance here and exact equality at 2.43.
    EXPECT_NEAR(track.state(2 + 0.42, kFullHD).frame.origin.x, right.frame.origin.x, 1e-9);

    ClipCameraTrack cut(kLeft);
    cut.set(kRight, 2, Transition::cut);
    // A cut shows the new layout at its own time, where an animated change still shows the old
    // one.
    EXPECT_EQ(cut.state(2, kFullHD), right);
}

TEST(ClipCameraTrackTest, FullscreenHalfwayAndChangesDuringATransition) {
    ClipCameraTrack track(kRight);
    track.set(kFull, 1, Transition::animated);
    const CameraRenderState half = track.state(1.21, kFullHD);
    EXPECT_NEAR(half.fullscreenAmount, 0.5, 1e-12);
    // Fullscreen has the radius 0 and the circle 151, so halfway it is 75.5.
    EXPECT_NEAR(half.cornerRadius, 151.0 / 2, 1e-9);

    // A change made while the previous one runs starts from the in-between state.
    track.set(kLeft, 1.21, Transition::animated);
    // The jump to a new target must not be visible: at its own time the new change still shows
    // what the interrupted one had reached. The tolerance is wider than above because the two
    // moments need not match exactly.
    EXPECT_NEAR(track.state(1.21, kFullHD).fullscreenAmount, 0.5, 1e-4);
    const CameraRenderState left{
        .frame = kLeft.bubbleFrame(kFullHD), .cornerRadius = 151, .fullscreenAmount = 0};
    // The second transition is over at 1.21 + 0.42 = 1.63, after which nothing of the interrupted
    // one remains.
    EXPECT_EQ(track.state(1.7, kFullHD), left);
}

TEST(ClipCameraTrackTest, HugeTimesAnswerAtOnce) {
    // From about 2^34 s on, subtracting a microsecond no longer changes the time.
    ClipCameraTrack track(kLeft);
    // Neighbouring doubles lie about 0.00012 s apart here. Two changes share one time and a third
    // follows within the transition, so finding the state before a change must not rely on a
    // slightly earlier time being a different one.
    track.set(kRight, 1e12, Transition::animated);
    track.set(kFull, 1e12, Transition::animated);
    track.set(kLeft, 1e12 + 0.1, Transition::animated);
    const CameraRenderState state = track.state(1e12 + 0.1, kFullHD);
    EXPECT_TRUE(std::isfinite(state.frame.origin.x));
    // Both changes at this time are at k = 0, so the initial layout still shows.
    EXPECT_EQ(track.state(1e12, kFullHD), track.state(0, kFullHD));
    EXPECT_EQ(track.state(2e12, kFullHD).frame, kLeft.bubbleFrame(kFullHD));
}

TEST(ClipCameraTrackTest, EaseIsSmootherstepClamped) {
    EXPECT_EQ(ClipCameraTrack::ease(-1), 0);
    EXPECT_EQ(ClipCameraTrack::ease(kNaN), 0);
    EXPECT_EQ(ClipCameraTrack::ease(2), 1);
    // The curve is 6k⁵ - 15k⁴ + 10k³; for 0.25 that is 0.005859375 - 0.05859375 + 0.15625.
    EXPECT_NEAR(ClipCameraTrack::ease(0.25), 0.103515625, 1e-15);
}

TEST(ClipCameraTrackTest, TrimmedStartsWithTheLayoutAtTheTrimStart) {
    ClipCameraTrack track(kLeft);
    track.set(kRight, 4, Transition::animated);
    track.set(kFull, 6, Transition::cut);
    track.set(kLeft, 8, Transition::cut);
    track.end(9);
    // Times move back by the trim start, 4. The change at 4 becomes the starting layout and loses
    // its animation, as there is nothing before it to come from. The one at 6 moves to 2, and the
    // one at 8 falls on the trim end and is dropped.
    const ClipCameraTrack cut = track.trimmed(ClipTrim(4, 8, 10));
    ASSERT_EQ(cut.changes().size(), 2u);
    EXPECT_EQ(cut.changes()[0],
              (ClipCameraTrack::Change{.time = 0, .layout = kRight, .animated = false}));
    EXPECT_EQ(cut.changes()[1],
              (ClipCameraTrack::Change{.time = 2, .layout = kFull, .animated = false}));
    EXPECT_EQ(cut.endedAt(), 5.0);  // kept beyond the new length

    // Here the trim begins before the first change, so kLeft is the start and the change at 4
    // keeps its animation at 3.
    const ClipCameraTrack early = track.trimmed(ClipTrim(1, 5, 10));
    ASSERT_EQ(early.changes().size(), 2u);
    EXPECT_EQ(early.changes()[1],
              (ClipCameraTrack::Change{.time = 3, .layout = kRight, .animated = true}));

    ClipCameraTrack ended(kLeft);
    ended.end(1);
    // The camera had ended before the trim began, so it is hidden from 0 on. A track without an
    // end gets none by trimming.
    EXPECT_EQ(ended.trimmed(ClipTrim(2, 8, 10)).endedAt(), 0.0);
    EXPECT_EQ(ClipCameraTrack(kLeft).trimmed(ClipTrim(2, 8, 10)).endedAt(), std::nullopt);
}

TEST(ClipCameraTrackTest, JsonRoundTripsAndAnEmptyChangeListIsNoTrack) {
    ClipCameraTrack track(kLeft);
    track.set(kFull, 1.5, Transition::animated);
    const Json json = track.toJson();
    EXPECT_FALSE(json.contains("endedAt"));
    EXPECT_EQ(ClipCameraTrack::fromJson(json), track);
    track.end(3);
    EXPECT_EQ(track.toJson()["endedAt"], 3.0);
    EXPECT_EQ(ClipCameraTrack::fromJson(track.toJson()), track);

    // An empty list gives no track instead of an error, and a null end counts as absent.
    EXPECT_EQ(ClipCameraTrack::fromJson(Json::parse(R"({"changes": []})")), std::nullopt);
    EXPECT_EQ(ClipCameraTrack::fromJson(Json::parse(R"({"changes": [], "endedAt": null})")),
              std::nullopt);
    // A missing list, one of the wrong type or a change without a layout is an error. So is a bad
    // end time, even beside an empty list that would otherwise give no track.
    for (const char* text :
         {R"({})", R"({"changes": {}})", R"({"changes": [{"time": 0, "animated": false}]})",
          R"({"changes": [], "endedAt": "3"})"}) {
        EXPECT_THROW((void)ClipCameraTrack::fromJson(Json::parse(text)), JsonError) << text;
    }
}

}  // namespace
}  // namespace varn
