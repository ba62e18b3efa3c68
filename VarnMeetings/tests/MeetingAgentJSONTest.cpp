/*
 * Pins the JSON that meetings are turned into: a short header, the full payload with its optional
 * summary sections, a single quote, playback addresses and the final bytes. A typical test builds
 * a bare meeting, appends notes, segments and markers, and compares the result with literal JSON
 * or key sets. Privacy profile and options decide how much content appears, so several tests build
 * one meeting under different settings. Small helpers gather keys, ids and playback addresses, or
 * strip the optional parts again so that two payloads can be compared.
 */
#include "varn/meetings/MeetingAgentJSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using testing::bareMeeting;
using testing::kMarchFirst;

// Inside namespace varn, the name testing means varn::testing with its fixtures, not the
// GoogleTest namespace, which would need a leading "::". The speaker defaults to "owner", so
// segments from other sources pass their own speaker id where it matters.
TranscriptSegment attributedSeg(std::string id, AudioSource source, double t0, double t1,
                                std::string text, std::string speakerId = "owner") {
    return testing::spoken(std::move(id), std::move(source),
                           testing::unnamedSpeaker(std::move(speakerId)), t0, t1, std::move(text));
}

// Collects top-level keys only, so tests can check the exact shape of a payload without fixing its
// values.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

// Keeps the order of the entries, so a comparison checks sorting as well as content. An entry
// without the key makes at() throw, which fails the test.
std::vector<std::string> idsOf(const Json& entries, const char* key) {
    std::vector<std::string> ids;
    for (const Json& entry : entries)
        ids.push_back(entry.at(key).get<std::string>());
    return ids;
}

// Fills each summary section once, with one claim from a note and one from the transcript, so that
// both origins can be checked. The same rejected claim is listed three times, which makes the
// expected withheld count 3 and shows that repeats are counted.
MeetingSummary summaryWithThreeRejections() {
    const Evidence evidence("s1", "am Montag", 1, 2, "system-1");
    const EvidencedClaim fromNote("Angebot schicken", EvidencedClaim::Kind::todo,
                                  EvidencedClaim::Origin::userNote("n1"), {});
    const EvidencedClaim fromTranscript("Lieferung Montag", EvidencedClaim::Kind::decision,
                                        EvidencedClaim::Origin::transcript(), {evidence},
                                        "system-1");
    const RejectedClaim rejected(fromTranscript, {"Zahl fehlt"});
    return MeetingSummary({EnrichedBullet("n1", "Angebot", 4.5, NoteAnchoring::Scope::global,
                                          {fromTranscript, fromNote}, std::vector{evidence})},
                          {GapTopic(10, 20, {"s3"}, {"budget"}, evidence, "Budget")}, {fromNote},
                          {rejected, rejected, rejected}, "extractive-v1");
}

// Keys of a header whose content is not withheld. A withheld header has "withheld_reason" on top,
// which the test adds itself.
const std::set<std::string> kHeaderKeys{
    "id",           "profile",     "started_at",     "ended_at", "duration_s", "recovered",
    "consent_mode", "notes_count", "segments_count", "withheld", "title"};
// Keys that appear in the full payload only when a summary is passed in and the content is not
// withheld.
const std::set<std::string> kSummaryKeys{"hybrid_notes",    "todos", "not_noted",
                                         "withheld_claims", "guard", "enricher"};

