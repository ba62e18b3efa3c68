/*
 * Checks how a meeting and its summary become a follow-up mail. make() works out recipients,
 * greeting, subject and lines; collectLines() chooses the lines from the summary's claims and
 * to-dos, where a number must be backed by a quote; body() joins the parts and mailto() packs them
 * into an address. The helpers build the small summaries and meetings the cases need, and expected
 * texts are compared letter for letter, spaces included.
 */
#include "varn/notes/FollowUpDraft.h"

#include <gtest/gtest.h>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Kind = EvidencedClaim::Kind;
using Origin = EvidencedClaim::Origin;
using Line = FollowUpDraft::Line;

EvidencedClaim claim(std::string text, Kind kind, std::vector<Evidence> evidence = {}) {
    return EvidencedClaim(std::move(text), kind, Origin::transcript(), std::move(evidence));
}

Evidence speakerQuote(std::string segment, std::string text, std::string speaker = "system-1") {
    return Evidence(std::move(segment), std::move(text), 0, 5, std::move(speaker));
}

// Claims hang on one note's bullet, while to-dos are passed for the whole meeting; collectLines()
// reads both places.
MeetingSummary summaryWithClaims(std::vector<EvidencedClaim> claims,
                                 std::vector<EvidencedClaim> todos = {}) {
    return MeetingSummary(
        {EnrichedBullet("n1", "Notiz", 0, NoteAnchoring::Scope::window, std::move(claims))}, {},
        std::move(todos), {}, "extractive-v1");
}

Meeting meetingWithAttendees(std::vector<Attendee> attendees, std::string title = "Planung",
                             std::optional<std::string> calendar = std::nullopt) {
    Meeting meeting = testing::bareMeeting();
    // The same owner in every case: an attendee named "Alex Muster" must drop out of the
    // recipients, and "Alex" signs the mail.
    meeting.owner = Attendee("Alex Muster", "alex@example.org");
    meeting.attendees = std::move(attendees);
    meeting.title = std::move(title);
    meeting.calendarEventTitle = std::move(calendar);
    return meeting;
}

TEST(FollowUpDraft, RecipientsGreetingAndSubject) {
    const MeetingSummary empty = summaryWithClaims({});
    struct Case {
        Meeting meeting;
        std::vector<std::string> recipients;
        std::string greeting;
        std::string subject;
    };
    // No recipient gives "Hallo,", one is greeted by first name, more get "Hallo zusammen,". An
    // empty name is dropped, but one of two spaces stays and is greeted with those spaces. A blank
    // title gives way to the calendar title if there is one, even an empty one; without it "unser
    // Gespräch" steps in. A title with text keeps its outer spaces.
    const std::vector<Case> cases{
        {meetingWithAttendees({Attendee("Alex Muster")}), {}, "Hallo,", "Follow-up: Planung"},
        {meetingWithAttendees({Attendee("Alex Muster"), Attendee(""), Attendee("Sam  Beispiel")}),
         {"Sam  Beispiel"},
         "Hallo Sam,",
         "Follow-up: Planung"},
        {meetingWithAttendees({Attendee("Sam"), Attendee("Eva", "eva@example.org")}, " \t ", ""),
         {"Sam", "Eva"},
         "Hallo zusammen,",
         "Follow-up: "},
        {meetingWithAttendees({Attendee("  ")}, "", "Kalender"),
         {"  "},
         "Hallo   ,",
         "Follow-up: Kalender"},
        {meetingWithAttendees({}, " "), {}, "Hallo,", "Follow-up: unser Gespräch"},
        {meetingWithAttendees({}, " Planung "), {}, "Hallo,", "Follow-up:  Planung "},
    };
    for (const Case& c : cases) {
        const FollowUpDraft draft = FollowUpDraft::make(c.meeting, empty);
        std::vector<std::string> names;
        for (const Attendee& attendee : draft.to)
            names.push_back(attendee.name);
        EXPECT_EQ(names, c.recipients) << c.subject;
        EXPECT_EQ(draft.greeting, c.greeting);
        EXPECT_EQ(draft.subject, c.subject);
        EXPECT_EQ(draft.intro, "danke für das Gespräch. Kurz festgehalten:");
        EXPECT_EQ(draft.closing, "Viele Grüße\nAlex");
        EXPECT_TRUE(draft.lines.empty());
    }
    EXPECT_EQ(FollowUpDraft::firstName("  Alex   Muster"), "Alex");
    // With no word to take, the name comes back unchanged and not empty.
    EXPECT_EQ(FollowUpDraft::firstName("   "), "   ");
    EXPECT_EQ(FollowUpDraft::firstName(""), "");
}

