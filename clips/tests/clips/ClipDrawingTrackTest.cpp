/*
 * Records sets of marks over time and checks what the drawing track makes of them. A snapshot
 * holds the complete set shown from its time until the next one, so looking up a time, finding
 * where a mark first appears and trimming all rest on snapshots in increasing time order. The JSON
 * forms of marks, markers, clicks and cursor samples follow at the end.
 */
#include "varn/clips/ClipDrawingTrack.h"

#include <gtest/gtest.h>

#include "varn/clips/ClickEvent.h"
#include "varn/clips/CursorSample.h"

namespace varn {
namespace {

using Marks = std::vector<ClipMark>;
using Snapshot = ClipDrawingTrack::Snapshot;

// One mark of each variant, so that sets built from them differ and each anchor rule has its own
// sample.
const ClipMark kPin1 = ClipMark::Pin{.number = 1, .point = {0.2, 0.3}};
const ClipMark kArrow = ClipMark::Arrow{.start = {0.1, 0.1}, .end = {0.6, 0.7}};
const ClipMark kRect = ClipMark::Rectangle{Rect::make(0.1, 0.2, 0.4, 0.2)};
const ClipMark kStroke = ClipMark::Stroke{{{0.1, 0.9}, {0.5, 0.2}, {0.3, 0.4}}};

const Marks kA{kPin1};
const Marks kB{kArrow};
const Marks kC{kRect};
const Marks kD{kStroke};

TEST(ClipDrawingTrackTest, RecordAddsOnlyChangesAndKeepsTimesIncreasing) {
    ClipDrawingTrack track;
    // An empty track already shows nothing, so recording an empty set adds no snapshot.
    track.record({}, 1);
    EXPECT_TRUE(track.snapshots().empty());
    // A time before 0 is stored as 0.
    track.record(kA, -2);
    EXPECT_EQ(track.snapshots(), (std::vector<Snapshot>{{0, kA}}));

    ClipDrawingTrack same;
    same.record(kA, 1);
    same.record(kA, 2);
    EXPECT_EQ(same.snapshots(), (std::vector<Snapshot>{{1, kA}}));

    ClipDrawingTrack replaced;
    replaced.record(kA, 1);
    replaced.record(kB, 3);
    // A set recorded at or before the last snapshot's time replaces its marks and keeps its time,
    // so 3 stays and two snapshots never share a time.
    replaced.record(kC, 2);
    EXPECT_EQ(replaced.snapshots(), (std::vector<Snapshot>{{1, kA}, {3, kC}}));
    // The replacement now equals the snapshot before it, and both are kept: a replaced set is not
    // merged with its predecessor.
    replaced.record(kA, 2.5);
    EXPECT_EQ(replaced.snapshots(), (std::vector<Snapshot>{{1, kA}, {3, kA}}));
}

TEST(ClipDrawingTrackTest, MarksAtATimeComeFromTheLastSnapshotNotLater) {
    ClipDrawingTrack track;
    track.record(kA, 1);
    // Once something was shown, an empty set is a real snapshot: it is what clears the canvas from
    // 4 on.
    track.record({}, 4);
    EXPECT_EQ(track.snapshots(), (std::vector<Snapshot>{{1, kA}, {4, {}}}));
    EXPECT_TRUE(track.marks(5).empty());
    EXPECT_EQ(track.marks(3.9), kA);
    // Before the first snapshot nothing is shown, while at exactly its time its marks are.
    EXPECT_TRUE(track.marks(0.5).empty());
    EXPECT_EQ(track.marks(1), kA);
    EXPECT_TRUE(ClipDrawingTrack().marks(1).empty());

    ClipDrawingTrack many;
    // Enough snapshots that a lookup landing one off is noticed: 637.5 must find the one at 637,
    // not 638.
    for (int i = 0; i < 1000; ++i)
        many.record({ClipMark::Pin{.number = i, .point = {}}}, i);
    EXPECT_EQ(many.marks(637.5), (Marks{ClipMark::Pin{.number = 637, .point = {}}}));
}

TEST(ClipDrawingTrackTest, MarkersAppearWhereAMarkIsFirstShown) {
    ClipDrawingTrack track;
    track.record({kPin1}, 0);
    // A mark gets a marker if the snapshot just before did not hold it. The pin therefore counts
    // at 0 and, having been gone at 3, again at 5, while the arrow stays on from 2 and counts
    // once.
    track.record({kPin1, kArrow}, 2);
    track.record({kArrow}, 3);
    track.record({kPin1, kArrow}, 5);
    const auto markers = track.markers();
    ASSERT_EQ(markers.size(), 3u);
    EXPECT_EQ(markers[0], (FrameMarker{.time = 0,
                                       .kind = FrameMarker::Kind::pin,
                                       .point = {0.2, 0.3},
                                       .quote = std::nullopt}));
    // The marker of an arrow sits at its tip, not at its start.
    EXPECT_EQ(markers[1], (FrameMarker{.time = 2,
                                       .kind = FrameMarker::Kind::arrow,
                                       .point = {0.6, 0.7},
                                       .quote = std::nullopt}));
    EXPECT_EQ(markers[2].time, 5);
    EXPECT_EQ(markers[2].kind, FrameMarker::Kind::pin);

    ClipDrawingTrack twins;
    // Equal marks are counted, not treated as one: two identical pins give two markers.
    twins.record({kPin1, kPin1}, 1);
    EXPECT_EQ(twins.markers().size(), 2u);

    ClipDrawingTrack growing;  // a stroke that gains a point is a new mark
    growing.record({ClipMark::Stroke{{{0, 0}}}}, 1);
    growing.record({ClipMark::Stroke{{{0, 0}, {1, 1}}}}, 2);
    EXPECT_EQ(growing.markers().size(), 2u);
}

TEST(ClipDrawingTrackTest, AnchorsAndKinds) {
    // The anchor is the middle of the stroke's bounding box: x from 0.1 to 0.5 gives 0.3, y from
    // 0.2 to 0.9 gives 0.55. The mean of the points would give y = 0.5.
    EXPECT_DOUBLE_EQ(kStroke.anchor().x, 0.3);
    EXPECT_DOUBLE_EQ(kStroke.anchor().y, 0.55);
    // A stroke without points has no box, and its anchor falls back to the origin.
    EXPECT_EQ(ClipMark(ClipMark::Stroke{}).anchor(), (Point{0, 0}));
    EXPECT_EQ(ClipMark(ClipMark::Stroke{{{0.4, 0.6}}}).anchor(), (Point{0.4, 0.6}));
    EXPECT_EQ(kArrow.anchor(), (Point{0.6, 0.7}));
    EXPECT_EQ(kPin1.anchor(), (Point{0.2, 0.3}));
    // The centre of the rectangle: 0.1 + 0.4 / 2 and 0.2 + 0.2 / 2.
    EXPECT_DOUBLE_EQ(kRect.anchor().x, 0.3);
    EXPECT_DOUBLE_EQ(kRect.anchor().y, 0.3);
    EXPECT_EQ(kStroke.markerKind(), FrameMarker::Kind::pen);
    EXPECT_EQ(kRect.markerKind(), FrameMarker::Kind::rect);
}

TEST(ClipDrawingTrackTest, TrimmedShowsWhatTheTrackShowedFromTheStart) {
    ClipDrawingTrack track;
    track.record(kA, 1);
    track.record(kB, 2);
    track.record(kC, 4);
    track.record(kD, 6);
    const ClipTrim trim(2, 6, 10);
    // The kB snapshot at 2 moves to 0 and kC from 4 to 2. kD at 6 lies on the trim end, which is
    // exclusive, and is dropped.
    EXPECT_EQ(track.trimmed(trim).snapshots(), (std::vector<Snapshot>{{0, kB}, {2, kC}}));

    ClipDrawingTrack late;
    late.record(kA, 3);
    // Nothing was shown at the trim start, so no snapshot is made for 0, and the first one comes
    // at 3 - 2 = 1.
    EXPECT_EQ(late.trimmed(trim).snapshots(), (std::vector<Snapshot>{{1, kA}}));
    ClipDrawingTrack early;
    early.record(kA, 1);
    // The snapshot lies before the trim but was still showing when it began, so it is carried to
    // 0.
    EXPECT_EQ(early.trimmed(trim).snapshots(), (std::vector<Snapshot>{{0, kA}}));
    // The rule behind the cases above: within the 4 s that are kept, the trimmed track shows at t
    // what the full one shows at 2 + t.
    for (double t : {0.0, 1.0, 2.5, 3.99}) {
        EXPECT_EQ(track.trimmed(trim).marks(t), track.marks(trim.start + t)) << t;
    }
}

TEST(ClipDrawingTrackTest, JsonRoundTripsAndRefusesBadVariants) {
    ClipDrawingTrack track;
    track.record({kStroke, kArrow}, 0.5);
    track.record({kPin1, kRect}, 1.5);
    const Json json = track.toJson();
    // A mark is an object whose one key names its variant. A variant with an unnamed value puts it
    // under "_0", and a rectangle is written as origin and size, not as two corners.
    EXPECT_EQ(json["snapshots"][0]["marks"][0].dump(),
              R"({"stroke":{"_0":[[0.1,0.9],[0.5,0.2],[0.3,0.4]]}})");
    EXPECT_EQ(json["snapshots"][1]["marks"][1].dump(), R"({"rect":{"_0":[[0.1,0.2],[0.4,0.2]]}})");
    EXPECT_EQ(json["snapshots"][1]["marks"][0].dump(), R"({"pin":{"number":1,"point":[0.2,0.3]}})");
    EXPECT_EQ(ClipDrawingTrack::fromJson(json), track);

    // Keys that name no variant are ignored as long as exactly one variant is present.
    EXPECT_EQ(
        ClipMark::fromJson(Json::parse(R"({"pin": {"number": 2, "point": [0, 1]}, "extra": 1})")),
        ClipMark(ClipMark::Pin{.number = 2, .point = {0, 1}}));
    // In order: two variants at once, no known variant, a missing field, a number that is not
    // whole, a point with one coordinate, a point that is no array, a rectangle as four flat
    // numbers, and a variant whose value is no object.
    for (const char* text : {
             R"({"pin": {"number": 2, "point": [0, 1]}, "rect": {"_0": [[0, 0], [1, 1]]}})",
             R"({"circle": {}})",
             R"({"pin": {"number": 2}})",
             R"({"pin": {"number": 2.5, "point": [0, 1]}})",
             R"({"arrow": {"start": [0, 1], "end": [0]}})",
             R"({"stroke": {"_0": [[0, 1], "x"]}})",
             R"({"rect": {"_0": [0, 0, 1, 1]}})",
             R"({"stroke": []})",
         }) {
        EXPECT_THROW((void)ClipMark::fromJson(Json::parse(text)), JsonError) << text;
    }
    EXPECT_THROW((void)ClipDrawingTrack::fromJson(Json::parse(R"({"snapshots": [{"time": 1}]})")),
                 JsonError);
}

TEST(ClipDrawingTrackTest, MarkersClicksAndSamplesInJson) {
    const auto marker = FrameMarker::fromJson(
        Json::parse(R"({"time": 1.5, "kind": "arrow", "point": [0.5, 0.25]})"));
    EXPECT_EQ(marker.quote, std::nullopt);
    // Without a quote the key is left out, not written as null, and reading such JSON gives no
    // quote again.
    EXPECT_FALSE(marker.toJson().contains("quote"));
    FrameMarker quoted = marker;
    quoted.quote = "Text";
    EXPECT_EQ(FrameMarker::fromJson(quoted.toJson()), quoted);
    // An unknown kind, a kind in the wrong case and a missing time are all refused.
    for (const char* text : {R"({"time": 1, "kind": "circle", "point": [0, 0]})",
                             R"({"time": 1, "kind": "Pen", "point": [0, 0]})",
                             R"({"kind": "pen", "point": [0, 0]})"}) {
        EXPECT_THROW((void)FrameMarker::fromJson(Json::parse(text)), JsonError) << text;
    }

    const ClickEvent click{.time = 2, .point = {1, 1}, .button = ClickEvent::Button::right};
    EXPECT_EQ(ClickEvent::fromJson(click.toJson()), click);
    // The canvas includes its edges: a click at exactly 1 counts as inside, and 1.0001 or -0.01
    // does not.
    EXPECT_TRUE(click.isInsideCanvas());
    EXPECT_FALSE((ClickEvent{.time = 0, .point = {1.0001, 0.5}, .button = {}}).isInsideCanvas());
    EXPECT_FALSE((ClickEvent{.time = 0, .point = {0.5, -0.01}, .button = {}}).isInsideCanvas());
    EXPECT_THROW((void)ClickEvent::fromJson(
                     Json::parse(R"({"time": 1, "point": [0, 0], "button": "middle"})")),
                 JsonError);

    const CursorSample sample{.time = 3, .point = {0.25, 0.75}};
    EXPECT_EQ(CursorSample::fromJson(sample.toJson()), sample);
}

}  // namespace
}  // namespace varn