TEST(MeetingAgentJSONTest, ProtectedMeetingIsWithheldUnlessIncluded) {
    Meeting meeting = bareMeeting("k1", kMarchFirst, MeetingPrivacyProfile::kunde);
    meeting.segments.push_back(attributedSeg("s1", AudioSource::microphone(), 0, 1, "Hallo"));

    // Withholding keeps the header's counts and times but blanks the title: the "title" key stays,
    // with a null value, so readers can rely on it being there.
    const Json header = MeetingAgentJSON::header(meeting, ProtectedContent::withheld);
    std::set<std::string> withheldKeys = kHeaderKeys;
    withheldKeys.insert("withheld_reason");
    EXPECT_EQ(keysOf(header), withheldKeys);
    EXPECT_EQ(header["withheld"], true);
    EXPECT_TRUE(header["title"].is_null());
    EXPECT_EQ(header["withheld_reason"],
              "Profil kunde: Inhalt nur mit --include-protected für lokale Empfänger");
    // A withheld full payload is the withheld header plus the schema name. The summary passed in
    // must leave no trace, not even a count of rejected claims.
    Json expectedFull = header;
    expectedFull["schema"] = "varn-meetings/agent-v1";
    EXPECT_EQ(
        MeetingAgentJSON::full(meeting, summaryWithThreeRejections(), ProtectedContent::withheld),
        expectedFull);

    const Json included = MeetingAgentJSON::header(meeting, ProtectedContent::included);
    EXPECT_EQ(keysOf(included), kHeaderKeys);
    EXPECT_EQ(included["withheld"], false);
    EXPECT_EQ(included["title"], "Planung");
    const Json full =
        MeetingAgentJSON::full(meeting, summaryWithThreeRejections(), ProtectedContent::included);
    // Once included, the full payload has the header keys, five content keys and the summary keys.
    // Comparing whole sets means that a newly added key fails here until it is listed.
    std::set<std::string> fullKeys = kHeaderKeys;
    fullKeys.insert({"schema", "notes", "transcript", "highlights", "gaps"});
    fullKeys.insert(kSummaryKeys.begin(), kSummaryKeys.end());
    EXPECT_EQ(keysOf(full), fullKeys);

    // Open profiles are never withheld.
    for (const auto profile : {MeetingPrivacyProfile::privat, MeetingPrivacyProfile::mireth}) {
        EXPECT_EQ(MeetingAgentJSON::header(bareMeeting("p", kMarchFirst, profile),
                                           ProtectedContent::withheld)["withheld"],
                  false);
    }
    EXPECT_TRUE(MeetingAgentJSON::isProtected(MeetingPrivacyProfile::plenth));
    EXPECT_FALSE(MeetingAgentJSON::isProtected(MeetingPrivacyProfile::privat));
}

// The meeting has the open profile "privat", so asking for protected content to be withheld
// changes nothing here.
TEST(MeetingAgentJSONTest, HeaderValues) {
    Meeting meeting = bareMeeting("m1");
    meeting.notes.emplace_back("n1", "a", 1);
    meeting.segments.push_back(attributedSeg("s1", AudioSource::room(), 0, 1, "b"));
    meeting.segments.push_back(attributedSeg("s2", AudioSource::room(), 1, 2, "c"));
    const Json header = MeetingAgentJSON::header(meeting, ProtectedContent::withheld);
    EXPECT_EQ(header["id"], "m1");
    EXPECT_EQ(header["profile"], "privat");
    EXPECT_EQ(header["started_at"], "2025-03-01T09:30:00Z");
    // A meeting without an end has a null "ended_at" and a duration of 0.0, not a null duration.
    EXPECT_TRUE(header["ended_at"].is_null());
    EXPECT_EQ(header["duration_s"], 0.0);
    EXPECT_EQ(header["recovered"], false);
    EXPECT_EQ(header["consent_mode"], "memoryOnlyTranscript");
    EXPECT_EQ(header["notes_count"], 1);
    EXPECT_EQ(header["segments_count"], 2);

    // Adding a gap marker is enough to turn "recovered" from false to true.
    meeting.markers.emplace_back(TimelineMarker::Kind::gap, 5, "wiederhergestellt");
    EXPECT_EQ(MeetingAgentJSON::header(meeting, ProtectedContent::withheld)["recovered"], true);

    struct Case {
        double length;
        double rounded;
    };
    // Durations round to whole seconds with halves going away from zero: 90.5 gives 91, 90.4 gives
    // 90 and -90.5 gives -91. An end before the start therefore yields a negative duration and is
    // not clamped to zero.
    for (const Case c : {Case{90.5, 91}, Case{90.4, 90}, Case{-90.5, -91}, Case{0.5, 1}}) {
        meeting.endedAt = meeting.startedAt + c.length;
        const Json value = MeetingAgentJSON::header(meeting, ProtectedContent::withheld);
        // The JSON library treats 91 and 91.0 as equal, so the value check below would not notice
        // a change from float to integer.
        EXPECT_TRUE(value["duration_s"].is_number_float());
        EXPECT_EQ(value["duration_s"].get<double>(), c.rounded) << c.length;
        // The end is formatted from the exact end time, not from the start plus the rounded
        // duration.
        EXPECT_EQ(value["ended_at"], iso8601::format(meeting.startedAt + c.length));
    }
}

