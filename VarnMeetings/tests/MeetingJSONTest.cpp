/*
 * Pins the JSON form of a meeting in both directions: which keys are written and how values are
 * spelled, which variants a reader accepts, and which reason and path a refused document reports.
 * Most tests encode a fixture meeting, edit the parsed JSON where needed, read it back and compare
 * fields or text. Text goes through the archive's own coder by way of coder() and encode(), while
 * edited JSON goes straight to the fromJson functions. Each test builds its own meetings, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using testing::bareMeeting;
using testing::fullMeeting;
using testing::kMarchFirst;

// Borrows the archive's coder instead of setting one up here, so a change to the form the archive
// uses makes these tests fail.
const MeetingJSONCoder& coder() {
    return MeetingArchive::encoder();
}

std::string encode(const Meeting& meeting) {
    return coder().encode(meeting);
}

TEST(MeetingJSONTest, BareMeetingWritesOnlyRequiredKeysAndRoundTripsToTheSameBytes) {
    // Comparing the whole text pins more than the values: keys in alphabetical order, no
    // whitespace between tokens, empty lists written as [] and absent optionals left out instead
    // of written as null.
    const std::string text = encode(bareMeeting());
    EXPECT_EQ(text,
              R"({"attendees":[],"consent":{"by":"none","mode":"memoryOnlyTranscript"},"id":"m1",)"
              R"("markers":[],"notes":[],"owner":{"name":"Ich"},"profile":"privat",)"
              R"("schemaVersion":1,"segments":[],"startedAt":"2025-03-01T09:30:00Z",)"
              R"("title":"Planung"})");
    const Meeting read = coder().decodeMeeting(text);
    // These ask whether a value is present at all. An optional read as an empty string or as 0
    // days would count as set and fail here.
    EXPECT_FALSE(read.endedAt);
    EXPECT_FALSE(read.calendarEventTitle);
    EXPECT_FALSE(read.videoFileName);
    EXPECT_FALSE(read.videoRetentionDays);
    EXPECT_FALSE(read.videoExpiresAt);
    EXPECT_EQ(encode(read), text);
}

TEST(MeetingJSONTest, FullMeetingRoundTripsFieldByField) {
    const Meeting original = fullMeeting();
    const std::string text = encode(original);
    const Meeting read = coder().decodeMeeting(text);
    // Equal text shows that nothing visible in the output was lost. The field checks below then
    // name the field that differs, and catch a value that was read differently but happens to be
    // written the same.
    EXPECT_EQ(encode(read), text);

    EXPECT_EQ(read.id, original.id);
    EXPECT_EQ(read.title, original.title);
    EXPECT_EQ(read.startedAt, original.startedAt);
    EXPECT_EQ(read.endedAt, original.endedAt);
    EXPECT_EQ(read.profile, original.profile);
    EXPECT_EQ(read.consent, original.consent);
    EXPECT_EQ(read.owner, original.owner);
    EXPECT_EQ(read.attendees, original.attendees);
    EXPECT_EQ(read.calendarEventTitle, original.calendarEventTitle);
    EXPECT_EQ(read.segments, original.segments);
    EXPECT_EQ(read.notes, original.notes);
    EXPECT_EQ(read.markers, original.markers);
    EXPECT_EQ(read.videoFileName, original.videoFileName);
    EXPECT_EQ(read.videoRetentionDays, original.videoRetentionDays);
    EXPECT_EQ(read.videoExpiresAt, original.videoExpiresAt);

    // Spot checks of the written form.
    const Json json = Json::parse(text);
    EXPECT_EQ(json["endedAt"], "2025-03-01T10:30:00Z");
    EXPECT_EQ(json["consent"]["givenAt"], "2025-03-01T09:29:00Z");
    // A source or flag is an object whose single key names the case and whose value holds that
    // case's data, here the process name and the id of the echoed segment.
    EXPECT_EQ(json["segments"][1]["source"], Json::parse(R"({"system":{"process":"zoom.us"}})"));
    EXPECT_EQ(json["segments"][1]["flags"], Json::parse(R"([{"suspectedEcho":{"of":"s1"}}])"));
    // A segment without flags still writes the key, with an empty list.
    EXPECT_EQ(json["segments"][0]["flags"], Json::array());
    // Looks at the raw text because parsing would hide the spelling. The float 0.9 widened to
    // double would be printed as 0.8999999761581421; the comma in the pattern also rules out extra
    // digits after the 9.
    EXPECT_NE(text.find(R"("confidence":0.9,)"), std::string::npos) << text;
}

TEST(MeetingJSONTest, DatesAreWholeSecondsInUTC) {
    // The 0.75 s are cut off, not rounded, since rounding would give 09:30:01. The loss is final:
    // reading returns kMarchFirst exactly, so a start time with a fraction does not survive a
    // round trip.
    Meeting meeting = bareMeeting("m1", kMarchFirst + 0.75);
    const Json json = Json::parse(encode(meeting));
    EXPECT_EQ(json["startedAt"], "2025-03-01T09:30:00Z");
    EXPECT_EQ(coder().decodeMeeting(encode(meeting)).startedAt, kMarchFirst);
}

// One edit of a valid meeting's JSON and what reading it must give.
struct ReadCase {
    const char* name;
    // Changes a copy of the valid JSON in place, through a reference.
    std::function<void(Json&)> edit;
    const char* reason;  // empty: the meeting reads
    // Keys joined by dots, with list positions in brackets. It is compared whole, whereas reason
    // only has to occur somewhere in the message.
    const char* path;
};

TEST(MeetingJSONTest, ReadingIsStrictWithThePathOfTheFailingValue) {
    // The edits reach into segments[1] and its first flag, markers[0] and notes[0], so
    // fullMeeting() has to keep at least two segments, that flag, a marker and a note. For a
    // missing key the path ends in the key that was looked for, as in
    // segments[1].flags[0].suspectedEcho.of; for a bad value it ends at that value.
    const ReadCase cases[] = {
        {"missing attendees", [](Json& j) { j.erase("attendees"); },
         "No value associated with key \"attendees\".", "attendees"},
        {"missing notes", [](Json& j) { j.erase("notes"); },
         "No value associated with key \"notes\".", "notes"},
        {"missing markers", [](Json& j) { j.erase("markers"); },
         "No value associated with key \"markers\".", "markers"},
        {"null title", [](Json& j) { j["title"] = nullptr; }, "Expected to decode String", "title"},
        {"status with capital letter",
         [](Json& j) { j["segments"][1]["attribution"]["status"] = "Confirmed"; },
         "Cannot initialize Status from invalid String value Confirmed",
         "segments[1].attribution.status"},
        {"unknown profile", [](Json& j) { j["profile"] = "Privat"; },
         "Cannot initialize MeetingPrivacyProfile", "profile"},
        {"unknown consent channel", [](Json& j) { j["consent"]["by"] = "Chat"; },
         "Cannot initialize Channel", "consent.by"},
        {"unknown consent mode", [](Json& j) { j["consent"]["mode"] = "audio"; },
         "Cannot initialize RecordingMode", "consent.mode"},
        {"unknown marker kind", [](Json& j) { j["markers"][0]["kind"] = "Gap"; },
         "Cannot initialize Kind", "markers[0].kind"},
        {"date without zone", [](Json& j) { j["startedAt"] = "2025-03-01T09:30:00"; },
         "Expected date string to be ISO8601-formatted.", "startedAt"},
        {"date with fraction", [](Json& j) { j["videoExpiresAt"] = "2025-03-01T09:30:00.5Z"; },
         "Expected date string to be ISO8601-formatted.", "videoExpiresAt"},
        {"date as number", [](Json& j) { j["startedAt"] = 1740821400; },
         "Expected to decode String", "startedAt"},
        {"fractional schema version", [](Json& j) { j["schemaVersion"] = 1.5; },
         "does not fit in Int", "schemaVersion"},
        {"confidence beyond float", [](Json& j) { j["segments"][0]["confidence"] = 1e39; },
         "does not fit in Float", "segments[0].confidence"},
        {"segments not a list", [](Json& j) { j["segments"] = "x"; }, "Expected to decode Array",
         "segments"},
        {"flag without of",
         [](Json& j) { j["segments"][1]["flags"][0] = Json::parse(R"({"suspectedEcho":{}})"); },
         "No value associated with key \"of\".", "segments[1].flags[0].suspectedEcho.of"},
        {"empty flag", [](Json& j) { j["segments"][1]["flags"][0] = Json::object(); },
         "Invalid number of keys found, expected one.", "segments[1].flags[0]"},
        {"consent missing", [](Json& j) { j.erase("consent"); },
         "No value associated with key \"consent\".", "consent"},
        {"note without text", [](Json& j) { j["notes"][0].erase("text"); },
         "No value associated with key \"text\".", "notes[0].text"},
        // Readable variants.
        {"ended null reads as running", [](Json& j) { j["endedAt"] = nullptr; }, "", ""},
        {"null optionals read as absent",
         [](Json& j) {
             // Takes optionals at the top level, in nested objects and in a list element, since
             // null has to mean the same as a missing key at each depth.
             j["calendarEventTitle"] = nullptr;
             j["videoRetentionDays"] = nullptr;
             j["owner"]["email"] = nullptr;
             j["notes"][0]["editedAtOffset"] = nullptr;
             j["consent"]["givenAt"] = nullptr;
             j["consent"]["noticeText"] = nullptr;
         },
         "", ""},
        {"unknown keys ignored",
         [](Json& j) {
             // One unknown key at the top and one inside a segment, so that tolerance is checked
             // below the top level too.
             j["future"] = {1, 2};
             j["segments"][0]["speaker"] = "x";
         },
         "", ""},
        {"zone offset understood", [](Json& j) { j["startedAt"] = "2025-03-01T10:30:00+01:00"; },
         "", ""},
        {"whole number written with fraction", [](Json& j) { j["schemaVersion"] = 1.0; }, "", ""},
    };
    const Json valid = Json::parse(encode(fullMeeting()));
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case keeps one edit from reaching the next case.
        Json json = valid;
        c.edit(json);
        if (std::string(c.reason).empty()) {
            // For the readable variants only the lack of an error is checked, not the values that
            // were read.
            EXPECT_NO_THROW(Meeting::fromJson(json));
            continue;
        }
        // Caught by hand instead of with EXPECT_THROW because reason and path need a look.
        // ADD_FAILURE covers a read that succeeds; an exception of another type is not caught here
        // and fails the test as well.
        try {
            Meeting::fromJson(json);
            ADD_FAILURE() << "read without error";
        } catch (const MeetingJSONCoder::DecodingError& error) {
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
            EXPECT_EQ(error.path(), c.path);
        }
    }
}

TEST(MeetingJSONTest, NullOptionalsAreAbsentAndNotWrittenBack) {
    Json json = Json::parse(encode(fullMeeting()));
    json["endedAt"] = nullptr;
    json["calendarEventTitle"] = nullptr;
    json["videoFileName"] = nullptr;
    json["consent"]["givenAt"] = nullptr;
    const Meeting read = Meeting::fromJson(json);
    EXPECT_FALSE(read.endedAt);
    EXPECT_FALSE(read.calendarEventTitle);
    EXPECT_FALSE(read.videoFileName);
    EXPECT_FALSE(read.consent.givenAt);
    const Json written = read.toJson();
    for (const char* key : {"endedAt", "calendarEventTitle", "videoFileName"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_FALSE(written["consent"].contains("givenAt"));
    // Searching the whole text also notices a null under a key not listed above. This relies on no
    // text in the fixture containing that word.
    EXPECT_EQ(written.dump().find("null"), std::string::npos);
}

TEST(MeetingJSONTest, SchemaVersionIsKeptAsRead) {
    Json json = Json::parse(encode(bareMeeting()));
    EXPECT_EQ(bareMeeting().schemaVersion, 1);
    // Version 2 is neither refused nor set back to the 1 that new meetings carry, so reading and
    // rewriting a meeting leaves its version alone.
    json["schemaVersion"] = 2;
    const Meeting read = Meeting::fromJson(json);
    EXPECT_EQ(read.schemaVersion, 2);
    EXPECT_EQ(read.toJson()["schemaVersion"], 2);
}

TEST(MeetingJSONTest, AudioSourceOneKeyObjects) {
    struct Case {
        const char* json;
        std::optional<AudioSource> expected;  // no value: reading fails
        const char* reason;
    };
    // Only the known keys are counted. Microphone plus speaker has one known key and reads;
    // microphone plus room has two, speaker alone has none, and both fail with the same message.
    // The value under the key must be an object even where nothing in it is used, so true is
    // refused.
    const Case cases[] = {
        {R"({"microphone":{}})", AudioSource::microphone(), ""},
        {R"({"room":{"ignored":1}})", AudioSource::room(), ""},
        {R"({"system":{}})", AudioSource::system(), ""},
        {R"({"system":{"process":null}})", AudioSource::system(), ""},
        {R"({"system":{"process":"zoom.us"}})", AudioSource::system("zoom.us"), ""},
        {R"({"microphone":{},"speaker":{}})", AudioSource::microphone(), ""},
        {R"({"microphone":{},"room":{}})", std::nullopt,
         "Invalid number of keys found, expected one."},
        {R"({})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"speaker":{}})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"microphone":true})", std::nullopt, "Expected to decode Dictionary"},
        {R"({"system":{"process":7}})", std::nullopt, "Expected to decode String"},
        {R"("microphone")", std::nullopt, "Expected to decode Dictionary"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            const AudioSource read = AudioSource::fromJson(Json::parse(c.json));
            EXPECT_EQ(read, *c.expected);
            // A null process and a missing one must both end up the same as system() without a
            // name.
            EXPECT_EQ(read.process(), c.expected->process());
            continue;
        }
        try {
            AudioSource::fromJson(Json::parse(c.json));
            ADD_FAILURE() << "read without error";
        } catch (const MeetingJSONCoder::DecodingError& error) {
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
        }
    }
    // Written without spaces and, for a system source that has no process, without a null entry,
    // so the text matches what the table above accepts.
    EXPECT_EQ(AudioSource::microphone().toJson().dump(), R"({"microphone":{}})");
    EXPECT_EQ(AudioSource::room().toJson().dump(), R"({"room":{}})");
    EXPECT_EQ(AudioSource::system().toJson().dump(), R"({"system":{}})");
    EXPECT_EQ(AudioSource::system("x").toJson().dump(), R"({"system":{"process":"x"}})");
}

TEST(MeetingJSONTest, ConsentWithoutOptionalsHasOnlyModeAndBy) {
    // Both nullopt arguments must leave no key behind, not even one holding null.
    const ConsentRecord record(RecordingMode::consentVideo, std::nullopt,
                               ConsentRecord::Channel::verbal, std::nullopt);
    EXPECT_EQ(record.toJson().dump(), R"({"by":"verbal","mode":"consentVideo"})");
    EXPECT_EQ(ConsentRecord::fromJson(record.toJson()), record);
}

TEST(MeetingJSONTest, NonFiniteNumbersHaveNoJSONForm) {
    Meeting withTime = fullMeeting();
    withTime.segments[0].t1 = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encode(withTime), JsonError);

    Meeting withConfidence = fullMeeting();
    withConfidence.segments[0].confidence = std::nanf("");
    EXPECT_THROW(encode(withConfidence), JsonError);

    Meeting withDate = bareMeeting();
    withDate.startedAt = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(encode(withDate), JsonError);
}

TEST(MeetingJSONTest, SecondsCoderWritesDatesAsNumbers) {
    // The coder is handed to toJson and fromJson explicitly; without that argument both use dates
    // as text.
    const MeetingJSONCoder& seconds = MeetingJSONCoder::secondsSince1970();
    const Meeting original = fullMeeting();
    const Json json = original.toJson(seconds);
    EXPECT_EQ(json["startedAt"], kMarchFirst);
    // 60 s before 09:30:00 is the 09:29:00 that the full round trip sees as text.
    EXPECT_EQ(json["consent"]["givenAt"], kMarchFirst - 60);
    const Meeting read = Meeting::fromJson(json, seconds);
    // Consent holds a date of its own, so equality here shows that the coder is passed down to
    // nested objects when reading as well.
    EXPECT_EQ(read.consent, original.consent);
    EXPECT_EQ(read.endedAt, original.endedAt);
    // Dates as text are refused, not converted: a document must be read with the kind of coder
    // that wrote it.
    EXPECT_THROW(Meeting::fromJson(original.toJson(), seconds), MeetingJSONCoder::DecodingError);
}

TEST(MeetingJSONTest, InvalidTextIsNoMeeting) {
    // An empty text, an object that is cut off, valid JSON that is no object, and a string with
    // the byte 0xFF, which cannot occur in UTF-8. Syntax errors must surface as the same
    // DecodingError as a wrong structure, so callers need only one handler.
    for (const char* text : {"", "{", "[]", "{\"id\":\"\xff\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(coder().decodeMeeting(text), MeetingJSONCoder::DecodingError);
    }
}

}  // namespace
}  // namespace varn
