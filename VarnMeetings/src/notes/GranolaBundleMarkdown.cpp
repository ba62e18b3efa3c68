/*
 * Turns a meeting, its summary and the exported note object into markdown and plain text. The
 * builders collect lines in a vector and join them at the end, so an empty last element becomes
 * the closing line feed. The summary, the notes and the speaker lines come from typed values. The
 * metadata and the transcript come from JSON, read through small lookups that treat a missing or
 * mistyped member as absent. frontMatter opens the markdown files and is handed to notesMarkdown
 * as a finished block, while transcriptMarkdown takes the speaker lines as an argument and puts
 * them into its own front matter.
 */
#include "GranolaBundleMarkdown.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "varn/meetings/WordRoutines.h"
#include "varn/notes/GranolaBundleExporter.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {
namespace {

std::string_view documentWord(GranolaBundleMarkdown::Document document) {
    switch (document) {
        case GranolaBundleMarkdown::Document::summary:
            return "Summary";
        case GranolaBundleMarkdown::Document::notes:
            return "Notes";
        case GranolaBundleMarkdown::Document::metadata:
            return "Metadata";
        case GranolaBundleMarkdown::Document::transcript:
            return "Transcript";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can still warn when a new document is added without its word.
    return "Summary";
}

// A member of an object; nullptr when the value is no object or has no such member.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    // The pointer leads into the object itself, so it holds only while that object lives and is
    // not changed.
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> textMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    // A member of another type counts as missing, so callers use their fallback: an "id" that
    // holds the number 7 gives no text, not "7".
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A list member; an empty list when missing or of another type.
const Json& listMember(const Json& object, std::string_view key) {
    // Static because the function returns a reference; a local empty list would be gone before the
    // caller's loop starts.
    static const Json empty = Json::array();
    const Json* value = member(object, key);
    return value != nullptr && value->is_array() ? *value : empty;
}

// An attendee's name when it is a text, else its e-mail address when that is a text.
std::optional<std::string> attendeeText(const Json& attendee) {
    // Only the type decides: an empty name is still a text and is returned, without a look at the
    // e-mail address.
    if (auto name = textMember(attendee, "name")) return name;
    return textMember(attendee, "email");
}

std::string clock(double seconds) {
    return clockText(seconds);
}

}  // namespace

// A JSON string literal is also a valid double-quoted YAML scalar, which is why the front matter
// can use it. Quotes, backslashes and line breaks come out escaped, so a title with a line break
// cannot end its front matter line early.
std::string GranolaBundleMarkdown::quotedScalar(std::string_view text) {
    try {
        return json::dump(Json(std::string(text)));
    } catch (const std::exception&) {
        // When the text cannot be dumped, an empty quoted scalar takes its place, so the key in
        // front of it still has a string value and nothing is thrown.
        return "\"\"";
    }
}

std::string GranolaBundleMarkdown::displayValue(const Json* value) {
    if (value == nullptr || value->is_null()) return "None";
    // Returned before the dump, which would put quotes around the text and escape it.
    if (value->is_string()) return value->get<std::string>();
    try {
        return json::dump(*value);
    } catch (const std::exception&) {
        return "None";
    }
}

std::vector<std::string> GranolaBundleMarkdown::yamlList(std::string_view key,
                                                         const std::vector<std::string>& items) {
    std::vector<std::string> lines;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        // The key line waits for the first non-empty item, since a key with nothing below it would
        // read as null in YAML. With the key "attendees", the items "" and "Ann" give two lines:
        // the key and one entry for Ann.
        if (lines.empty()) lines.push_back(std::string(key) + ":");
        lines.push_back("  - " + quotedScalar(item));
    }
    return lines;
}

std::string GranolaBundleMarkdown::citation(const std::vector<Evidence>& evidence,
                                            const Meeting& meeting) {
    if (evidence.empty()) return {};
    const Evidence& first = evidence.front();
    const auto segment = meeting.segment(first.segmentId);
    // The speaker is looked up in the meeting, so the citation follows the segment's present
    // attribution. Only when the meeting has no such segment does the speaker id stored with the
    // evidence appear as it is.
    const std::string speaker =
        segment ? GranolaBundleExporter::speakerLabel(segment->attribution.speakerId)
                : first.speakerId;
    return "[" + clock(first.t0) + ", " + speaker + "]";
}