TEST(MeetingAgentJSONTest, NotesAndTranscriptEntries) {
    Meeting meeting = bareMeeting("m1");
    meeting.notes.emplace_back("n1", "Preis", 12.5);
    meeting.notes.emplace_back("n2", "Termin", 30, 42.25);
    // Inserted as b, c, a, so neither insertion order nor id order alone gives the expected c, a,
    // b. The segments a and b both start at 3, which lets the id decide between them.
    meeting.segments.push_back(
        attributedSeg("b", AudioSource::system("zoom"), 3, 4, "zwei", "system-1"));
    meeting.segments.push_back(attributedSeg("c", AudioSource::room(), 1, 2, "drei", "room-1"));
    meeting.segments.push_back(attributedSeg("a", AudioSource::microphone(), 3, 5, "eins"));
    const Json full = MeetingAgentJSON::full(meeting, std::nullopt, ProtectedContent::withheld);

    // A note that was never edited keeps its "edited_at_s" key with a null value.
    EXPECT_EQ(full["notes"], Json::parse(R"([
        {"id":"n1","text":"Preis","typed_at_s":12.5,"edited_at_s":null},
        {"id":"n2","text":"Termin","typed_at_s":30.0,"edited_at_s":42.25}])"));
    // By start, then id.
    EXPECT_EQ(full["transcript"], Json::parse(R"([
        {"id":"c","t0":1.0,"t1":2.0,"speaker":"Raum","source":"microphone","speaker_id":"room-1",
         "text":"drei","suspected_echo":false},
        {"id":"a","t0":3.0,"t1":5.0,"speaker":"Du","source":"microphone","speaker_id":"owner",
         "text":"eins","suspected_echo":false},
        {"id":"b","t0":3.0,"t1":4.0,"speaker":"Gegenüber","source":"speaker",
         "speaker_id":"system-1","text":"zwei","suspected_echo":false}])"));
    // With no summary the sections are absent altogether, not present as empty lists.
    for (const auto& key : kSummaryKeys)
        EXPECT_FALSE(full.contains(key)) << key;
}

// The microphone segment repeats the system text within nearly the same span, 10.1 to 13.9 against
// 10 to 14, so it is taken for an echo of the system sound. It stays in the transcript with a
// flag. The highlight at 12 lies inside both segments, so without the filter its context would
// quote the sentence twice.
TEST(MeetingAgentJSONTest, EchoesAreMarkedAndKeptOutOfHighlightContexts) {
    Meeting meeting = bareMeeting("m1");
    meeting.segments.push_back(attributedSeg("sys", AudioSource::system(), 10, 14,
                                             "wir treffen uns morgen um zehn im büro", "system-1"));
    meeting.segments.push_back(attributedSeg("mic", AudioSource::microphone(), 10.1, 13.9,
                                             "wir treffen uns morgen um zehn im büro"));
    meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 12, "Termin");
    const Json full = MeetingAgentJSON::full(meeting, std::nullopt, ProtectedContent::withheld);

    // An assert, since the lines after it index into the list and must not run when it is shorter.
    ASSERT_EQ(full["transcript"].size(), 2u);
    EXPECT_EQ(full["transcript"][1]["id"], "mic");
    EXPECT_EQ(full["transcript"][1]["suspected_echo"], true);
    EXPECT_EQ(full["transcript"][0]["suspected_echo"], false);
    ASSERT_EQ(full["highlights"].size(), 1u);
    EXPECT_EQ(full["highlights"][0]["label"], "Termin");
    EXPECT_EQ(full["highlights"][0]["context"], Json::parse(R"([{"segment_id":"sys","t0":10.0,
        "speaker":"Gegenüber","quote":"wir treffen uns morgen um zehn im büro"}])"));
}

