/*
 * Checks when a consent record counts as valid, how recording modes and their raw names behave,
 * and which German chat notice a mode and a privacy profile give. The validity and notice tests
 * walk tables of cases, while the mode test calls the helpers directly. The tests share no state,
 * so they can run in any order.
 */
#include <gtest/gtest.h>

#include "varn/meetings/ConsentNotice.h"
#include "varn/meetings/ConsentRecord.h"

namespace varn {
namespace {

using Channel = ConsentRecord::Channel;
using Profile = MeetingPrivacyProfile;

// An audio record needs both a consent time and a channel other than none, and fails when either
// is missing. The transcript mode passes without a time.
TEST(ConsentRecordTest, Validity) {
    struct Case {
        const char* name;
        ConsentRecord record;
        bool valid;
    };
    // The braces list mode, time, channel and note in that order. The untimed audio case carries a
    // note, which does not make up for the missing time, and the video case passes at 0.0, so zero
    // counts as a given time.
    const Case cases[] = {
        {"memory only", ConsentRecord::memoryOnly(), true},
        {"transcript by chat without time",
         {RecordingMode::memoryOnlyTranscript, std::nullopt, Channel::chat, std::nullopt},
         true},
        {"audio given verbally",
         {RecordingMode::consentAudio, 100.0, Channel::verbal, std::nullopt},
         true},
        {"audio by none", {RecordingMode::consentAudio, 100.0, Channel::none, std::nullopt}, false},
        {"audio without time",
         {RecordingMode::consentAudio, std::nullopt, Channel::verbal, "x"},
         false},
        {"video by invitation",
         {RecordingMode::consentVideo, 0.0, Channel::invitation, std::nullopt},
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.record.isValid(), c.valid) << c.name;
    }
}

TEST(ConsentRecordTest, ModesAndRawValues) {
    EXPECT_FALSE(keepsAudio(RecordingMode::memoryOnlyTranscript));
    EXPECT_TRUE(keepsAudio(RecordingMode::consentAudio));
    EXPECT_TRUE(keepsAudio(RecordingMode::consentVideo));
    EXPECT_FALSE(recordsVideo(RecordingMode::memoryOnlyTranscript));
    EXPECT_FALSE(recordsVideo(RecordingMode::consentAudio));
    EXPECT_TRUE(recordsVideo(RecordingMode::consentVideo));

    // Raw names match by exact case: "Chat" and "consentvideo" give an empty result, not the
    // closest value.
    EXPECT_EQ(fromRawValue<Channel>("invitation"), Channel::invitation);
    EXPECT_FALSE(fromRawValue<Channel>("Chat"));
    EXPECT_EQ(fromRawValue<RecordingMode>("consentVideo"), RecordingMode::consentVideo);
    EXPECT_FALSE(fromRawValue<RecordingMode>("consentvideo"));

    // Both notes read "Nähe", once with a composed ä and once with an a plus a combining
    // diaeresis, so a bytewise comparison would fail here.
    EXPECT_EQ(ConsentRecord(RecordingMode::consentAudio, 1.0, Channel::chat, "N\u00e4he"),
              ConsentRecord(RecordingMode::consentAudio, 1.0, Channel::chat, "Na\u0308he"));
    // A missing note and an empty one stay distinct.
    EXPECT_NE(ConsentRecord(RecordingMode::consentAudio, 1.0, Channel::chat, std::nullopt),
              ConsentRecord(RecordingMode::consentAudio, 1.0, Channel::chat, ""));
}

// The expected texts are joined from shared pieces, and the joins add no spaces, so the leading
// and trailing blanks in the pieces matter.
TEST(ConsentRecordTest, ChatNoticeTexts) {
    const std::string local = "Alles bleibt auf meinem Rechner, nichts geht in eine Cloud.";
    const std::string transcript = "Das Transkript bleibt auf meinem Rechner.";
    const std::string memoryOnly =
        "Kurzer Hinweis: Ich schreibe mit einem lokalen Tool mit. Es wird kein Audio gespeichert, "
        "nur Text. ";
    const std::string audio =
        "Kurzer Hinweis: Ich würde das Gespräch gern mit einem lokalen Tool aufnehmen und "
        "mitschreiben. ";
    const std::string audioEnd =
        " Das Audio wird nach der Verarbeitung gelöscht. Ist das ok für dich?";
    const std::string video =
        "Kurzer Hinweis: Ich würde das Gespräch gern lokal mit Bild und Ton aufnehmen und "
        "mitschreiben. Bild und Ton bleiben auf meinem Rechner, nichts geht in eine Cloud, und die "
        "Aufnahme wird nach ";
    const std::string videoEnd = " Tagen automatisch gelöscht. Ist das ok für dich?";

    struct Case {
        RecordingMode mode;
        Profile profile;
        std::string expected;
    };
    const Case cases[] = {
        {RecordingMode::memoryOnlyTranscript, Profile::kunde,
         memoryOnly + local + " Ist das ok für dich?"},
        {RecordingMode::memoryOnlyTranscript, Profile::plenth,
         memoryOnly + local + " Ist das ok für dich?"},
        {RecordingMode::memoryOnlyTranscript, Profile::privat,
         memoryOnly + transcript + " Ist das ok für dich?"},
        {RecordingMode::consentAudio, Profile::mireth, audio + transcript + audioEnd},
        {RecordingMode::consentAudio, Profile::plenth, audio + local + audioEnd},
    };
    for (const Case& c : cases) {
        // The 30 days are passed here too, but the transcript and audio texts do not mention them.
        EXPECT_EQ(ConsentNotice::chatText(c.mode, c.profile, 30), c.expected);
    }
    // The video text is the same for every profile, unlike the other two modes.
    for (Profile profile : allCases<Profile>()) {
        EXPECT_EQ(ConsentNotice::chatText(RecordingMode::consentVideo, profile, 30),
                  video + "30" + videoEnd);
    }
    // The day count goes in as plain digits: 0 and -3 are not clamped, and 12345 gets no thousands
    // separator.
    EXPECT_EQ(ConsentNotice::chatText(RecordingMode::consentVideo, Profile::privat, 0),
              video + "0" + videoEnd);
    EXPECT_EQ(ConsentNotice::chatText(RecordingMode::consentVideo, Profile::privat, -3),
              video + "-3" + videoEnd);
    EXPECT_EQ(ConsentNotice::chatText(RecordingMode::consentVideo, Profile::privat, 12345),
              video + "12345" + videoEnd);
}

}  // namespace
}  // namespace varn
