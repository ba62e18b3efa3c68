/*
 * Pins the exact text that the Markdown exporter produces for a meeting: summary, notes, metadata
 * and transcript, plus the small quoting and list helpers. Summary and notes are rendered straight
 * from a Meeting and a MeetingSummary, while metadata and transcript go through the JSON note that
 * GranolaBundleExporter::noteDictionary builds first. Speaker identity lines are computed from the
 * meeting's segments and handed to the transcript renderer as ready-made front matter lines. Most
 * expectations compare whole strings, so a changed blank line, trailing space or section order
 * fails a test.
 */
#include "notes/GranolaBundleMarkdown.h"

#include <gtest/gtest.h>

#include "varn/notes/GranolaBundleExporter.h"
#include "varn/platform/Text.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Markdown = GranolaBundleMarkdown;
using Kind = EvidencedClaim::Kind;
using Origin = EvidencedClaim::Origin;
using Scope = NoteAnchoring::Scope;
using Status = SpeakerAttribution::Status;

// The source is system audio whatever speaker ID is passed, so labels such as "Mikrofon" in later
// expectations come from the ID. Each segment lasts five seconds, and "Stimme" is the attribution
// evidence that reappears in the speaker_map_evidence lines.
TranscriptSegment spoken(std::string id, std::string speakerID, Status status, double t0,
                         std::string text = "Text", std::string label = "Name") {
    return testing::spoken(
        std::move(id), AudioSource::system(),
        SpeakerAttribution(std::move(speakerID), std::move(label), status, "Stimme"), t0, t0 + 5,
        std::move(text));
}

Meeting meetingWithSegments(std::vector<TranscriptSegment> segments) {
    Meeting meeting = testing::bareMeeting();
    meeting.segments = std::move(segments);
    return meeting;
}

using testing::summaryOf;

TEST(GranolaBundleMarkdown, SummaryMarkdownSections) {
    const Meeting meeting =
        meetingWithSegments({spoken("s1", "system-2", Status::confirmed, 65.9)});
    // 65.9 seconds is printed as 01:05, so fractions are cut off, not rounded. The speaker appears
    // as "Speaker 2", derived from system-2, although the segment is confirmed with the label
    // "Name".
    const Evidence inMeeting("s1", "Budget steht fest", 65.9, 70.9, "system-2");
    // No segment in the meeting has the ID "gone". The claim still gets its stamp, 12.4 seconds as
    // 00:12, but the speaker is printed as the raw ID "owner" instead of a readable label.
    const Evidence elsewhere("gone", "Hallo", 12.4, 14, "owner");
    // The three bullets cover the cases for one note: evidence inside its time window, claims
    // found only by the global search, and no claims at all. Global scope adds the remark about
    // evidence outside the window only when there are claims; the empty bullet n3 gets the "no
    // matching evidence" line instead.
    const MeetingSummary summary = summaryOf(
        {EnrichedBullet(
             "n1", "Budget klären", 60, Scope::window,
             {EvidencedClaim("Budget steht", Kind::decision, Origin::transcript(), {inMeeting})}),
         EnrichedBullet(
             "n2", "Folien", 70, Scope::global,
             {EvidencedClaim("Folien verschicken", Kind::fact, Origin::transcript(), {}),
              EvidencedClaim("Begrüßung", Kind::fact, Origin::transcript(), {elsewhere})}),
         EnrichedBullet("n3", "Offen", 80, Scope::global, {})},
        {EvidencedClaim("Angebot senden", Kind::todo, Origin::userNote("n1"), {inMeeting}),
         EvidencedClaim("Halle buchen", Kind::todo, Origin::transcript(), {inMeeting})},
        {GapTopic(65, 100, {"s1"}, {"budget", "q3"}, inMeeting, "Budget Q3")},
        {RejectedClaim(EvidencedClaim("Budget 15.000 €", Kind::fact, Origin::transcript(), {}),
                       {"Zahl fehlt im Beleg", "zu lang"})});
    // A claim without evidence keeps the space before its missing stamp, hence "Folien verschicken
    // " with a trailing blank. The to-do that stems from a user note shows "(deine Notiz)" even
    // though it carries evidence, while the transcript one shows its stamp. The gap runs from 65
    // to 100 seconds, so 01:05–01:40, and lists its keywords and quote but not the title "Budget
    // Q3".
    EXPECT_EQ(Markdown::summaryMarkdown(summary, meeting),
              "## Deine Notizen\n"
              "\n"
              "### Budget klären\n"
              "\n"
              "- **Entscheidung:** Budget steht [01:05, Speaker 2]\n"
              "\n"
              "### Folien\n"
              "\n"
              "- Folien verschicken \n"
              "- Begrüßung [00:12, owner]\n"
              "- _Beleg liegt außerhalb des Zeitfensters der Notiz._\n"
              "\n"
              "### Offen\n"
              "\n"
              "_Kein passender Beleg im Transkript._\n"
              "\n"
              "## To-dos\n"
              "\n"
              "- [ ] Angebot senden (deine Notiz)\n"
              "- [ ] Halle buchen [01:05, Speaker 2]\n"
              "\n"
              "## Nicht in deinen Notizen\n"
              "\n"
              "- [01:05–01:40] budget, q3: „Budget steht fest“\n"
              "\n"
              "## Unsicher (nicht belegt, nicht übernommen)\n"
              "\n"
              "- Budget 15.000 € _(Zahl fehlt im Beleg; zu lang)_\n");
    // The plain text form holds only the notes and their claims: no stamps, to-dos, gaps or
    // rejected claims, and no newline at the end.
    EXPECT_EQ(Markdown::summaryText(summary),
              "Budget klären\n  - Budget steht\nFolien\n  - Folien verschicken\n  - "
              "Begrüßung\nOffen");

    // With nothing to show, the first heading stays and the other sections vanish with their
    // headings, while the plain text is empty.
    const MeetingSummary empty = summaryOf({});
    EXPECT_EQ(Markdown::summaryMarkdown(empty, meeting), "## Deine Notizen\n");
    EXPECT_EQ(Markdown::summaryText(empty), "");
}