// For a highlight at 100 the context takes segments that touch the span from 80 to 110, both ends
// included. A segment ending at 80 or starting at 110 is in, while one ending at 79.9 or starting
// at 110.1 is out. The look back is thus 20 seconds and the look ahead 10.
TEST(MeetingAgentJSONTest, HighlightContextBoundsAndMarkerSections) {
    Meeting meeting = bareMeeting("m1");
    const auto mic = AudioSource::microphone();
    meeting.segments.push_back(attributedSeg("ends-79.9", mic, 70, 79.9, "x"));
    meeting.segments.push_back(attributedSeg("ends-80", mic, 70, 80, "x"));
    meeting.segments.push_back(attributedSeg("inside", mic, 95, 105, "x"));
    meeting.segments.push_back(attributedSeg("starts-110", mic, 110, 115, "x"));
    meeting.segments.push_back(attributedSeg("starts-110.1", mic, 110.1, 115, "x"));
    meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 100, "Wichtig");
    // Of these five markers only gap and routeChange reach the "gaps" section. The drift and track
    // markers show up in neither list.
    meeting.markers.emplace_back(TimelineMarker::Kind::driftCorrected, 1, "d");
    meeting.markers.emplace_back(TimelineMarker::Kind::gap, 2, "Lücke");
    meeting.markers.emplace_back(TimelineMarker::Kind::trackStarted, 3, "s");
    meeting.markers.emplace_back(TimelineMarker::Kind::routeChange, 4, "Kopfhörer");
    meeting.markers.emplace_back(TimelineMarker::Kind::trackStopped, 5, "e");
    const Json full = MeetingAgentJSON::full(meeting, std::nullopt, ProtectedContent::withheld);

    ASSERT_EQ(full["highlights"].size(), 1u);
    EXPECT_EQ(full["highlights"][0]["t"], 100.0);
    EXPECT_EQ(idsOf(full["highlights"][0]["context"], "segment_id"),
              (std::vector<std::string>{"ends-80", "inside", "starts-110"}));
    EXPECT_EQ(full["gaps"], Json::parse(R"([{"t":2.0,"kind":"gap","detail":"Lücke"},
        {"t":4.0,"kind":"routeChange","detail":"Kopfhörer"}])"));
}

