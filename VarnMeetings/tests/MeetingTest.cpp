/*
 * Exercises the rules a meeting keeps about its privacy profile and the expiry of its video,
 * together with segment look-up, derived flags and value equality. Profile changes and video
 * expiry are tied together: a change to an equal or stricter profile also caps the stored expiry,
 * while a release to the standard profile leaves it alone. Times are seconds counted from a fixed
 * start, and tables cover the combinations. Text is compared in composed form throughout, so two
 * spellings of the same accented letter count as one.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingVideo.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using testing::bareMeeting;
using testing::fullMeeting;
using testing::kDay;
using testing::kMarchFirst;
using testing::segment;
using Profile = MeetingPrivacyProfile;

TEST(MeetingTest, SegmentLookUpTakesTheFirstMatchAsComposedText) {
    Meeting meeting = bareMeeting();
    EXPECT_FALSE(meeting.segment("a"));
    // Two segments share the id \"a\" on purpose: duplicates are allowed in the list, and the
    // earlier one wins.
    meeting.segments = {segment("a", 0, 1, "first"), segment("a", 1, 2, "second"),
                        segment("caf\u00e9", 2, 3, "composed")};
    EXPECT_EQ(meeting.segment("a")->text, "first");
    EXPECT_FALSE(meeting.segment("A"));
    // The id is stored composed and asked for decomposed. Letter case, by contrast, is not folded,
    // as the look-up of \"A\" shows.
    EXPECT_EQ(meeting.segment("cafe\u0301")->text, "composed");
}

TEST(MeetingTest, ChangeProfileAcceptsOnlyEqualOrStricter) {
    struct Case {
        Profile from, to;
        bool accepted;
    };
    // The accepted and refused pairs place plenth above both mireth and kunde in strictness, and
    // kunde above privat. Staying at the same level is accepted.
    const Case cases[] = {
        {Profile::mireth, Profile::plenth, true}, {Profile::plenth, Profile::mireth, false},
        {Profile::privat, Profile::privat, true}, {Profile::kunde, Profile::plenth, true},
        {Profile::kunde, Profile::privat, false},
    };
    const ManualEnv env(kMarchFirst);
    for (const Case& c : cases) {
        Meeting meeting = bareMeeting("m1", kMarchFirst, c.from);
        EXPECT_EQ(meeting.changeProfile(c.to, env), c.accepted);
        // A refused change must leave the old profile in place, so the return value and the field
        // are checked together.
        EXPECT_EQ(meeting.profile, c.accepted ? c.to : c.from);
    }
}

TEST(MeetingTest, ChangeProfileCapsTheVideoExpiryEvenForTheSameProfile) {
    ManualEnv env(kMarchFirst);
    // Moves the clock away from the meeting's start; otherwise an expiry counted from the start
    // would give the same number as one counted from now.
    env.advance(100);
    Meeting meeting = bareMeeting("m1", kMarchFirst, Profile::kunde);
    meeting.videoFileName = "video.mp4";
    meeting.videoExpiresAt = kMarchFirst + 30 * kDay;
    // Running meeting: counted from the Env's time, cut to kunde's one-day audio retention.
    EXPECT_TRUE(meeting.changeProfile(Profile::kunde, env));
    // The stored expiry lay 30 days after the start; the cap is 100 seconds plus one day after it,
    // so the cap wins although the profile stays kunde.
    EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 100 + kDay);

    // A 30-day video moved into plenth: end time plus plenth's two hours.
    Meeting open = bareMeeting("m2", kMarchFirst, Profile::mireth);
    open.endedAt = kMarchFirst + 3600;
    // No day count is given or stored, so the default of 30 days applies, counted from the time
    // passed in.
    open.attachVideo(std::nullopt, kMarchFirst + 3600);
    EXPECT_EQ(open.videoExpiresAt, kMarchFirst + 3600 + 30 * kDay);
    EXPECT_TRUE(open.changeProfile(Profile::plenth, env));
    // The meeting has ended, so the cap counts from its end and not from the Env's time: 3600 +
    // 7200 = 10800 seconds after the start.
    EXPECT_EQ(open.videoExpiresAt, kMarchFirst + 3600 + 7200);
    // And it never grows again: the way back is refused.
    EXPECT_FALSE(open.changeProfile(Profile::mireth, env));
    EXPECT_EQ(open.videoExpiresAt, kMarchFirst + 3600 + 7200);
}

TEST(MeetingTest, ReleaseToStandardOnlyForFinishedProtectedMeetings) {
    struct Case {
        Profile profile;
        bool ended;
        bool released;
    };
    // Both conditions are needed: kunde is released once ended but not while running, and privat
    // and mireth are refused even when ended.
    const Case cases[] = {
        {Profile::kunde, true, true},   {Profile::plenth, true, true},
        {Profile::kunde, false, false}, {Profile::privat, true, false},
        {Profile::mireth, true, false},
    };
    for (const Case& c : cases) {
        Meeting meeting = bareMeeting("m1", kMarchFirst, c.profile);
        if (c.ended) meeting.endedAt = kMarchFirst + 60;
        meeting.videoFileName = "video.mp4";
        meeting.videoExpiresAt = kMarchFirst + 5;
        EXPECT_EQ(meeting.releaseToStandard(), c.released);
        EXPECT_EQ(meeting.profile, c.released ? Profile::privat : c.profile);
        // Release loosens the profile but must not lengthen the video's life, so the expiry five
        // seconds after the start survives in released and refused cases alike.
        EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 5);
    }
}

TEST(MeetingTest, VideoExpiryTable) {
    struct Case {
        const char* name;
        Profile profile;
        std::optional<std::int64_t> days;
        double interval;
    };
    // Days below one are first raised to one, then local-only profiles take the shorter of that
    // and their audio retention. So kunde with 3 days gets one day, and plenth with 30 days gets
    // 7200 seconds. The last row needs the product taken in floating point, since INT64_MAX days
    // in seconds does not fit an integer.
    const Case cases[] = {
        {"default 30 days", Profile::privat, std::nullopt, 30 * kDay},
        {"stored days", Profile::mireth, 14, 14 * kDay},
        {"zero counts as one day", Profile::privat, 0, kDay},
        {"negative counts as one day", Profile::privat, -5, kDay},
        {"local-only cut to audio retention", Profile::plenth, 30, 7200},
        {"local-only default cut", Profile::plenth, std::nullopt, 7200},
        {"local-only one day against one day", Profile::kunde, 0, kDay},
        {"local-only longer days cut", Profile::kunde, 3, kDay},
        {"huge day count does not overflow", Profile::mireth, INT64_MAX,
         static_cast<double>(INT64_MAX) * kDay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Meeting meeting = bareMeeting("m1", kMarchFirst, c.profile);
        meeting.videoRetentionDays = c.days;
        EXPECT_EQ(meeting.videoExpiry(kMarchFirst), kMarchFirst + c.interval);
    }
}

TEST(MeetingTest, CapVideoExpiryNeverMovesLater) {
    Meeting meeting = bareMeeting("m1", kMarchFirst, Profile::plenth);
    meeting.endedAt = kMarchFirst + 600;

    // Without a video there must be no expiry either; writing one would leave a date with nothing
    // to expire.
    meeting.capVideoExpiry(kMarchFirst);  // no video: nothing
    EXPECT_FALSE(meeting.videoExpiresAt);

    meeting.videoFileName = "video.mp4";
    // The argument is a fallback for running meetings. With endedAt set, the late value 99999 has
    // no effect and the result is 600 + 7200 seconds after the start.
    meeting.capVideoExpiry(kMarchFirst + 99999);  // none stored: the cap, from endedAt
    EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 600 + 7200);

    meeting.videoExpiresAt = kMarchFirst + 10;  // earlier than the cap: kept
    meeting.capVideoExpiry(kMarchFirst);
    EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 10);

    Meeting open = bareMeeting("m2", kMarchFirst, Profile::privat);  // not local-only
    open.videoFileName = "video.mp4";
    // 90 days is well past the 30-day default, which shows that the cap does not apply that
    // default to profiles outside local-only.
    open.videoExpiresAt = kMarchFirst + 90 * kDay;
    open.capVideoExpiry(kMarchFirst);
    EXPECT_EQ(open.videoExpiresAt, kMarchFirst + 90 * kDay);
}

TEST(MeetingTest, AttachClearAndExpiredVideo) {
    Meeting meeting = bareMeeting("m1", kMarchFirst, Profile::mireth);
    EXPECT_FALSE(meeting.hasVideo());
    // Export needs a video as well as a suitable profile; mireth allows it further down, once a
    // video is attached.
    EXPECT_FALSE(meeting.canExportVideoToClips());

    // Passing days also stores them, which the second attach depends on.
    meeting.attachVideo(5, kMarchFirst);
    EXPECT_EQ(meeting.videoFileName, std::string(MeetingVideo::fileName));
    EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 5 * kDay);
    // Without days the stored ones are kept and used.
    meeting.attachVideo(std::nullopt, kMarchFirst + 10);
    EXPECT_EQ(meeting.videoRetentionDays, 5);
    // Attaching again restarts the period from the new time, so the expiry moves ten seconds later
    // than before.
    EXPECT_EQ(meeting.videoExpiresAt, kMarchFirst + 10 + 5 * kDay);
    EXPECT_TRUE(meeting.canExportVideoToClips());

    // The boundary belongs to the expired side: one second before the expiry the video is still
    // kept, at the very instant it is expired.
    EXPECT_FALSE(meeting.videoIsExpired(kMarchFirst + 10 + 5 * kDay - 1));
    EXPECT_TRUE(meeting.videoIsExpired(kMarchFirst + 10 + 5 * kDay));

    // A video without a stored expiry does not count as expired, however late the time asked
    // about.
    meeting.videoExpiresAt.reset();
    EXPECT_FALSE(meeting.videoIsExpired(kMarchFirst + 1000 * kDay));

    meeting.clearVideo();
    EXPECT_FALSE(meeting.hasVideo());
    EXPECT_FALSE(meeting.videoExpiresAt);
    // Clearing drops the file name and the expiry but keeps the chosen retention, so a later
    // attach without days would use 5 again.
    EXPECT_EQ(meeting.videoRetentionDays, 5);

    Meeting local = bareMeeting("m2", kMarchFirst, Profile::kunde);
    local.attachVideo(std::nullopt, kMarchFirst);
    // A video is attached here, so the refusal comes from the local-only profile and not from a
    // missing file.
    EXPECT_FALSE(local.canExportVideoToClips());
}

TEST(MeetingTest, DerivedFlags) {
    using Status = SpeakerAttribution::Status;
    // Walks the enum's full list, so a status added later must need review too unless this rule is
    // changed on purpose.
    for (Status status : allCases<Status>()) {
        const SpeakerAttribution attribution("x", "X", status, "");
        EXPECT_EQ(attribution.needsReview(), status != Status::confirmed);
    }
    EXPECT_EQ(AudioSource::microphone().granolaSource(), "microphone");
    // Room audio is also reported as microphone, so the three sources map to two names and cannot
    // be told apart from the name alone.
    EXPECT_EQ(AudioSource::room().granolaSource(), "microphone");
    EXPECT_EQ(AudioSource::system().granolaSource(), "speaker");

    TranscriptSegment plain = segment("s", 0, 1, "x");
    EXPECT_FALSE(plain.isSuspectedEcho());
    plain.flags.push_back(TranscriptSegment::Flag::suspectedEcho("t"));
    EXPECT_TRUE(plain.isSuspectedEcho());

    EXPECT_EQ(fromRawValue<TimelineMarker::Kind>("highlight"), TimelineMarker::Kind::highlight);
    EXPECT_FALSE(fromRawValue<TimelineMarker::Kind>("Highlight"));
    EXPECT_FALSE(fromRawValue<SpeakerAttribution::Status>("Confirmed"));
}

TEST(MeetingTest, EqualityAndHashUseComposedTextAndNumericValues) {
    const TranscriptSegment composed = segment("s", 0, 1, "Caf\u00e9");
    // Differs in two ways that must not matter, a start of -0.0 and a decomposed accent. The hash
    // has to treat both as equality does, or equal segments would land in different buckets.
    TranscriptSegment decomposed = segment("s", -0.0, 1, "Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(composed.hashValue(), decomposed.hashValue());
    decomposed.text = "cafe\u0301";
    EXPECT_NE(composed, decomposed);  // letter case counts

    // The two spellings of the name collapse into one entry, while the address keeps the third
    // apart, leaving two.
    const std::unordered_set<Attendee> attendees{Attendee("J\u00fcrgen"), Attendee("Ju\u0308rgen"),
                                                 Attendee("J\u00fcrgen", "j@x.org")};
    EXPECT_EQ(attendees.size(), 2u);

    // A system source without an app name is a value of its own and does not match one that names
    // an app.
    EXPECT_NE(AudioSource::system(), AudioSource::system("zoom.us"));
    EXPECT_EQ(AudioSource::system("zoom.us"), AudioSource::system("zoom.us"));
    EXPECT_NE(AudioSource::microphone(), AudioSource::room());

    // The optional fourth value takes part in equality: a note that lacks it differs from one that
    // has it.
    EXPECT_NE(MeetingNote("n", "t", 1), MeetingNote("n", "t", 1, 2.0));
    EXPECT_EQ(MeetingNote("n", "t", 0.0), MeetingNote("n", "t", -0.0));
    EXPECT_EQ(TimelineMarker(TimelineMarker::Kind::gap, 1, "x"),
              TimelineMarker(TimelineMarker::Kind::gap, 1, "x"));
    EXPECT_NE(TimelineMarker(TimelineMarker::Kind::gap, 1, "x"),
              TimelineMarker(TimelineMarker::Kind::highlight, 1, "x"));
    // Flags compare element by element, in order.
    TranscriptSegment a = segment("s", 0, 1, "x");
    TranscriptSegment b = a;
    a.flags = {TranscriptSegment::Flag::suspectedEcho("1"),
               TranscriptSegment::Flag::suspectedEcho("2")};
    b.flags = {TranscriptSegment::Flag::suspectedEcho("2"),
               TranscriptSegment::Flag::suspectedEcho("1")};
    EXPECT_NE(a, b);
}

TEST(MeetingTest, FreshMeetingStartsWithoutVideoAndWithTheCurrentSchema) {
    // The schema check uses the full fixture and the video check the bare one, so the second says
    // nothing about fullMeeting.
    const Meeting meeting = fullMeeting();
    EXPECT_EQ(meeting.schemaVersion, Meeting::currentSchemaVersion);
    EXPECT_FALSE(bareMeeting().hasVideo());
}

}  // namespace
}  // namespace varn
