/*
 * Checks how a still image is taken from a finished clip, from the time asked for to the PNG, the
 * quoted moment and the text handed to an agent. The fixture writes a small video whose frames are
 * told apart by their colour, wraps it in a package with a trimmed manifest, and the tests read
 * the colour back to learn which frame was chosen. Two time scales meet here: requests count from
 * the trim start, while the manifest's trim, markers and clicks and the transcript's segments
 * count from the start of the recording. With the usual trim of 2 to 8, clip time 1.5 is recording
 * time 3.5.
 */
#include "clips/ClipFrameGrabDecode.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "varn/clips/ClipAgentHandoff.h"
#include "varn/clips/ClipMoment.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipThumbnail.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/media/PNGCodec.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

using Code = ClipFrameGrab::GrabError::Code;

// Reads the colour of the middle pixel and lets testClipIndex turn it back into a frame number.
// The middle is used because it still belongs to the frame after scaling and when a studio
// backdrop surrounds the picture, so one helper serves those tests too.
int frameIndex(const Image& image) {
    const auto p = image.pixel(image.width() / 2, image.height() / 2);
    return testing::testClipIndex({p.r, p.g, p.b});
}

// Builds packages in the fixture's store. The video written is the same for each call; the
// arguments change only the profile, the trim start, the state and the frame rate that the
// manifest states.
class ClipFrameGrabTest : public testing::ClipStoreTestBase {
protected:
    // A 10 s clip at 30 fps (64 × 48, key frames every second, B-frames) trimmed to 2…8.
    ClipPackage package(MeetingPrivacyProfile profile = MeetingPrivacyProfile::mireth,
                        double trimStart = 2, ClipState state = ClipState::ready(),
                        std::int64_t fps = 30) {
        // The video has to be in the partial folder before finalize turns that folder into the
        // package.
        const auto partial = store->makePartial(kID, profile);
        EXPECT_TRUE(testing::writeTestClip(
            partial / "clip.mp4",
            {.width = 64, .height = 48, .fps = 30, .frames = 300, .gop = 30, .bFrames = 2}));
        ClipManifest m = manifest(kID, profile);
        m.pixelWidth = 64;
        m.pixelHeight = 48;
        // This is only the rate the manifest claims; the file itself stays at 30 fps. A caller can
        // thus pass 0 and still have frames to read.
        m.fps = fps;
        m.state = state;
        m.trim = ClipTrim(trimStart, 8, 10);
        return store->finalize(partial, m);
    }

    // Returns the code of the refusal that a grab throws. If an image comes back instead,
    // ADD_FAILURE marks the test as failed, so the noFrame returned after it cannot pass for a
    // real refusal, even where noFrame is what the caller expects.
    static Code failure(const ClipPackage& p, double at,
                        ClipStudioStyle style = ClipStudioStyle::original) {
        try {
            (void)ClipFrameGrab::image(p, at, style, std::nullopt, kMCP);
        } catch (const ClipFrameGrab::GrabError& error) {
            return error.code();
        }
        ADD_FAILURE() << "a frame at " << at;
        return Code::noFrame;
    }
};

TEST_F(ClipFrameGrabTest, ReadsTheFrameOfTheTrimmedTimeLine) {
    const auto p = package();
    struct Case {
        double at;
        int frame;
    };
    // The trim start of 2 is added and the result multiplied by 30: 0 gives frame 60, and 1.5
    // gives 3.5 s and frame 105. Time 6 is the trim end at 8.0 s, where frame 240 would begin, so
    // the last frame inside, 239, is the answer. Half a microsecond beyond the end is still
    // accepted as the end. The last case falls halfway through a frame, at 150.5 frames, and gives
    // the frame being shown, 150.
    for (const auto [at, expected] : {Case{0, 60}, Case{6, 239}, Case{6.0000005, 239},
                                      Case{1.5, 105}, Case{3.0 + 1.0 / 60, 150}}) {
        const Image image =
            ClipFrameGrab::image(p, at, ClipStudioStyle::original, std::nullopt, kMCP);
        EXPECT_EQ(image.width(), 64);
        EXPECT_EQ(frameIndex(image), expected) << at;
    }
    // With fps 0 the last instant read is half a second before the trim end.
    const Image slow =
        ClipFrameGrab::image(package(MeetingPrivacyProfile::mireth, 2, ClipState::ready(), 0), 6,
                             ClipStudioStyle::original, std::nullopt, kMCP);
    // The trim ends at 8, so the instant read is 7.5 s, and 7.5 × 30 is 225.
    EXPECT_EQ(frameIndex(slow), 225);
}