TEST(MeetingAgentJSONTest, SummarySections) {
    const Json full = MeetingAgentJSON::full(bareMeeting("m1"), summaryWithThreeRejections(),
                                             ProtectedContent::withheld);
    // Rejected claims are reported as a number; their texts and reasons do not appear in the
    // sections checked here.
    EXPECT_EQ(full["withheld_claims"], 3);
    EXPECT_EQ(full["guard"], "numberguard-claim-binding-v1");
    EXPECT_EQ(full["enricher"], "extractive-v1");
    const Json evidence = Json::parse(
        R"({"segment_id":"s1","quote":"am Montag","t0":1.0,"t1":2.0,"speaker_id":"system-1"})");
    // The origin decides the extra key: a transcript claim names its speaker with "speaker_id",
    // while a note claim names its note with "note_id" and has an empty evidence list.
    const Json transcriptClaim = {{"text", "Lieferung Montag"},
                                  {"kind", "decision"},
                                  {"evidence", Json::array({evidence})},
                                  {"origin", "transcript"},
                                  {"speaker_id", "system-1"}};
    const Json noteClaim = {{"text", "Angebot schicken"},
                            {"kind", "todo"},
                            {"evidence", Json::array()},
                            {"origin", "note"},
                            {"note_id", "n1"}};
    // The bullet's own evidence list does not appear in its entry; evidence is found under the
    // claims. The order of the claims is kept.
    EXPECT_EQ(full["hybrid_notes"],
              Json::array({Json{{"note_id", "n1"},
                                {"original", "Angebot"},
                                {"typed_at_s", 4.5},
                                {"scope", "global"},
                                {"claims", Json::array({transcriptClaim, noteClaim})}}}));
    EXPECT_EQ(full["todos"], Json::array({noteClaim}));
    // The topic's label "Budget" is left out, so an entry holds the span, keywords, segment ids
    // and excerpt.
    EXPECT_EQ(full["not_noted"], Json::array({Json{{"t0", 10.0},
                                                   {"t1", 20.0},
                                                   {"keywords", {"budget"}},
                                                   {"segment_ids", {"s3"}},
                                                   {"excerpt", evidence}}}));
}

// Every "playback" value of a payload, at any depth, sorted.
void collectPlayback(const Json& value, std::vector<std::string>& into) {
    if (value.is_array()) {
        for (const Json& element : value)
            collectPlayback(element, into);
    }
    // Ends the recursion for scalars, and also for arrays, whose elements were visited above.
    if (!value.is_object()) return;
    for (const auto& [key, member] : value.items()) {
        // A playback that is null or not a string throws here, so an address that cannot be built
        // must be left out of the payload.
        if (key == "playback") into.push_back(member.get<std::string>());
        collectPlayback(member, into);
    }
}

// Sorting frees the expected lists from the order in which sections are visited. Duplicates are
// kept, because their number shows how many places carry an address.
std::vector<std::string> playbacksOf(const Json& payload) {
    std::vector<std::string> found;
    collectPlayback(payload, found);
    std::sort(found.begin(), found.end());
    return found;
}

// The payload without what the options add: the revision and the playback addresses.
Json withoutReplyParts(Json value) {
    // Takes its argument by value, so the caller's payload stays untouched while the copy is
    // rebuilt from the inside.
    if (value.is_array()) {
        for (Json& element : value)
            element = withoutReplyParts(std::move(element));
    }
    if (!value.is_object()) return value;
    // Erasing a key that is absent does nothing, so this also works on objects without either
    // part. Both go before the loop, since erasing during iteration would disturb it.
    value.erase("playback");
    value.erase("revision");
    for (auto& [key, member] : value.items())
        member = withoutReplyParts(std::move(member));
    return value;
}

