/*
 * Checks the search over meetings: how query and text are folded and split into terms, how a
 * snippet and its match range are cut, how hits are ordered and limited, and how protected
 * meetings are counted without being shown. Nearly all searches go through find(), which runs each
 * query over the meetings and again over digests built from them and requires equal results. Most
 * test texts sit in a single note made by withNote(). Match ranges are character positions within
 * the snippet, not bytes, with the end exclusive.
 */
#include "varn/meetings/MeetingSearch.h"

#include "varn/testing/MeetingFixtures.h"

#include "varn/meetings/MeetingDigest.h"
#include "varn/platform/Text.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varn {
namespace {

using Field = MeetingSearch::Field;
using Filter = MeetingSearch::Filter;
using Profile = MeetingPrivacyProfile;
using testing::bareMeeting;
using testing::kMarchFirst;
using testing::seg;

// The note is always n1 at 12.5 s, which is why hits below carry ids such as old|note|n1|0. The
// title stays that of the fixture, Planung, so a query such as budget can match only the note.
Meeting withNote(std::string id, std::string text, Timestamp startedAt = kMarchFirst,
                 Profile profile = Profile::privat) {
    Meeting m = bareMeeting(std::move(id), startedAt, profile);
    m.notes.emplace_back("n1", std::move(text), 12.5);
    return m;
}

// By default nothing is filtered, up to 50 hits are returned and protected content is withheld. A
// test that needs protected hits has to ask for them.
MeetingSearch::Result find(std::string_view query, const std::vector<Meeting>& meetings,
                           const Filter& filter = Filter::none, std::int64_t limit = 50,
                           ProtectedContent protectedContent = ProtectedContent::withheld) {
    MeetingSearch::Result result =
        MeetingSearch::search(query, meetings, protectedContent, filter, limit);
    // The agent server searches the digests it keeps of the meetings: every case here also
    // checks that they answer exactly as the meetings themselves.
    std::vector<std::unique_ptr<MeetingDigest>> digests;
    // Plain pointers for the second overload; the digests stay owned by the vector above. Holding
    // them by unique_ptr keeps their addresses fixed while that vector grows.
    std::vector<const MeetingDigest*> searched;
    for (const Meeting& m : meetings) {
        digests.push_back(std::make_unique<MeetingDigest>(m));
        searched.push_back(digests.back().get());
    }
    // A difference is reported but does not end the test, so the caller's own checks still run on
    // the result for the meetings.
    EXPECT_EQ(MeetingSearch::search(query, searched, protectedContent, filter, limit), result)
        << query;
    return result;
}

// An id joins meeting, field, reference and match position, as in m1|note|n1|4. Comparing one list
// of ids therefore checks which hits came, where they matched and in what order.
std::vector<std::string> hitIds(const MeetingSearch::Result& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.hits)
        out.push_back(hit.id());
    return out;
}