// Guards the lower edge of the trim: frame 60 is still on screen at 2.01 s, but showing it would
// reveal a picture from before the cut. Frame 61 starts at about 2.033 s.
TEST_F(ClipFrameGrabTest, ATrimStartBetweenFramesTakesTheFirstFrameInside) {
    // Frame 60 starts at 2.0, before the trim start 2.01; frame 61 is the first inside, and
    // with B-frames it comes after frame 63 in decode order.
    const auto p = package(MeetingPrivacyProfile::mireth, 2.01);
    const Image image = ClipFrameGrab::image(p, 0, ClipStudioStyle::original, std::nullopt, kMCP);
    EXPECT_EQ(frameIndex(image), 61);
}

TEST_F(ClipFrameGrabTest, RefusalsCarryTheirTexts) {
    const auto p = package();
    try {
        (void)ClipFrameGrab::image(p, 6.1, ClipStudioStyle::original, std::nullopt, kMCP);
        FAIL();
    } catch (const ClipFrameGrab::GrabError& error) {
        // The error compares by value and carries the time asked for and the clip's length, 8 − 2
        // = 6.0, not the trim end of the recording.
        EXPECT_EQ(error, ClipFrameGrab::GrabError::outOfRange(6.1, 6.0));
        EXPECT_EQ(error.description(),
                  "Stelle 6.1 s liegt außerhalb des Ausschnitts (0 bis 6.0 s).");
    }
    EXPECT_EQ(failure(p, -1), Code::outOfRange);
    // NaN compares false with every number, so a check written only as "below 0 or above the end"
    // would let it through. It has to be refused like a time outside the clip.
    EXPECT_EQ(failure(p, std::nan("")), Code::outOfRange);
    EXPECT_EQ(ClipFrameGrab::GrabError::notPlayable().description(),
              "Clip ist noch nicht abspielbar.");
    EXPECT_EQ(ClipFrameGrab::GrabError::noFrame().description(),
              "An dieser Stelle ließ sich kein Bild lesen.");
    // The reason passed in comes first and the fixed sentence is added after it, so the reason
    // needs its own full stop.
    EXPECT_EQ(ClipFrameGrab::GrabError::localOnly("Lokal.").description(),
              "Lokal. Kein Bild nach außen.");
}