TEST(GranolaBundleMarkdown, FrontMatterAndSummaryFile) {
    Meeting meeting = testing::bareMeeting();
    meeting.title = "Q3 \"final\" a/b";
    // The title suffix is added before quoting, so the quotes in the title are escaped and the
    // slash stays. The body follows the closing dashes directly, with no blank line between.
    EXPECT_EQ(Markdown::summaryFile(summaryOf({}), meeting, "vm_m1", "2025-03-01"),
              "---\n"
              "title: \"Q3 \\\"final\\\" a/b — Summary\"\n"
              "type: source\n"
              "source: varn-meetings\n"
              "source_id: \"vm_m1\"\n"
              "status: raw\n"
              "created: \"2025-03-01\"\n"
              "date: \"2025-03-01\"\n"
              "timezone: \"Europe/Berlin\"\n"
              "---\n"
              "## Deine Notizen\n");
    // The document kind selects both the title suffix and the type: a transcript is a
    // "conversation", a summary a "source". Extra lines go in unchanged after the timezone, just
    // before the closing dashes.
    const std::string transcriptFront =
        Markdown::frontMatter("T", Markdown::Document::transcript, "vm_m1", "2025-03-01", {"x: 1"});
    EXPECT_NE(transcriptFront.find("title: \"T — Transcript\"\ntype: conversation\n"),
              std::string::npos);
    EXPECT_TRUE(text::endsWith(transcriptFront, "timezone: \"Europe/Berlin\"\nx: 1\n---\n"));
}

TEST(GranolaBundleMarkdown, BuildingBlocks) {
    EXPECT_EQ(Markdown::quotedScalar("a/b \"c\" \\ \n\x01 ü"),
              "\"a/b \\\"c\\\" \\\\ \\n\\u0001 ü\"");
    const Json values{{"s", "Text"}, {"n", nullptr}, {"i", 3}};
    EXPECT_EQ(Markdown::displayValue(nullptr), "None");
    // A null pointer and a JSON null both give "None", so an absent member and an explicit null
    // look the same in the output.
    EXPECT_EQ(Markdown::displayValue(&values["n"]), "None");
    EXPECT_EQ(Markdown::displayValue(&values["s"]), "Text");
    EXPECT_EQ(Markdown::displayValue(&values["i"]), "3");
    // Empty entries are dropped, and if none remain the key line is dropped too, so the front
    // matter never gets a list key without items.
    EXPECT_TRUE(Markdown::yamlList("attendees", {"", ""}).empty());
    EXPECT_EQ(Markdown::yamlList("attendees", {"Eva", "", "Max \"M\""}),
              (std::vector<std::string>{"attendees:", "  - \"Eva\"", "  - \"Max \\\"M\\\"\""}));
}