std::string GranolaBundleMarkdown::summaryMarkdown(const MeetingSummary& summary,
                                                   const Meeting& meeting) {
    // The heading is written even without bullets, and summaryFile relies on the text beginning
    // with it. Each section below ends with an empty element, which sets the next heading apart by
    // a blank line and leaves a line feed at the end of the text.
    std::vector<std::string> lines{"## Deine Notizen", ""};
    for (const EnrichedBullet& bullet : summary.bullets) {
        lines.push_back("### " + bullet.original);
        lines.emplace_back();
        // A bullet without claims gets only this remark; the hint about the time window belongs to
        // the other branch, as it speaks of evidence that was found.
        if (bullet.claims.empty()) {
            lines.emplace_back("_Kein passender Beleg im Transkript._");
        } else {
            for (const EvidencedClaim& claim : bullet.claims) {
                std::string line = "- ";
                if (claim.kind == EvidencedClaim::Kind::decision) line += "**Entscheidung:** ";
                line += claim.text + " " + citation(claim.evidence, meeting);
                lines.push_back(std::move(line));
            }
            // Written once per bullet, after its last claim, because the scope belongs to the
            // note's anchoring and not to a single claim.
            if (bullet.scope == NoteAnchoring::Scope::global) {
                lines.emplace_back("- _Beleg liegt außerhalb des Zeitfensters der Notiz._");
            }
        }
        lines.emplace_back();
    }
    if (!summary.todos.empty()) {
        lines.emplace_back("## To-dos");
        lines.emplace_back();
        for (const EvidencedClaim& todo : summary.todos) {
            // A to-do taken from a typed note is marked as the user's own; HybridSynthesizer gives
            // such to-dos no evidence, so a citation would come out empty.
            const bool fromNote = todo.origin.kind() == EvidencedClaim::Origin::Kind::userNote;
            lines.push_back(
                "- [ ] " + todo.text + " " +
                (fromNote ? std::string("(deine Notiz)") : citation(todo.evidence, meeting)));
        }
        lines.emplace_back();
    }
    if (!summary.gaps.empty()) {
        lines.emplace_back("## Nicht in deinen Notizen");
        lines.emplace_back();
        for (const GapTopic& gap : summary.gaps) {
            // The escapes are an en dash between the two times and the German opening and closing
            // quotation marks around the excerpt.
            lines.push_back("- [" + clock(gap.t0) + "\u2013" + clock(gap.t1) + "] " +
                            text::joined(gap.keywords, ", ") + ": \u201E" + gap.excerpt.quote +
                            "\u201C");
        }
        lines.emplace_back();
    }
    if (!summary.unsure.empty()) {
        lines.emplace_back("## Unsicher (nicht belegt, nicht übernommen)");
        lines.emplace_back();
        for (const RejectedClaim& rejected : summary.unsure) {
            lines.push_back("- " + rejected.claim.text + " _(" +
                            text::joined(rejected.reasons, "; ") + ")_");
        }
        lines.emplace_back();
    }
    return text::joined(lines, "\n");
}

// To-dos, gaps and unsure claims are left out. The bullets are joined by a single line feed,
// without blank lines between them or a line feed at the end, and a summary without bullets gives
// an empty text.
std::string GranolaBundleMarkdown::summaryText(const MeetingSummary& summary) {
    std::vector<std::string> blocks;
    for (const EnrichedBullet& bullet : summary.bullets) {
        std::vector<std::string> lines{bullet.original};
        for (const EvidencedClaim& claim : bullet.claims)
            lines.push_back("  - " + claim.text);
        blocks.push_back(text::joined(lines, "\n"));
    }
    return text::joined(blocks, "\n");
}

std::string GranolaBundleMarkdown::frontMatter(std::string_view title, Document document,
                                               std::string_view exportID, std::string_view date,
                                               const std::vector<std::string>& extraLines) {
    // Title, id and date go through quotedScalar because they come from outside; the other values
    // are fixed words that need no quotes to be read as texts.
    std::vector<std::string> lines{
        "---",
        "title: " +
            quotedScalar(std::string(title) + " \u2014 " + std::string(documentWord(document))),
        document == Document::transcript ? "type: conversation" : "type: source",
        "source: " + std::string(GranolaBundleExporter::sourceName),
        "source_id: " + quotedScalar(exportID),
        "status: raw",
        "created: " + quotedScalar(date),
        "date: " + quotedScalar(date),
        // A fixed zone, although the date and every time of the bundle are UTC: the outside
        // app's readers expect this line.
        "timezone: \"Europe/Berlin\"",
    };
    // The extra lines go in unchanged, so whoever builds them must have quoted their values, as
    // yamlList and speakerIdentityLines do.
    lines.insert(lines.end(), extraLines.begin(), extraLines.end());
    lines.emplace_back("---");
    // The join puts nothing after the closing "---"; the added line feed lets a caller append the
    // body directly.
    return text::joined(lines, "\n") + "\n";
}

std::string GranolaBundleMarkdown::summaryFile(const MeetingSummary& summary,
                                               const Meeting& meeting, std::string_view exportID,
                                               std::string_view date) {
    // The summary markdown always begins with its heading, so trimming both ends removes only
    // the white space and line breaks at its end.
    const std::string markdown = summaryMarkdown(summary, meeting);
    return frontMatter(meeting.title, Document::summary, exportID, date) +
           std::string(text::trimWhitespace(markdown)) + "\n";
}