TEST(FollowUpDraft, LinesFollowThePassOrderAndStopAtSix) {
    const Evidence budget = speakerQuote("s1", "Das Budget liegt bei 12.000 €.");
    const std::vector<EvidencedClaim> claims{
        claim("Ohne Zahl", Kind::fact),
        claim("Budget 12.000 €", Kind::fact, {budget}),
        claim("Wir nehmen Halle B", Kind::decision),
        claim("Budget 15.000 €", Kind::fact, {budget}),  // the quote says otherwise
        claim("Budget 12.000 €", Kind::decision, {budget}),
        claim("Miete 12.000 €", Kind::fact),      // a number without any quote
        claim("Wir nehmen Halle B", Kind::fact),  // same text as an earlier line
        claim("Zweite ohne Zahl", Kind::fact),
    };
    const auto lines = FollowUpDraft::collectLines(summaryWithClaims(claims));
    // Decisions come first, then facts, each in the order of the summary. The decision "Budget
    // 12.000 €" therefore wins over the equal fact, although that stands earlier. 15.000
    // contradicts its quote and the rent has no quote, so both drop out; claims without a number
    // need none.
    EXPECT_EQ(lines, (std::vector<Line>{{"Wir nehmen Halle B", Kind::decision, {}},
                                        {"Budget 12.000 €", Kind::decision, {budget}},
                                        {"Ohne Zahl", Kind::fact, {}},
                                        {"Zweite ohne Zahl", Kind::fact, {}}}));

    std::vector<EvidencedClaim> seven;
    for (const char* letter : {"A", "B", "C", "D", "E"}) {
        seven.push_back(claim(std::string("Fakt ") + letter, Kind::fact));
    }
    seven.push_back(claim("Entscheidung A", Kind::decision));
    seven.push_back(claim("Entscheidung B", Kind::decision));
    const auto capped = FollowUpDraft::collectLines(summaryWithClaims(seven));
    // Two decisions leave room for four of the five facts, A to D, although the decisions were
    // added last.
    ASSERT_EQ(capped.size(), FollowUpDraft::maxLines);
    EXPECT_EQ(capped[0].text, "Entscheidung A");
    EXPECT_EQ(capped[1].text, "Entscheidung B");
    EXPECT_EQ(capped[5].text, "Fakt D");
}

// A number too long for the pattern engine cannot be checked against the quotes: the line stays
// out of the mail.
TEST(FollowUpDraft, ANumberNobodyCouldReadStaysOut) {
    const Evidence budget = speakerQuote("s1", "Das Budget liegt bei 12.000 €.");
    const std::string unreadable = "Budget " + std::string(150000, '9') + " Euro";
    // Tried as a fact and as a decision, since both kinds must be checked. The readable claim
    // shows that the failure costs its own line and not the whole list.
    const auto lines = FollowUpDraft::collectLines(summaryWithClaims({
        claim(unreadable, Kind::fact, {budget}),
        claim(unreadable, Kind::decision, {budget}),
        claim("Budget 12.000 €", Kind::fact, {budget}),
    }));
    EXPECT_EQ(lines, (std::vector<Line>{{"Budget 12.000 €", Kind::fact, {budget}}}));
}