TEST(GranolaBundleMarkdown, NotesFile) {
    Meeting meeting = testing::bareMeeting();
    const std::string front = "---\n---\n";
    EXPECT_EQ(Markdown::notesMarkdown(meeting, front), "---\n---\n# Notizen\n\n");
    // 3723.7 seconds is 1 h 2 min 3 s, and the hour appears only when it is needed. A negative
    // time is shown as 00:00. The notes keep their stored order, so the later one stays first
    // here.
    meeting.notes = {MeetingNote("n1", "Spät", 3723.7), MeetingNote("n2", "Früh", -2)};
    EXPECT_EQ(Markdown::notesMarkdown(meeting, front),
              "---\n---\n# Notizen\n\n- [1:02:03] Spät\n- [00:00] Früh\n");
}

TEST(GranolaBundleMarkdown, MetadataFile) {
    Meeting meeting = testing::bareMeeting();
    meeting.owner = Attendee("Alex Muster");
    // The last argument is the update time in Unix seconds: 1741080000 is 2025-03-04 09:20:00 UTC,
    // which the updated_at line below expects.
    Json note = GranolaBundleExporter::noteDictionary(meeting, summaryOf({}), 1741080000);
    const std::string plain = Markdown::metadataMarkdown(note, "2025-03-01");
    EXPECT_NE(plain.find("---\n\n# Granola Metadata\n\n- id: `vm_m1`\n- title: Planung\n"
                         "- created_at: 2025-03-01T09:30:00.000Z\n"
                         "- updated_at: 2025-03-04T09:20:00.000Z\n- web_url: None\n"
                         "- owner: Alex Muster <None>\n- folders: Personal\n- attendees: none\n"),
              std::string::npos)
        << plain;
    EXPECT_EQ(plain.find("## Calendar"), std::string::npos);
    EXPECT_TRUE(text::endsWith(plain, "- attendees: none\n"));

    meeting.calendarEventTitle = "Planungsrunde";
    // The second attendee has an address but an empty name. The metadata list joins names as they
    // are, which leaves "Eva, " with nothing after the comma; the YAML list in the transcript file
    // drops such an entry.
    meeting.attendees = {Attendee("Eva"), Attendee("", "max@example.org")};
    note = GranolaBundleExporter::noteDictionary(meeting, summaryOf({}), 1741080000);
    const std::string withCalendar = Markdown::metadataMarkdown(note, "2025-03-01");
    EXPECT_NE(withCalendar.find("- attendees: Eva, \n\n## Calendar\n- event_title: Planungsrunde\n"
                                "- organiser: None\n"
                                "- scheduled_start_time: 2025-03-01T09:30:00.000Z\n"
                                "- scheduled_end_time: None\n"),
              std::string::npos)
        << withCalendar;

    // A note object without the expected members still gives a text.
    const std::string bare = Markdown::metadataMarkdown(Json::object(), "2025-03-01");
    // Missing members fall back to fixed words: "Untitled" for the title, "None" for single values
    // and "none" for lists. The folder "Personal" seen above therefore comes from noteDictionary,
    // not from the renderer.
    EXPECT_NE(bare.find("title: \"Untitled — Metadata\""), std::string::npos);
    EXPECT_NE(bare.find("- owner: None <None>\n- folders: none\n- attendees: none\n"),
              std::string::npos);
}

TEST(GranolaBundleMarkdown, SpeakerIdentityLines) {
    using Lines = std::vector<std::string>;
    // Segments are grouped by speaker ID, so system-1 gives one entry, with the confirmed name
    // "Sam B." rather than the earlier candidate "Sam". With both speakers confirmed, the review
    // counts as done.
    EXPECT_EQ(Markdown::speakerIdentityLines(meetingWithSegments(
                  {spoken("a", "owner", Status::confirmed, 0, "x", "Alex"),
                   spoken("b", "system-1", Status::candidate, 1, "x", "Sam"),
                   spoken("c", "system-1", Status::confirmed, 2, "x", "Sam B.")})),
              (Lines{"speaker_identity: mapped", "speaker_map:", "  \"Mikrofon\": \"Alex\"",
                     "  \"Speaker 1\": \"Sam B.\"",
                     "speaker_map_evidence:", "  - \"Mikrofon: confirmed, Stimme\"",
                     "  - \"Speaker 1: confirmed, Stimme\"", "speaker_map_review: done"}));
    // Unknown speakers are listed by their readable label only; the attribution label "Name" that
    // the helper fills in is ignored.
    EXPECT_EQ(Markdown::speakerIdentityLines(
                  meetingWithSegments({spoken("a", "system-1", Status::unknown, 0),
                                       spoken("b", "room-2", Status::unknown, 1)})),
              (Lines{"speaker_identity: anonymous", "speaker_map_unknown:", "  - \"Speaker 1\"",
                     "  - \"Raum 2\"", "speaker_map_review: needs-review"}));
    // An assumed owner counts as mapped, but the unknown speaker beside it makes the result
    // partial and keeps the review open. An ID of no known pattern, "x", is printed as it stands.
    EXPECT_EQ(
        Markdown::speakerIdentityLines(
            meetingWithSegments({spoken("a", "owner", Status::ownerAssumed, 0, "x", "Ich"),
                                 spoken("b", "x", Status::unknown, 1)})),
        (Lines{"speaker_identity: partially_mapped", "speaker_map:", "  \"Mikrofon\": \"Ich\"",
               "speaker_map_evidence:", "  - \"Mikrofon: ownerAssumed, Stimme\"",
               "speaker_map_unknown:", "  - \"x\"", "speaker_map_review: needs-review"}));
    // Without segments both list keys are left out, not written empty.
    EXPECT_EQ(Markdown::speakerIdentityLines(meetingWithSegments({})),
              (Lines{"speaker_identity: anonymous", "speaker_map_review: needs-review"}));
}