TEST(MeetingAgentJSONTest, FullReplyOptionsAddRevisionLinksAndTheTranscriptChoice) {
    using Transcript = MeetingAgentJSON::Transcript;
    // The blank in the meeting id shows that ids are percent-encoded in addresses, as "m%201",
    // while the payload's own id fields are not.
    Meeting meeting = bareMeeting("m 1");
    meeting.segments.push_back(attributedSeg("s1", AudioSource::microphone(), 0, 2, "Hallo"));
    meeting.segments.push_back(
        attributedSeg("s2", AudioSource::system(), 3, 4, "Tschüss", "system-1"));
    // The context of the highlight at 1 reaches forward to 11, so it includes both s1 and s2.
    meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 1, "Wichtig");
    // Evidence naming a segment of the meeting, and one naming none.
    const Evidence known("s1", "Hallo", 0, 2, "owner");
    const Evidence unknown("s9", "weg", 5, 6, "owner");
    const EvidencedClaim claim("Begrüßt", EvidencedClaim::Kind::decision,
                               EvidencedClaim::Origin::transcript(), {known, unknown});
    const MeetingSummary summary(
        std::vector{EnrichedBullet("n1", "Gruß", 1, NoteAnchoring::Scope::global, {claim},
                                   std::vector{known})},
        std::vector{GapTopic(3, 4, {"s2"}, {"abschied"}, known, "Abschied")}, std::vector{claim},
        std::vector<RejectedClaim>{}, "extractive-v1");
    // Copied after the segments and marker are added, so the two meetings differ in their profile
    // alone.
    Meeting kunde = meeting;
    kunde.profile = MeetingPrivacyProfile::kunde;

    constexpr ProtectedContent withheld = ProtectedContent::withheld;
    const std::string s1 = "varn://meeting/m%201/s1?rev=7";
    const std::string s2 = "varn://meeting/m%201/s2?rev=7";
    struct Case {
        std::string name;
        // A reference, so the meeting must outlive the table; both meetings are locals declared
        // before it.
        const Meeting& meeting;
        MeetingAgentJSON::FullOptions options;
        bool hasTranscript;
        // Transcript entries, highlight contexts, the claims' evidence (bullet and to-do) and
        // the uncovered topic's excerpt; never the evidence naming no segment of the meeting.
        std::vector<std::string> playbacks;
    };
    // With everything included, s1 occurs five times: transcript, highlight context, bullet claim,
    // to-do and topic excerpt. s2 occurs twice, in the transcript and the context. Omitting the
    // transcript removes one of each, leaving four and one. Without a revision there are no
    // addresses at all.
    const std::vector<Case> cases{
        {"no revision", meeting, {withheld, Transcript::included, std::nullopt}, true, {}},
        {"revision",
         meeting,
         {withheld, Transcript::included, 7},
         true,
         {s1, s1, s1, s1, s1, s2, s2}},
        {"no transcript", meeting, {withheld, Transcript::omitted, 7}, false, {s1, s1, s1, s1, s2}},
        {"withheld", kunde, {withheld, Transcript::included, 7}, false, {}},
        {"protected included",
         kunde,
         {ProtectedContent::included, Transcript::included, 7},
         true,
         {s1, s1, s1, s1, s1, s2, s2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Json full = MeetingAgentJSON::full(c.meeting, summary, c.options);
        EXPECT_EQ(full.contains("transcript"), c.hasTranscript);
        EXPECT_EQ(playbacksOf(full), c.playbacks);
        // This holds for the withheld case too: the revision is still reported there, though no
        // address is.
        if (c.options.revision) {
            EXPECT_EQ(full["revision"], *c.options.revision);
        } else {
            EXPECT_FALSE(full.contains("revision"));
        }
        // Apart from those, the payload is the plain one.
        Json plain = MeetingAgentJSON::full(c.meeting, summary, c.options.protectedContent);
        // For the withheld case the plain payload has no transcript either, and the erase has no
        // effect.
        if (!c.hasTranscript) plain.erase("transcript");
        // Only the reply is stripped, not the plain payload, so a playback or revision slipping
        // into the plain form would fail here.
        EXPECT_EQ(withoutReplyParts(full), plain);
    }
}

TEST(MeetingAgentJSONTest, PlaybackNeedsASegmentOfTheMeeting) {
    Meeting meeting = bareMeeting("m 1");
    meeting.segments.push_back(attributedSeg("s2", AudioSource::microphone(), 0, 1, "x"));
    EXPECT_EQ(MeetingAgentJSON::playback(meeting, "s2", 3), "varn://meeting/m%201/s2?rev=3");
    EXPECT_EQ(MeetingAgentJSON::playback(meeting, "s3", 3), std::nullopt);
    // Ids are compared as Unicode text: a decomposed form finds the composed one, and the
    // address names the id as asked.
    Meeting umlaut = bareMeeting("u");
    umlaut.segments.push_back(
        attributedSeg("s\xC3\xA4", AudioSource::microphone(), 0, 1, "x"));  // "sä", composed
    EXPECT_EQ(MeetingAgentJSON::playback(umlaut, "sa\xCC\x88", 1),
              "varn://meeting/u/sa%CC%88?rev=1");
    // In a payload too: evidence naming the decomposed id gets the address.
    const EvidencedClaim claim("x", EvidencedClaim::Kind::decision,
                               EvidencedClaim::Origin::transcript(),
                               {Evidence("sa\xCC\x88", "x", 0, 1, "owner")});
    // The claim sits only in the to-do list and the transcript is omitted, so the address checked
    // below must come from the evidence lookup.
    const MeetingSummary summary(std::vector<EnrichedBullet>{}, std::vector<GapTopic>{},
                                 std::vector{claim}, std::vector<RejectedClaim>{}, "extractive-v1");
    const Json full = MeetingAgentJSON::full(
        umlaut, summary, {ProtectedContent::withheld, MeetingAgentJSON::Transcript::omitted, 1});
    EXPECT_EQ(full["todos"][0]["evidence"][0]["playback"], "varn://meeting/u/sa%CC%88?rev=1");
}

TEST(MeetingAgentJSONTest, QuotePayload) {
    Meeting meeting = bareMeeting("m 1");
    // The times fall exactly on half milliseconds, 62.5 and 312.5, and are expected as 63 and 313.
    // Rounding halves to the even neighbour would give 62 and 312. The slash in the segment id
    // must become "%2F", or it would read as a further path part.
    const TranscriptSegment room =
        attributedSeg("s/1", AudioSource::room(), 0.0625, 0.3125, "Hallo Raum");
    const Json quote = MeetingAgentJSON::quote(meeting, room, 4);
    // The channel tells room from microphone, whereas a transcript entry gives "microphone" as the
    // source for both. The schema here is the number 1, not the name used in the full payload.
    EXPECT_EQ(quote, Json::parse(R"({"schema":1,"kind":"meeting.quote","meeting":"m 1",
        "revision":4,"segment":"s/1","start_ms":63,"end_ms":313,"channel":"room",
        "speaker_label":"Raum","text":"Hallo Raum","source":"transcript",
        "playback":"varn://meeting/m%201/s%2F1?rev=4"})"));
    // Equality in the JSON library ignores the difference between 63 and 63.0, so the integer type
    // needs its own check.
    EXPECT_TRUE(quote["start_ms"].is_number_integer());

    EXPECT_EQ(MeetingAgentJSON::channel(attributedSeg("a", AudioSource::microphone(), 0, 1, "")),
              "mic");
    EXPECT_EQ(MeetingAgentJSON::channel(attributedSeg("a", AudioSource::system("x"), 0, 1, "")),
              "system");
    // 1.2345 seconds becomes 1235, where cutting off the fraction would give 1234.
    const Json mic = MeetingAgentJSON::quote(
        meeting, attributedSeg("a", AudioSource::microphone(), 1.2345, 2, ""), 1);
    EXPECT_EQ(mic["start_ms"], 1235);
    EXPECT_EQ(mic["speaker_label"], "Du");
}

TEST(MeetingAgentJSONTest, DataIsPrettySortedAndEndsWithALineFeed) {
    // The keys are given as b, a and must come out sorted. The slash in the value must be written
    // as it is, without a backslash.
    const Json value = {{"b", "x/y"}, {"a", 1}};
    EXPECT_EQ(toString(MeetingAgentJSON::data(value)), "{\n  \"a\": 1,\n  \"b\": \"x/y\"\n}\n");
    EXPECT_EQ(toString(MeetingAgentJSON::data(Json::array())), "[]\n");
    // JSON has no way to write infinity. The result is then a bare line feed, not an object with a
    // null in it, so a caller can't take the output for a complete payload.
    const Json broken = {{"t", std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(toString(MeetingAgentJSON::data(broken)), "\n");
}

}  // namespace
}  // namespace varn