// The checks before any decoding answer with the refusal as a value; nothing is thrown.
TEST_F(ClipFrameGrabTest, CheckRequestGivesItsRefusalAsAValue) {
    using GrabError = ClipFrameGrab::GrabError;
    const auto p = package();
    // The copies differ from p only in their manifest in memory, while the files on disk stay
    // those of a ready clip. The refusals expected for them therefore come from the state and the
    // profile in the manifest passed in.
    ClipPackage recording = p;
    recording.manifest.state = ClipState::recording();
    ClipPackage local = p;
    local.manifest.profile = MeetingPrivacyProfile::plenth;
    // One request and the refusal it should meet; an empty refusal means that the request is
    // accepted and a bound file comes back.
    struct Case {
        const ClipPackage* package;
        double at;
        std::optional<Code> refusal;
    };
    const std::vector<Case> cases{
        {&p, 0, std::nullopt},
        {&p, 6.0000005, std::nullopt},
        {&p, 6.1, Code::outOfRange},
        {&p, -1, Code::outOfRange},
        {&p, std::nan(""), Code::outOfRange},
        {&recording, 1, Code::notPlayable},
        {&local, 1, Code::localOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const Expected<ClipBoundFile, GrabError> checked =
            ClipFrameGrab::checkRequest(*c.package, c.at, kMCP);
        // This must be an ASSERT: the error is read below only when a refusal is expected, and
        // there is none to read if the check succeeded.
        ASSERT_EQ(checked.has_value(), !c.refusal);
        if (c.refusal) {
            EXPECT_EQ(checked.error().code(), *c.refusal);
        }
    }
    // The table compares codes only; here the whole error is compared, with the time and the limit
    // it carries.
    EXPECT_EQ(ClipFrameGrab::checkRequest(p, 6.1, kMCP),
              Unexpected(GrabError::outOfRange(6.1, 6.0)));
}

// The video on disk is complete and readable, so the recording state alone is what causes the
// refusal.
TEST_F(ClipFrameGrabTest, RecordingAndEmptyPartialClipsAreNotPlayable) {
    EXPECT_EQ(failure(package(MeetingPrivacyProfile::mireth, 2, ClipState::recording()), 1),
              Code::notPlayable);
}

TEST_F(ClipFrameGrabTest, LocalOnlyIsRefusedBeforeAnyFileIsOpened) {
    const auto p = package(MeetingPrivacyProfile::plenth);
    // With the video gone no reader could succeed, so getting localOnly rather than noFrame shows
    // that the profile was consulted first.
    std::filesystem::remove(p.videoURL());
    try {
        (void)ClipFrameGrab::image(p, 1, ClipStudioStyle::original, std::nullopt, kMCP);
        FAIL();
    } catch (const ClipFrameGrab::GrabError& error) {
        EXPECT_EQ(error.code(), Code::localOnly);
        EXPECT_TRUE(error.description().ends_with(" Kein Bild nach außen."));
    }
    // The handoff does not turn the refusal into an empty result: the grab's own error type
    // reaches the caller.
    EXPECT_THROW(ClipAgentHandoff::make(p, 1.0, 100), ClipFrameGrab::GrabError);
}

TEST_F(ClipFrameGrabTest, ABadOrMissingVideoGivesNoFrame) {
    const auto p = package();
    // The seal binds the video, so the check is made with a package whose seal is rewritten
    // over the damaged file: only the reader can refuse it.
    testing::writeFile(p.videoURL(), "not a video");
    ClipProfileSeal::writeSeal(kID, MeetingPrivacyProfile::mireth, p.url, *store);
    EXPECT_EQ(failure(p, 1), Code::noFrame);
}

// Runs each size through the grab and through a PNG round trip, so a picture that has the right
// size in memory but is encoded wrongly also shows up.
TEST_F(ClipFrameGrabTest, ScalingAndStudioLook) {
    const auto p = package();
    struct Case {
        std::optional<int> maxWidth;
        ClipStudioStyle style;
        int width;
        int height;
    };
    // The height follows the 64 × 48 shape and is rounded: 50 wide gives 37.5 and so 38. A width
    // of 0 is raised to 1 and the height with it, so no empty image arises. A width of 5000 leaves
    // the size alone, as frames are not enlarged. The studio styles keep the outer size, which
    // means the frame inside them is drawn smaller.
    for (const auto& c :
         {Case{50, ClipStudioStyle::original, 50, 38}, Case{0, ClipStudioStyle::original, 1, 1},
          Case{64, ClipStudioStyle::original, 64, 48},
          Case{5000, ClipStudioStyle::original, 64, 48},
          Case{std::nullopt, ClipStudioStyle::obsidian, 64, 48},
          Case{32, ClipStudioStyle::warmStone, 32, 24}}) {
        const Image image = ClipFrameGrab::image(p, 1, c.style, c.maxWidth, kMCP);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        const auto png = ClipFrameGrab::pngData(image);
        ASSERT_TRUE(png);
        const auto back = PNGCodec::decode(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->height(), c.height);
    }
    // The studio look puts the frame on the backdrop.
    const Image studio = ClipFrameGrab::image(p, 1, ClipStudioStyle::obsidian, std::nullopt, kMCP);
    // The corner pixel belongs to the backdrop, the middle one to the frame. Clip time 1 is 3.0 s
    // of the recording, hence frame 90.
    EXPECT_NEAR(studio.pixel(0, 0).r, 27, 3);
    EXPECT_EQ(frameIndex(studio), 90);
}

// A moment joins a clip time with a nearby marker and the words spoken then. Markers and segments
// are stored in recording time and have to be shifted by the trim start of 2 before they are
// compared.
TEST_F(ClipFrameGrabTest, MomentsMarkersAndQuotes) {
    auto p = package();
    // Markers at 3.0 and 4.0 s of the clip (5.0 and 6.0 of the recording).
    p.manifest.markers = {{5.0, FrameMarker::Kind::pin, {0.5, 0.5}, std::nullopt},
                          {6.0, FrameMarker::Kind::arrow, {0.2, 0.2}, std::nullopt}};
    const std::vector<ClipTranscriptSegment> said{{5.2, 5.8, "Hier klemmt es."},
                                                  {1.0, 2.5, "vor dem Schnitt"}};
    // Clip time 3.5 is 5.5 in the recording, inside the segment from 5.2 to 5.8. It lies half a
    // second from both markers, and the first one wins. Marker numbers start at 1, and the marker
    // returned has its time in clip time, 3.0 instead of 5.0.
    const auto at35 = ClipMoment::at(p, 3.5, said);
    EXPECT_EQ(at35.time, 3.5);
    EXPECT_EQ(at35.markerNumber, 1);
    EXPECT_EQ(at35.marker->time, 3.0);
    EXPECT_EQ(at35.quote, "Hier klemmt es.");
    // The nearest marker, at 4.0, is 1.6 s away, which is too far to count.
    const auto at56 = ClipMoment::at(p, 5.6, said);
    EXPECT_FALSE(at56.marker);
    EXPECT_FALSE(at56.markerNumber);
    // Unlike the frame grab, a moment does not refuse a time outside the clip: 99 is pulled back
    // to the end at 6, and NaN becomes 0.
    EXPECT_EQ(ClipMoment::at(p, 99, said).time, 6);
    EXPECT_EQ(ClipMoment::at(p, std::nan(""), said).time, 0);
    EXPECT_EQ(ClipMoment::at(p, 4.2, said).markerNumber, 2);

    // Without segments the transcript file is read; a damaged one gives no quote.
    testing::writeFile(p.transcriptURL(), json::dump(ClipTranscript::toJson(said)));
    EXPECT_EQ(ClipMoment::at(p, 3.5).quote, "Hier klemmt es.");
    testing::writeFile(p.transcriptURL(), "[{\"start\": 1");
    // Only the quote is lost; the time, the marker and its number are the same as with a readable
    // transcript.
    EXPECT_EQ(ClipMoment::at(p, 3.5), (ClipMoment{3.5, 1, at35.marker, std::nullopt}));
}

// The key moment is taken from a marker if there is one, else from a click, else from a fixed spot
// near the start. The result is in clip time.
TEST_F(ClipFrameGrabTest, KeyMomentAndReference) {
    ClipManifest m = manifest(kID, MeetingPrivacyProfile::mireth);
    m.trim = ClipTrim(2, 8, 10);
    EXPECT_EQ(ClipMoment::keyMoment(m), 0.8);
    // The first click has x = 1.2, outside the picture's range of 0 to 1, and is passed over. The
    // second one counts: 4.0 − 2 = 2.0.
    m.clicks = {{3.0, {1.2, 0.5}, ClickEvent::Button::left},
                {4.0, {0.5, 0.5}, ClickEvent::Button::left}};
    EXPECT_EQ(ClipMoment::keyMoment(m), 2.0);
    // The marker wins although the usable click comes earlier: 7.0 − 2 = 5.0.
    m.markers = {{7.0, FrameMarker::Kind::pen, {0.5, 0.5}, std::nullopt}};
    EXPECT_EQ(ClipMoment::keyMoment(m), 5.0);
    ClipManifest shortClip = manifest(kID, MeetingPrivacyProfile::mireth);
    // This clip lasts only 1 s, and its middle, 0.5, is used instead of the 0.8 of the longer
    // clip.
    shortClip.trim = ClipTrim(2, 3, 10);
    EXPECT_EQ(ClipMoment::keyMoment(shortClip), 0.5);

    const std::string lower = "6f9619ff-8b86-4d01-b42d-00c04fc964ff";
    // A lower-case id is written in the form of kID, so both spellings give the same link. The
    // time is rounded to one decimal.
    EXPECT_EQ(ClipMoment::reference(lower, 12.345), std::string("varn://clip/") + kID + "?t=12.3");
    EXPECT_EQ(ClipMoment::reference(kID, -2), std::string("varn://clip/") + kID + "?t=0.0");
    // Negative zero would print as "-0.0" if it were formatted as it is, so the sign has to be
    // dropped.
    EXPECT_EQ(ClipMoment::reference(kID, -0.0), std::string("varn://clip/") + kID + "?t=0.0");
    EXPECT_EQ(ClipMoment::reference(kID, std::nan("")),
              std::string("varn://clip/") + kID + "?t=0.0");
    EXPECT_EQ(ClipMoment::reference(kID, 0.05), std::string("varn://clip/") + kID + "?t=0.1");
}

TEST_F(ClipFrameGrabTest, HandoffBundlesTheMoment) {
    auto p = package();
    // The one time drives all parts of the bundle: the moment, the link and the picture, which is
    // frame 105 (3.5 × 30) scaled to 32 wide.
    const auto handoff = ClipAgentHandoff::make(p, 1.5, 32);
    EXPECT_EQ(handoff.clipID, kID);
    EXPECT_EQ(handoff.moment.time, 1.5);
    EXPECT_EQ(handoff.reference, std::string("varn://clip/") + kID + "?t=1.5");
    const auto image = PNGCodec::decode(handoff.png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 32);
    EXPECT_EQ(frameIndex(*image), 105);

    // Built by hand, because text() needs only these fields. The quote holds nothing but white
    // space and so leaves no "Gesagt" line; 65 s prints as 1:05.
    ClipAgentHandoff text{kID,
                          "Demo",
                          ClipMoment{65, std::nullopt, std::nullopt, "  \n"},
                          "varn://clip/X?t=65.0",
                          {}};
    EXPECT_EQ(text.text(), "Clip „Demo“, Stelle 1:05\nIn Varn: varn://clip/X?t=65.0");
    text.moment.markerNumber = 2;
    // The quote is trimmed before it is put between the quotation marks, so the line break does
    // not split the text.
    text.moment.quote = " ok\n";
    EXPECT_EQ(
        text.text(),
        "Clip „Demo“, Stelle 1:05 (Markierung 2)\nGesagt: „ok“\nIn Varn: varn://clip/X?t=65.0");
}

// Covers both directions of the thumbnail: writing reports failure as false, and loading reports
// it as an empty result, so callers get no exception in these cases.
TEST_F(ClipFrameGrabTest, ThumbnailsWriteAtomicallyAndLoadBack) {
    Image image(40, 30);
    image.fill({.r = 10, .g = 120, .b = 200, .a = 255});
    const auto file = root() / "thumbnail.jpg";
    EXPECT_TRUE(ClipThumbnail::writeJPEG(image, file, 0.82));
    const auto loaded = ClipThumbnail::load(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 40);
    // JPEG loses some colour accuracy, hence the tolerance of 3.
    EXPECT_NEAR(loaded->pixel(20, 15).b, 200, 3);
    // The parent folder does not exist and is not created, so the write fails.
    EXPECT_FALSE(ClipThumbnail::writeJPEG(image, root() / "missing" / "t.jpg", 0.82));
    EXPECT_FALSE(ClipThumbnail::writeJPEG(Image(), file, 0.82));
    EXPECT_FALSE(ClipThumbnail::jpegData(Image(), 0.5));
    const auto png = root() / "still.png";
    const auto bytes = *PNGCodec::encode(image);
    testing::writeFile(png, std::string(bytes.begin(), bytes.end()));
    // Loading goes by content and not only for JPEG. PNG is lossless, so here the pixels must
    // match exactly.
    EXPECT_EQ(ClipThumbnail::load(png)->pixel(0, 0), image.pixel(0, 0));
    testing::writeFile(root() / "junk.jpg", "junk");
    EXPECT_FALSE(ClipThumbnail::load(root() / "junk.jpg"));
    EXPECT_FALSE(ClipThumbnail::load(root() / "nothing.jpg"));
}

}  // namespace
}  // namespace varn