TEST(GranolaBundleMarkdown, TranscriptFile) {
    Meeting meeting = testing::bareMeeting();
    meeting.attendees = {Attendee("Eva"), Attendee("", "max@example.org")};
    // Without transcript entries the result is an empty string, with no front matter, even though
    // attendees are set.
    EXPECT_EQ(
        Markdown::transcriptMarkdown(
            GranolaBundleExporter::noteDictionary(meeting, summaryOf({}), 0), "2025-03-01", {}),
        "");

    // The offsets are added to the meeting start of 09:30:00, so 1.5 becomes 09:30:01.500. Text is
    // trimmed, and the echo flag adds "(Echo?)" to the label. The second segment is blank and
    // yields no transcript line, yet its speaker is still listed as unknown, because the identity
    // lines are built from the meeting's segments.
    meeting.segments = {
        TranscriptSegment(
            "s1", AudioSource::room(), SpeakerAttribution("room-1", "", Status::unknown, ""), 1.5,
            3, "  Hallo zusammen \n", 0.9f, {TranscriptSegment::Flag::suspectedEcho("s0")}),
        spoken("s2", "system-1", Status::unknown, 4, "   "),
    };
    const Json note = GranolaBundleExporter::noteDictionary(meeting, summaryOf({}), 0);
    const auto speakerLines = Markdown::speakerIdentityLines(meeting);
    EXPECT_EQ(Markdown::transcriptMarkdown(note, "2025-03-01", speakerLines),
              "---\n"
              "title: \"Planung — Transcript\"\n"
              "type: conversation\n"
              "source: varn-meetings\n"
              "source_id: \"vm_m1\"\n"
              "status: raw\n"
              "created: \"2025-03-01\"\n"
              "date: \"2025-03-01\"\n"
              "timezone: \"Europe/Berlin\"\n"
              "conversation_facts:\n"
              "  eligible: true\n"
              "  source_format: granola-speaker-iso-range\n"
              "speaker_identity: anonymous\n"
              "speaker_map_unknown:\n"
              "  - \"Raum 1\"\n"
              "  - \"Speaker 1\"\n"
              "speaker_map_review: needs-review\n"
              "attendees:\n"
              // The second attendee's name is an empty text: no address takes its place.
              "  - \"Eva\"\n"
              "---\n"
              "\n\n"
              "# Transcript\n"
              "\n\n\n"
              "**Raum 1 (Echo?)** [2025-03-01T09:30:01.500Z–2025-03-01T09:30:03.000Z]: "
              "Hallo zusammen\n\n");

    // Without speaker lines the identity line is added; an entry without times has no stamp.
    Json bare = Json::object();
    bare["transcript"] = Json::array(
        {Json{{"text", "Hi"}},
         Json{{"speaker", {{"source", "speaker"}}}, {"text", "Da"}, {"start_time", "t0"}}});
    const std::string minimal = Markdown::transcriptMarkdown(bare, "d", {});
    EXPECT_NE(
        minimal.find("  source_format: granola-speaker-iso-range\nspeaker_identity: mapped\n---"),
        std::string::npos);
    // An entry without a speaker is labelled "speaker". With a start but no end time, the stamp
    // shows the start alone, without a dash, and the value is copied as text without being parsed.
    EXPECT_TRUE(text::endsWith(minimal, "**speaker**: Hi\n\n**speaker** [t0]: Da\n\n"));
}

}  // namespace
}  // namespace varn