TEST(FollowUpDraft, TranscriptTodos) {
    const Evidence mine = speakerQuote("s1", "Ich schicke das Angebot.", "owner");
    const Evidence theirs = speakerQuote("s2", "Kannst du die Halle buchen?");
    // As joined strings "s1" + "23 Flyer" and "s12" + "3 Flyer" are equal; as pairs they differ.
    const Evidence joinedA = speakerQuote("s1", "23 Flyer drucken");
    const Evidence joinedB = speakerQuote("s12", "3 Flyer drucken");
    const std::vector<EvidencedClaim> todos{
        claim("Angebot schicken", Kind::todo, {mine}),
        EvidencedClaim("Halle buchen", Kind::todo, Origin::transcript(), {theirs}, "system-2"),
        claim("Halle nochmals buchen", Kind::todo, {theirs}),  // same segment and quote
        claim("Ohne Beleg", Kind::todo),
        EvidencedClaim("Getippt", Kind::todo, Origin::userNote("n1"), {mine}),
        EvidencedClaim("23 Flyer drucken", Kind::todo, Origin::transcript(), {joinedA}, "owner"),
        EvidencedClaim("3 Flyer drucken", Kind::todo, Origin::transcript(), {joinedB}, "owner"),
    };
    const auto lines = FollowUpDraft::collectLines(summaryWithClaims({}, todos));
    // The owner's first to-do appears in the words of its quote, another speaker's as the claim's
    // text after "Von dir: ". "Halle nochmals buchen" repeats the segment and quote before it and
    // is dropped. A to-do without evidence does not appear, nor does "Getippt", whose origin is a
    // user note.
    EXPECT_EQ(lines, (std::vector<Line>{{"Ich schicke das Angebot.", Kind::todo, {mine}},
                                        {"Von dir: Halle buchen", Kind::todo, {theirs}},
                                        {"23 Flyer drucken", Kind::todo, {joinedA}},
                                        {"3 Flyer drucken", Kind::todo, {joinedB}}}));
}

TEST(FollowUpDraft, BodyAndMailAddress) {
    Meeting meeting =
        meetingWithAttendees({Attendee("Alex Muster"), Attendee("Jörg Groß", "jörg@example.org"),
                              Attendee("Eva"), Attendee("Max", "max+1@example.org")},
                             "Büro & Co, ja?");
    FollowUpDraft draft =
        FollowUpDraft::make(meeting, summaryWithClaims({claim("Halle B", Kind::decision)}));
    EXPECT_EQ(draft.body(),
              "Hallo zusammen,\n\ndanke für das Gespräch. Kurz festgehalten:\n\n- Halle B\n\n"
              "Viele Grüße\nAlex");
    const auto address = draft.mailto();
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->scheme, "mailto");
    // Eva counts for the greeting but has no address, so she is missing here. The comma between
    // addresses stays plain, while those in the subject and body are escaped, as are "+" and each
    // UTF-8 byte of an umlaut.
    EXPECT_EQ(address->text(),
              "mailto:j%C3%B6rg@example.org,max%2B1@example.org"
              "?subject=Follow-up%3A%20B%C3%BCro%20%26%20Co%2C%20ja%3F"
              "&body=Hallo%20zusammen%2C%0A%0Adanke%20f%C3%BCr%20das%20Gespr%C3%A4ch.%20Kurz%20"
              "festgehalten%3A%0A%0A-%20Halle%20B%0A%0AViele%20Gr%C3%BC%C3%9Fe%0AAlex");

    // Nobody to write to, and no lines: the address starts with the subject.
    const FollowUpDraft alone =
        FollowUpDraft::make(meetingWithAttendees({}), summaryWithClaims({}));
    // Each line brings its own newline, so without lines three newlines follow the intro.
    EXPECT_EQ(alone.body(),
              "Hallo,\n\ndanke für das Gespräch. Kurz festgehalten:\n\n\nViele Grüße\nAlex");
    ASSERT_TRUE(alone.mailto().has_value());
    EXPECT_TRUE(alone.mailto()->text().starts_with("mailto:?subject=Follow-up%3A%20Planung&body="));

    // Invalid UTF-8 is repaired, so a raw "&" can never add a field.
    draft.subject = "a\xFF&cc=x";
    draft.to = {Attendee("X", "x@example.org\xC3")};
    const auto repaired = draft.mailto();
    ASSERT_TRUE(repaired.has_value());
    EXPECT_TRUE(repaired->text().starts_with(
        "mailto:x@example.org%EF%BF%BD?subject=a%EF%BF%BD%26cc%3Dx&body="));
}

}  // namespace
}  // namespace varn