TEST(MeetingSearchTest, FoldRemovesCaseDiacriticsWidthAndSharpS) {
    struct Case {
        const char* text;
        const char* folded;
    };
    // Covers ß and its capital U+1E9E, ü as one scalar and as u with U+0308, full-width Latin
    // letters, the ideographic space U+3000 and half-width katakana, which become full-width.
    // Hyphens are kept, and an empty text stays empty.
    const Case cases[] = {
        {"Straße", "strasse"},        {"STRASSE", "strasse"},     {"strasse", "strasse"},
        {"STRA\u1E9EE", "strasse"},   {"Müller", "muller"},       {"Mu\u0308ller", "muller"},
        {"Mueller", "mueller"},       {"ＢＵＤＧＥＴ", "budget"}, {"Ｍüｌｌｅｒ", "muller"},
        {"Café Crème", "cafe creme"}, {"Q3-Budget", "q3-budget"}, {"", ""},
        {"a\u3000b", "a b"},          {"ｶﾀｶﾅ", "カタカナ"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingSearch::fold(c.text), c.folded) << c.text;
}

TEST(MeetingSearchTest, LatinTextFoldsLikeAnyOtherText) {
    // Text of Latin scalars alone takes a table-driven path; a check mark sends the same text
    // down the general path.
    std::string latin;
    // Puts each scalar from the space up to U+024F into one string, so each entry of the
    // table-driven path is compared at least once.
    for (char32_t c = 0x20; c < 0x250; ++c)
        text::appendUTF8(latin, c);
    for (const std::string& sample : {latin, std::string("İSTANBUL ǅemal Œuvre ĲSSEL ß ſ µ")}) {
        // The check mark folds to itself, so both sides differ only in the path taken: on the left
        // the sample is folded alone and the mark added afterwards, on the right the mark is part
        // of the text being folded.
        EXPECT_EQ(MeetingSearch::fold(sample) + "\u2713", MeetingSearch::fold(sample + "\u2713"))
            << sample;
    }
}

TEST(MeetingSearchTest, QueriesWithoutTermsFindNothingAndCountNothing) {
    // The plenth meeting is protected and would be counted for a query with a real term. A count
    // of 0 shows that a query without terms ends before the meetings are looked at.
    const std::vector<Meeting> meetings = {withNote("p", "Budget", kMarchFirst, Profile::plenth),
                                           withNote("m", "Budget")};
    // Spaces, commas, tabs, line breaks and U+3000 all separate terms, so none of these queries
    // has one.
    for (const char* query : {"", "   ", " , ,, \t\n", "\u3000,"}) {
        const auto result = find(query, meetings);
        EXPECT_TRUE(result.hits.empty()) << query;
        EXPECT_EQ(result.withheldMeetings, 0u) << query;
    }
}

TEST(MeetingSearchTest, AllTermsMustOccurInOneText) {
    const auto hit = find("budget Q3", {withNote("m1", "Q3: Budget steht")});
    ASSERT_EQ(hit.hits.size(), 1u);
    const MeetingSearch::Hit& h = hit.hits[0];
    EXPECT_EQ(h.snippet, "Q3: Budget steht");
    // The range marks budget, the first term of the query, although q3 stands earlier in the text.
    // In "Q3: Budget steht" it covers positions 4 to 9, and the 4 returns as the last part of the
    // id.
    EXPECT_EQ(h.match, (MeetingSearch::CharacterRange{4, 10}));
    EXPECT_EQ(h.field, Field::note);
    EXPECT_EQ(h.refId, "n1");
    EXPECT_EQ(h.t, 12.5);
    EXPECT_EQ(h.speaker, "Notiz");
    EXPECT_EQ(h.meetingId, "m1");
    EXPECT_EQ(h.meetingTitle, "Planung");
    EXPECT_EQ(h.startedAt, kMarchFirst);
    EXPECT_EQ(h.profile, Profile::privat);
    EXPECT_EQ(h.id(), "m1|note|n1|4");

    // One missing term is enough to lose the hit.
    EXPECT_TRUE(find("budget Q3", {withNote("m1", "Budget steht")}).hits.empty());
    // Terms split at commas too; a hyphen or full stop stays inside a term.
    EXPECT_EQ(find("budget,q3", {withNote("m1", "Q3: Budget steht")}).hits.size(), 1u);
    EXPECT_TRUE(find("q3-budget", {withNote("m1", "Q3 Budget")}).hits.empty());
    EXPECT_EQ(find("q3-budget", {withNote("m1", "Das Q3-Budget")}).hits.size(), 1u);
    // The full stop belongs to the term, and the text has none after Budget.
    EXPECT_TRUE(find("budget.", {withNote("m1", "Budget steht")}).hits.empty());
}

TEST(MeetingSearchTest, MatchingFoldsBothSides) {
    struct Case {
        const char* query;
        const char* text;
        bool found;
    };
    // Either side may hold the plain or the accented spelling. Mueller stays apart because ü folds
    // to u and not to ue.
    const Case cases[] = {
        {"strasse", "Hauptstraße", true},
        {"strasse", "STRASSE", true},
        {"Straße", "Hauptstrasse", true},
        {"Müller", "muller", true},
        {"Müller", "Muller", true},
        {"Müller", "müller", true},
        {"Müller", "Mueller", false},
        {"ＢＵＤＧＥＴ", "Budget", true},
        {"budget", "ＢＵＤＧＥＴ", true},
        {"cafe", "Cafe\u0301", true},
        // A term inside one character (an emoji with its skin tone) is no match.
        {"\U0001F44D", "Super \U0001F44D\U0001F3FD", false},
        {"\U0001F44D", "Super \U0001F44D!", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find(c.query, {withNote("m", c.text)}).hits.size(), c.found ? 1u : 0u)
            << c.query << " in " << c.text;
    }
}

TEST(MeetingSearchTest, SnippetFromFoldedTextWhenFoldingChangesTheLength) {
    const auto result = find("budget", {withNote("m", "Die Straße ist lang, Budget steht")});
    ASSERT_EQ(result.hits.size(), 1u);
    // ß becomes ss, so positions after it shift: budget starts at 21 in the stored text but at 22
    // in the folded one. Showing the folded text, lower case included, keeps snippet and range in
    // step.
    EXPECT_EQ(result.hits[0].snippet, "die strasse ist lang, budget steht");
    EXPECT_EQ(result.hits[0].match, (MeetingSearch::CharacterRange{22, 28}));
    // Same length: the stored text with its case and marks; positions in characters.
    const auto kept = find("budget", {withNote("m", "Höhe ändern: Budget")});
    ASSERT_EQ(kept.hits.size(), 1u);
    EXPECT_EQ(kept.hits[0].snippet, "Höhe ändern: Budget");
    EXPECT_EQ(kept.hits[0].match, (MeetingSearch::CharacterRange{13, 19}));
    // Equal counts from unequal characters: "ß" folds to two, a lone combining mark to none.
    const auto shifted = find("budget", {withNote("m", "Straße Budget\n\u0301")});
    ASSERT_EQ(shifted.hits.size(), 1u);
    // Both forms have 15 characters, yet Budget starts at 7 in the stored text and at 8 in the
    // folded one. Comparing total lengths would pick the stored text with a range that is off by
    // one. The line break at the end is trimmed away.
    EXPECT_EQ(shifted.hits[0].snippet, "strasse budget");
    EXPECT_EQ(shifted.hits[0].match, (MeetingSearch::CharacterRange{8, 14}));
}

TEST(MeetingSearchTest, ShortTextIsTrimmedWithoutEllipses) {
    const auto result = find("mitte", {withNote("m", " \n Das Wort Mitte steht hier drin.\t ")});
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(result.hits[0].snippet, "Das Wort Mitte steht hier drin.");
    // In the stored text the word starts at 12. Trimming removes three characters in front, so the
    // range moves to 9.
    EXPECT_EQ(result.hits[0].match, (MeetingSearch::CharacterRange{9, 14}));
}

// The word may take several bytes: repeated("ä", 10) gives ten characters in twenty bytes. A count
// of zero or less gives an empty string.
std::string repeated(std::string_view word, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += word;
    return out;
}

TEST(MeetingSearchTest, LongTextGetsEllipsesAtWhitespace) {
    // Spaces sit at every position 7n + 6 before the match at 210.
    const std::string text = repeated("abcdef ", 30) + "Budget " + repeated("ghijkl ", 30);
    const auto result = find("budget", {withNote("m", text)});
    ASSERT_EQ(result.hits.size(), 1u);
    // start - 60 = 150; the nearest space before it is at 146, so the excerpt starts at 147.
    // end + 60 = 276; the next space at or after it is at 279.
    const std::string expected = "\u2026 " + text.substr(147, 279 - 147) + " \u2026";
    EXPECT_EQ(result.hits[0].snippet, expected);
    // 210 - 147 = 63 within the excerpt, plus 2 for the ellipsis and the space after it, gives 65.
    EXPECT_EQ(result.hits[0].match, (MeetingSearch::CharacterRange{65, 71}));

    // Without whitespace on either side the snippet runs to both ends of the text.
    const std::string solid = std::string(100, 'x') + " Budget " + std::string(100, 'y');
    const auto whole = find("budget", {withNote("m", solid)});
    ASSERT_EQ(whole.hits.size(), 1u);
    // The spaces at 100 and 107 are closer than 60 characters to the match and do not serve as
    // cuts. Beyond that distance there are none, so all 208 characters are kept and no ellipsis is
    // added; a snippet has no fixed maximum length.
    EXPECT_EQ(whole.hits[0].snippet, solid);
    EXPECT_EQ(whole.hits[0].match, (MeetingSearch::CharacterRange{101, 107}));
}

TEST(MeetingSearchTest, SnippetCountsCharactersNotBytes) {
    // Umlauts around the match: bytes and characters differ.
    const std::string text =
        repeated("ä", 10) + " " + repeated("ö", 70) + " Budget " + repeated("ü", 70) + " ende";
    const auto result = find("budget", {withNote("m", text)});
    ASSERT_EQ(result.hits.size(), 1u);
    // Match at 82; before position 82 - 60 = 22 the nearest space is at 10: excerpt from 11.
    // End 88 + 60 = 148; the next space is at 159.
    EXPECT_EQ(result.hits[0].snippet,
              "\u2026 " + repeated("ö", 70) + " Budget " + repeated("ü", 70) + " \u2026");
    // 82 - 11 = 71, plus 2 for the ellipsis and its space, gives 73. Counted in bytes the match
    // would start at 162, and both cuts would fall elsewhere.
    EXPECT_EQ(result.hits[0].match, (MeetingSearch::CharacterRange{73, 79}));
    // Whitespace only within 60 characters of the match does not start the excerpt.
    const std::string near = repeated("ä", 30) + " " + repeated("ö", 40) + " Budget";
    const auto whole = find("budget", {withNote("m", near)});
    ASSERT_EQ(whole.hits.size(), 1u);
    // The match starts at 72, so a cut would need a space before position 12. The one at 30 is too
    // close, and the snippet starts at the beginning of the text.
    EXPECT_EQ(whole.hits[0].snippet, near);
    EXPECT_EQ(whole.hits[0].match, (MeetingSearch::CharacterRange{72, 78}));
}

TEST(MeetingSearchTest, HitsOfOneMeetingComeInFieldOrder) {
    Meeting m = bareMeeting("m1", kMarchFirst, Profile::privat, "Budget Runde");
    m.notes.emplace_back("note-7", "Budget klären", 30.0);
    m.notes.emplace_back("note-8", "Kein Treffer", 31.0);
    m.notes.emplace_back("note-9", "Budget nochmal", 32.0);
    // Contains the query word but is a route change, and only highlights are searched among the
    // markers. The highlight with empty text below it gives no hit either.
    m.markers.emplace_back(TimelineMarker::Kind::routeChange, 1.0, "Budget Route");
    m.markers.emplace_back(TimelineMarker::Kind::highlight, 2.0, "");
    m.markers.emplace_back(TimelineMarker::Kind::highlight, 3.0, "Budget wichtig");
    // Added out of time order, s2 before s1, while the expected hits follow the start times 5, 20
    // and 25.
    m.segments.push_back(seg("s2", AudioSource::system(), 20.0, 22.0, "Das Budget steht"));
    m.segments.push_back(seg("s1", AudioSource::microphone(), 5.0, 6.0, "Budget?"));
    m.segments.push_back(seg("s3", AudioSource::room(), 25.0, 26.0, "Budget im Raum"));

    const auto result = find("budget", {m});
    EXPECT_EQ(hitIds(result),
              (std::vector<std::string>{"m1|title||0", "m1|highlight|h2|0", "m1|note|note-7|0",
                                        "m1|note|note-9|0", "m1|transcript|s1|0",
                                        "m1|transcript|s2|4", "m1|transcript|s3|0"}));
    const auto& hits = result.hits;
    // A title has no reference, time or speaker, which leaves the third part of its id empty:
    // m1|title||0.
    EXPECT_EQ(hits[0].refId, std::nullopt);
    EXPECT_EQ(hits[0].t, std::nullopt);
    EXPECT_EQ(hits[0].speaker, std::nullopt);
    EXPECT_EQ(hits[1].speaker, "Wichtiger Moment");
    EXPECT_EQ(hits[1].t, 3.0);
    EXPECT_EQ(hits[2].t, 30.0);
    // For these segments the label follows the audio source: Du for the microphone, Gegenüber for
    // the system and Raum for the room.
    EXPECT_EQ(hits[4].speaker, "Du");
    EXPECT_EQ(hits[4].t, 5.0);
    EXPECT_EQ(hits[5].speaker, "Gegenüber");
    EXPECT_EQ(hits[6].speaker, "Raum");

    // Field filter: only what is asked for; the order stays.
    Filter fields;
    fields.fields = std::set<Field>{Field::transcript, Field::highlight};
    EXPECT_EQ(hitIds(find("budget", {m}, fields)),
              (std::vector<std::string>{"m1|highlight|h2|0", "m1|transcript|s1|0",
                                        "m1|transcript|s2|4", "m1|transcript|s3|0"}));
}

TEST(MeetingSearchTest, EchoedMicrophoneSegmentsAreNotSearched) {
    Meeting m = bareMeeting("m1");
    const std::string said = "wir starten jetzt mit dem Budget";
    m.segments.push_back(seg("mic", AudioSource::microphone(), 10.0, 12.0, said));
    m.segments.push_back(seg("sys", AudioSource::system("zoom.us"), 10.1, 12.2, said));
    // Has no system segment near it in time; the suspectedEcho flag alone keeps it out. The
    // segment mic carries no flag and is left out because sys has the same words at almost the
    // same time, so one of three matching segments remains.
    m.segments.push_back(seg("old", AudioSource::microphone(), 30.0, 31.0, "Budget gesagt",
                             {TranscriptSegment::Flag::suspectedEcho("x")}));
    EXPECT_EQ(hitIds(find("budget", {m})), std::vector<std::string>{"m1|transcript|sys|26"});

    // The echoed system segment need not match the query itself.
    Meeting other = bareMeeting("m2");
    // One word longer than the system segment, yet still close enough to be taken for its echo.
    // Budget stands only here, so the query finds nothing.
    other.segments.push_back(seg("mic", AudioSource::microphone(), 10.0, 12.0,
                                 "eins zwei drei vier fünf sechs sieben Budget"));
    other.segments.push_back(
        seg("sys", AudioSource::system(), 10.0, 12.0, "eins zwei drei vier fünf sechs sieben"));
    EXPECT_TRUE(find("budget", {other}).hits.empty());
    // The word stands in both segments, and only the system one yields a hit.
    EXPECT_EQ(find("sieben", {other}).hits.size(), 1u);
}

TEST(MeetingSearchTest, MeetingOrderProfilesAndDates) {
    // Listed out of date order. The two meetings named same share a start time to show that ties
    // keep their input order, and kunde and plenth have the protected profiles.
    const std::vector<Meeting> meetings = {
        withNote("old", "Budget", kMarchFirst - 100),
        withNote("same-a", "Budget", kMarchFirst),
        withNote("kunde", "Budget", kMarchFirst + 50, Profile::kunde),
        withNote("same-b", "Budget", kMarchFirst),
        withNote("new", "Budget", kMarchFirst + 100, Profile::mireth),
        withNote("plenth", "Nichts", kMarchFirst + 10, Profile::plenth),
    };
    const auto all = find("budget", meetings);
    EXPECT_EQ(hitIds(all), (std::vector<std::string>{"new|note|n1|0", "same-a|note|n1|0",
                                                     "same-b|note|n1|0", "old|note|n1|0"}));
    // Protected meetings count whether or not they would match.
    EXPECT_EQ(all.withheldMeetings, 2u);

    const auto included = find("budget", meetings, Filter::none, 50, ProtectedContent::included);
    // Five of six, because plenth does not contain the word; kunde, 50 s after the start of
    // March's meetings, comes second behind new.
    EXPECT_EQ(included.hits.size(), 5u);
    EXPECT_EQ(included.hits[1].meetingId, "kunde");
    EXPECT_EQ(included.withheldMeetings, 0u);

    Filter noProfiles;
    // An empty set admits no profile, unlike a filter that was never set, so no meeting is left
    // that could count as withheld.
    noProfiles.profiles = std::set<Profile>{};
    EXPECT_EQ(find("budget", meetings, noProfiles), MeetingSearch::Result{});

    Filter noFields;
    // An empty set of fields still selects meetings but leaves no text to search: no hits, yet the
    // protected ones are counted.
    noFields.fields = std::set<Field>{};
    const auto fieldless = find("budget", meetings, noFields);
    EXPECT_TRUE(fieldless.hits.empty());
    EXPECT_EQ(fieldless.withheldMeetings, 2u);

    Filter someProfiles;
    someProfiles.profiles = std::set<Profile>{Profile::privat, Profile::kunde};
    const auto restricted = find("budget", meetings, someProfiles);
    EXPECT_EQ(hitIds(restricted),
              (std::vector<std::string>{"same-a|note|n1|0", "same-b|note|n1|0", "old|note|n1|0"}));
    // Only kunde counts. The filter rules out plenth before protection is considered.
    EXPECT_EQ(restricted.withheldMeetings, 1u);

    // Both bounds are inclusive.
    Filter dates;
    dates.from = kMarchFirst;
    // Exactly the start of kunde, so the count of 2 below depends on the upper bound being
    // inclusive, just as the two hits depend on the lower one.
    dates.to = kMarchFirst + 50;
    const auto dated = find("budget", meetings, dates);
    EXPECT_EQ(hitIds(dated), (std::vector<std::string>{"same-a|note|n1|0", "same-b|note|n1|0"}));
    EXPECT_EQ(dated.withheldMeetings, 2u);  // kunde and plenth lie inside the bounds
}

TEST(MeetingSearchTest, LimitKeepsTheFirstHitsButCountsAllWithheld) {
    Meeting newest = withNote("new", "Budget eins", kMarchFirst + 10);
    // Gives the newest meeting two matching notes, so a limit of 1 has to stop in the middle of a
    // meeting: the limit counts hits, not meetings.
    newest.notes.emplace_back("n2", "Budget zwei", 13.0);
    const std::vector<Meeting> meetings = {
        withNote("old", "Budget", kMarchFirst), newest,
        withNote("p", "Budget", kMarchFirst - 5, Profile::plenth)};
    const auto one = find("budget", meetings, Filter::none, 1);
    EXPECT_EQ(hitIds(one), std::vector<std::string>{"new|note|n1|0"});
    // The protected meeting is the oldest and comes after the limit has been reached, but it is
    // counted all the same.
    EXPECT_EQ(one.withheldMeetings, 1u);
    EXPECT_EQ(find("budget", meetings, Filter::none, 2).hits.size(), 2u);
    // Zero and negative limits are no error; they return no hits together with the full withheld
    // count.
    for (std::int64_t limit : {0, -3}) {
        const auto none = find("budget", meetings, Filter::none, limit);
        EXPECT_TRUE(none.hits.empty());
        EXPECT_EQ(none.withheldMeetings, 1u);
    }
    EXPECT_EQ(find("budget", {}), MeetingSearch::Result{});
}

TEST(MeetingSearchTest, FieldRawValues) {
    for (Field field : {Field::title, Field::note, Field::transcript, Field::highlight}) {
        EXPECT_EQ(fromRawValue<Field>(rawValue(field)), field);
    }
    EXPECT_EQ(rawValue(Field::highlight), "highlight");
    // Names must match exactly: a capital letter or a plural gives no value instead of the nearest
    // field.
    EXPECT_EQ(fromRawValue<Field>("Title"), std::nullopt);
    EXPECT_EQ(fromRawValue<Field>("notes"), std::nullopt);
    // The 1 fits the place of highlights right behind the title in the order of hits tested above.
    EXPECT_EQ(MeetingSearch::fieldPrecedence(Field::highlight), 1);
    EXPECT_EQ(Filter::none, Filter{});
}

}  // namespace
}  // namespace varn