std::string GranolaBundleMarkdown::notesMarkdown(const Meeting& meeting,
                                                 std::string_view frontMatterBlock) {
    // The block must end with its own line feed, as frontMatter's result does, or the heading
    // would land on the line of the closing "---".
    std::vector<std::string> lines{std::string(frontMatterBlock) + "# Notizen", ""};
    for (const MeetingNote& note : meeting.notes) {
        lines.push_back("- [" + clock(note.typedAtOffset) + "] " + note.text);
    }
    lines.emplace_back();
    return text::joined(lines, "\n");
}

std::string GranolaBundleMarkdown::metadataMarkdown(const Json& note, std::string_view date) {
    const std::string title = textMember(note, "title").value_or("Untitled");
    const std::string exportID = textMember(note, "id").value_or("");
    // The front matter brings its own line feed and the join adds another, which makes one blank
    // line before the heading.
    std::vector<std::string> lines{frontMatter(title, Document::metadata, exportID, date),
                                   "# Granola Metadata", ""};
    lines.push_back("- id: `" + exportID + "`");
    lines.push_back("- title: " + title);
    for (const char* key : {"created_at", "updated_at", "web_url"}) {
        lines.push_back("- " + std::string(key) + ": " + displayValue(member(note, key)));
    }
    const Json* ownerMember = member(note, "owner");
    // An owner that is missing or no object becomes an empty object, so the line below reads "None
    // <None>" and needs no case of its own.
    const Json owner =
        ownerMember != nullptr && ownerMember->is_object() ? *ownerMember : Json::object();
    lines.push_back("- owner: " + displayValue(member(owner, "name")) + " <" +
                    displayValue(member(owner, "email")) + ">");

    std::vector<std::string> folders;
    for (const Json& folder : listMember(note, "folder_membership")) {
        // A folder without a name keeps its place as an empty text: "Team" and a nameless folder
        // give "Team, ". A single nameless folder joins to an empty text and is shown as "none".
        folders.push_back(textMember(folder, "name").value_or(""));
    }
    const std::string folderText = text::joined(folders, ", ");
    lines.push_back("- folders: " + (folderText.empty() ? std::string("none") : folderText));

    std::vector<std::string> attendees;
    for (const Json& attendee : listMember(note, "attendees")) {
        attendees.push_back(attendeeText(attendee).value_or(""));
    }
    const std::string attendeeLine = text::joined(attendees, ", ");
    lines.push_back("- attendees: " + (attendeeLine.empty() ? std::string("none") : attendeeLine));

    const Json* calendar = member(note, "calendar_event");
    // An empty calendar object counts like a missing one; otherwise the section would list four
    // members as "None".
    if (calendar != nullptr && calendar->is_object() && !calendar->empty()) {
        lines.emplace_back();
        lines.emplace_back("## Calendar");
        for (const char* key :
             {"event_title", "organiser", "scheduled_start_time", "scheduled_end_time"}) {
            lines.push_back("- " + std::string(key) + ": " + displayValue(member(*calendar, key)));
        }
    }
    lines.emplace_back();
    return text::joined(lines, "\n");
}

// Writes "mapped" when there is a label and all of them are confirmed, "partially_mapped" when at
// least one status is other than unknown, and "anonymous" otherwise. One confirmed and one unknown
// speaker give "partially_mapped", an entry under both the map and the unknown list, and
// "needs-review".
std::vector<std::string> GranolaBundleMarkdown::speakerIdentityLines(const Meeting& meeting) {
    // Labels in the order of first appearance, each with the attribution of its last segment.
    std::vector<std::pair<std::string, const SpeakerAttribution*>> labels;
    for (const TranscriptSegment& segment : meeting.segments) {
        std::string label = GranolaBundleExporter::speakerLabel(segment.attribution.speakerId);
        const auto found = std::find_if(labels.begin(), labels.end(),
                                        [&](const auto& entry) { return entry.first == label; });
        if (found == labels.end()) {
            // The pointers lead into the meeting's segments, which stay unchanged during the call;
            // the returned lines hold copies of the texts.
            labels.emplace_back(std::move(label), &segment.attribution);
        } else {
            found->second = &segment.attribution;
        }
    }
    using Status = SpeakerAttribution::Status;
    std::vector<std::pair<std::string, const SpeakerAttribution*>> known;
    std::vector<std::string> unknown;
    // Starts as false without labels, so a meeting without segments ends as "anonymous" and
    // "needs-review" and not as "mapped".
    bool allConfirmed = !labels.empty();
    for (const auto& [label, attribution] : labels) {
        if (attribution->status == Status::unknown) {
            unknown.push_back(label);
        } else {
            known.emplace_back(label, attribution);
        }
        // A speaker with a status between unknown and confirmed is listed in the map, yet still
        // keeps the whole meeting from counting as mapped.
        if (attribution->status != Status::confirmed) allConfirmed = false;
    }

    std::vector<std::string> lines;
    lines.push_back(
        std::string("speaker_identity: ") +
        (allConfirmed ? "mapped" : (!known.empty() ? "partially_mapped" : "anonymous")));
    if (!known.empty()) {
        lines.emplace_back("speaker_map:");
        for (const auto& entry : known) {
            lines.push_back("  " + quotedScalar(entry.first) + ": " +
                            quotedScalar(entry.second->label));
        }
        lines.emplace_back("speaker_map_evidence:");
        for (const auto& entry : known) {
            // Label, status and evidence are quoted together as one scalar; without the quotes,
            // YAML would take the colon after the label for a key and read a mapping.
            lines.push_back("  - " + quotedScalar(entry.first + ": " +
                                                  std::string(rawValue(entry.second->status)) +
                                                  ", " + entry.second->evidence));
        }
    }
    if (!unknown.empty()) {
        lines.emplace_back("speaker_map_unknown:");
        for (const std::string& label : unknown)
            lines.push_back("  - " + quotedScalar(label));
    }
    lines.push_back(std::string("speaker_map_review: ") + (allConfirmed ? "done" : "needs-review"));
    return lines;
}

std::string GranolaBundleMarkdown::transcriptMarkdown(
    const Json& note, std::string_view date, const std::vector<std::string>& speakerLines) {
    std::vector<const Json*> entries;
    for (const Json& entry : listMember(note, "transcript")) {
        if (entry.is_object()) entries.push_back(&entry);
    }
    // Returns before any front matter is built, so an empty result tells the caller that there is
    // no transcript to write.
    if (entries.empty()) return {};

    std::vector<std::string> extra{"conversation_facts:", "  eligible: true",
                                   "  source_format: granola-speaker-iso-range"};
    // A key may stand only once in the front matter. The default below is therefore added only
    // when the caller's lines lack it; the lines of speakerIdentityLines have it.
    const bool hasIdentity = std::any_of(speakerLines.begin(), speakerLines.end(), [](auto& line) {
        return text::startsWith(line, "speaker_identity:");
    });
    if (!hasIdentity) extra.emplace_back("speaker_identity: mapped");
    extra.insert(extra.end(), speakerLines.begin(), speakerLines.end());
    std::vector<std::string> attendees;
    for (const Json& attendee : listMember(note, "attendees")) {
        // Attendees with neither name nor e-mail address are left out here, and yamlList drops the
        // empty texts that remain.
        if (auto name = attendeeText(attendee)) attendees.push_back(std::move(*name));
    }
    const auto attendeeLines = yamlList("attendees", attendees);
    extra.insert(extra.end(), attendeeLines.begin(), attendeeLines.end());

    const std::string title = textMember(note, "title").value_or("Untitled");
    const std::string exportID = textMember(note, "id").value_or("");
    // Each part is a paragraph, because the parts are joined by two line feeds. The empty part
    // after the heading widens the gap before the first turn, and the one added at the end makes
    // the text close with two line feeds.
    std::vector<std::string> parts{frontMatter(title, Document::transcript, exportID, date, extra),
                                   "# Transcript", ""};
    for (const Json* entry : entries) {
        const Json* speakerMember = member(*entry, "speaker");
        // A speaker that is no object passes through as it is; the lookups below find nothing in
        // it, and the name ends as "speaker".
        const Json speaker = speakerMember != nullptr ? *speakerMember : Json::object();
        std::string name = textMember(speaker, "diarization_label").value_or("");
        // An empty label counts as missing here, so the source is tried next and the fixed word
        // last.
        if (name.empty()) name = textMember(speaker, "source").value_or("");
        if (name.empty()) name = "speaker";

        std::string stamp;
        // An end time is shown only together with a start time. A start of "A" and an end of "B"
        // give " [A–B]", a start alone " [A]", and an entry without a start has no brackets.
        if (const Json* start = member(*entry, "start_time")) {
            stamp = " [" + displayValue(start);
            if (const Json* end = member(*entry, "end_time")) stamp += "\u2013" + displayValue(end);
            stamp += "]";
        }
        const std::string spoken = textMember(*entry, "text").value_or("");
        // The result is a view into spoken, which therefore has to be a named local that outlives
        // it.
        const std::string_view trimmed = text::trimWhitespace(spoken);
        if (trimmed.empty()) continue;
        parts.push_back("**" + name + "**" + stamp + ": " + std::string(trimmed));
    }
    parts.emplace_back();
    return text::joined(parts, "\n\n");
}

}  // namespace varn
