/*
 * Exports one meeting with its summary as a folder of JSON and Markdown files, and finds or
 * removes such folders later. An export first merges the turns and builds the note, then derives
 * the ID, date, content revision and folder name from that note, so the files and the name agree.
 * The files go into a hidden sibling folder that is renamed into place once complete; an earlier
 * bundle with the same name and revision is left alone instead. Earlier bundles are recognised by
 * the ID at the end of their names, so a changed title or date still leads to a replacement.
 * Bundle names, hidden names and the ID prefix are therefore shared between exporting, lookup and
 * removal, and have to change together.
 */
#include "varn/notes/GranolaBundleExporter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <system_error>

#include "EchoMarker.h"
#include "GranolaBundleMarkdown.h"
#include "varn/core/MeetingID.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/TurnMerger.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Files.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Path = GranolaBundleExporter::Path;

// Must stay in lower case, because isGranolaFolder searches for it in a lowercased path.
constexpr std::string_view kGranolaSourceFolder = "/sources/granola";
constexpr std::int64_t kSchemaVersion = 1;
// The length of the YYYY-MM-DD part at the front of an ISO timestamp.
constexpr std::size_t kDateLength = 10;
constexpr std::size_t kRandomSuffixLength = 8;

// The twelve characters that file systems or the outside app refuse in a folder name.
const Regex& refusedCharacters() {
    // The trailing + lets a run of refused characters match as one. The static is built on the
    // first call and shared by later ones.
    static const Regex pattern(R"([\\/:*?"<>|#\[\]]+)");
    return pattern;
}
const Regex& whiteSpaceRuns() {
    static const Regex pattern(R"(\s+)");
    return pattern;
}
const Regex& hyphenRuns() {
    static const Regex pattern("-+");
    return pattern;
}

// Returns a view into `text`, so the result lives only as long as the caller's buffer. Text made
// up solely of the given characters, or empty text, gives an empty view. After the first check a
// last character must exist, so `last` needs no test.
std::string_view trimCharacters(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(characters);
    return text.substr(first, last - first + 1);
}

// Control characters (category Cc) other than white space are dropped: a NUL cannot stand in a
// file name at all, and the others make names that listings cannot show.
std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = at;
        const char32_t scalar = text::nextScalar(text, at);
        const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
        // White space controls such as tab and newline stay, so that slugify can turn them into a
        // hyphen. Dropping them here would join the words on either side.
        if (control && !text::isWhiteSpace(scalar)) continue;
        // Copies the original bytes of the character from `start` up to where nextScalar moved
        // `at`, rather than encoding the scalar again.
        out.append(text.substr(start, at - start));
    }
    return out;
}

// The longest prefix of whole characters that fits in `maxBytes`.
std::string graphemePrefixWithin(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    const auto boundaries = text::graphemeBoundaries(text);
    // Holds the last boundary that still fits. For "aéé" (5 bytes, with é as one two-byte
    // character) and a limit of 4, the ends are 1, 3 and 5, so the cut falls at 3 and gives "aé".
    // If even the first character is too long, it stays 0 and the result is empty.
    std::size_t cut = 0;
    for (std::size_t boundary : boundaries) {
        if (boundary > maxBytes) break;
        cut = boundary;
    }
    return std::string(text.substr(0, cut));
}

std::string randomSuffix() {
    return uuid::v4().substr(0, kRandomSuffixLength);
}

std::string nameOf(const Path& path) {
    return path.filename().string();
}

// The entries of a folder, hidden ones included, in name order. Throws FileError.
std::vector<Path> listFolder(const Path& folder) {
    std::error_code error;
    fs::directory_iterator iterator(folder, error);
    if (error) throw FileError(error.value(), folder, "list");
    std::vector<Path> entries;
    for (; iterator != fs::directory_iterator(); iterator.increment(error)) {
        entries.push_back(iterator->path());
    }
    // A failed increment turns the iterator into the end iterator and so ends the loop like a
    // complete listing. Without this second check a partial listing would pass for a full one.
    if (error) throw FileError(error.value(), folder, "list");
    // Directory iteration has no defined order. Sorting makes the first match, which export_
    // compares and swapIn parks, the same on each run.
    std::sort(entries.begin(), entries.end(),
              [](const Path& a, const Path& b) { return nameOf(a) < nameOf(b); });
    return entries;
}

// Compares only the end of the name, so a bundle is found whatever its date and title. For the ID
// "vm_a1" the name "2024-05-01 - standup -- vm_a1" matches, while the hidden ".vm_a1.tmp-..." does
// not. Matches keep the order of `entries`.
std::vector<Path> matchesIn(const std::vector<Path>& entries, std::string_view exportID) {
    const std::string suffix = " -- " + std::string(exportID);
    std::vector<Path> matches;
    for (const Path& entry : entries) {
        if (text::endsWith(nameOf(entry), suffix)) matches.push_back(entry);
    }
    return matches;
}

// For cleanup only: an error here must not replace the exception being handled, nor turn a
// finished swap into a failure.
void removeQuietly(const Path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void renameFolder(const Path& from, const Path& to, const FileSystem& files) {
    // Never over another folder: the final name of a bundle is free (any folder under it would
    // have been a match) and the hidden names are random.
    files.renameNoReplace(from, to);
}

// Creates the file with mode 0600, writes and synchronises it; writeFailed with its name when
// any of that fails.
void writeBundleFile(std::string_view name, std::string_view data, const Path& folder,
                     const FileSystem& files) {
    try {
        files.createFile(folder / std::string(name), data, files::kPrivateFileMode);
    } catch (const FileError&) {
        // Reports the name within the bundle instead of the full path, which would point into a
        // temporary folder that is about to be removed.
        throw GranolaBundleExporter::ExportError::writeFailed(std::string(name));
    }
}

// A missing time becomes an explicit null, so the key is present in the note either way.
Json timeOrNull(const std::optional<Timestamp>& time) {
    return time ? Json(GranolaBundleExporter::isoTimestamp(*time)) : Json(nullptr);
}

Json emailOrNull(const Attendee& attendee) {
    return attendee.email ? Json(*attendee.email) : Json(nullptr);
}

// Sorts pointers instead of copying segments. They point into `segments`, which must outlive the
// result and stay unmodified while it is in use. The stable sort keeps segments that compare equal
// in their recorded order, so repeated exports list them alike.
std::vector<const TranscriptSegment*> byStart(const std::vector<TranscriptSegment>& segments) {
    std::vector<const TranscriptSegment*> sorted;
    sorted.reserve(segments.size());
    for (const TranscriptSegment& segment : segments)
        sorted.push_back(&segment);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TranscriptSegment* a, const TranscriptSegment* b) {
                         return EchoMarker::startsBefore(*a, *b);
                     });
    return sorted;
}

Json speakerEntries(const Meeting& meeting) {
    // Grouped by label (sorted), each from the attribution of the group's first segment.
    std::map<std::string, const SpeakerAttribution*> groups;
    for (const TranscriptSegment& segment : meeting.segments) {
        // try_emplace leaves an existing entry untouched, which is how the first segment of a
        // label wins. IDs that map to the same label share one entry, carrying the first one's
        // speaker_id. The stored pointers refer into meeting.segments.
        groups.try_emplace(GranolaBundleExporter::speakerLabel(segment.attribution.speakerId),
                           &segment.attribution);
    }
    Json speakers = Json::array();
    for (const auto& [label, attribution] : groups) {
        speakers.push_back({
            {"label", label},
            {"speaker_id", attribution->speakerId},
            {"name", attribution->label},
            {"status", rawValue(attribution->status)},
            {"evidence", attribution->evidence},
        });
    }
    return speakers;
}

// The offsets are seconds from the start of the meeting. Each note carries both the raw offset and
// the absolute time computed from it; a note that was not edited has a null edited_at_offset.
Json noteEntries(const Meeting& meeting) {
    Json notes = Json::array();
    for (const MeetingNote& note : meeting.notes) {
        notes.push_back({
            {"id", note.id},
            {"text", note.text},
            {"typed_at_offset", note.typedAtOffset},
            {"edited_at_offset", note.editedAtOffset ? Json(*note.editedAtOffset) : Json(nullptr)},
            {"typed_at",
             GranolaBundleExporter::isoTimestamp(meeting.startedAt + note.typedAtOffset)},
        });
    }
    return notes;
}

std::string encodedOrEmpty(const Json& value) {
    try {
        // This text feeds the content revision. A different layout or slash style would change the
        // hash of every meeting with segments or notes, and with it cause existing bundles to be
        // rewritten.
        return json::dump(value, json::Layout::compact, json::Slashes::escaped);
    } catch (const JsonError&) {
        return {};
    }
}

}  // namespace

// The base class is initialised before the members, so `text` is still intact when the message is
// built and is moved from only afterwards.
GranolaBundleExporter::ExportError::ExportError(Code code, std::string text)
    : Error(code == Code::refusingGranolaFolder ? "refusing the outside app's folder: " + text
                                                : "bundle write failed: " + text),
      code_(code),
      text_(std::move(text)) {}

// The result is the note's id, the end of the bundle name and the start of the hidden names. With
// another prefix, bundles already on disk would no longer be found by export or removal.
std::string GranolaBundleExporter::exportIdentifier(std::string_view meetingID) {
    return "vm_" + std::string(meetingID);
}

std::string GranolaBundleExporter::isoTimestamp(Timestamp time) {
    // Rounded to whole milliseconds, then nudged by a tenth of one so that the writer, which
    // cuts the fraction, cannot fall one millisecond short of the rounded value.
    const double rounded = std::round(time * 1000.0) / 1000.0;
    // For example, 12.3456 rounds to 12.346. If the nearest double lies just below that, cutting
    // would give .345; with the nudge it is 12.3461 and the cut gives .346.
    return iso8601::formatMilliseconds(rounded + 0.0001);
}

// Turns a speaker ID into the label shown in the transcript: "system-2" becomes "Speaker 2" and
// "room-1" becomes "Raum 1". The offsets 7 and 5 are the lengths of the two prefixes. An ID of
// another form is returned unchanged.
std::string GranolaBundleExporter::speakerLabel(std::string_view speakerID) {
    if (speakerID == "owner") return "Mikrofon";
    if (text::startsWith(speakerID, "system-"))
        return "Speaker " + std::string(speakerID.substr(7));
    if (text::startsWith(speakerID, "room-")) return "Raum " + std::string(speakerID.substr(5));
    return std::string(speakerID);
}

std::vector<std::string> GranolaBundleExporter::hexByteStrings(
    const std::vector<std::uint8_t>& digest) {
    std::vector<std::string> out;
    out.reserve(digest.size());
    for (std::uint8_t byte : digest)
        out.push_back(hexLower(&byte, 1));
    return out;
}

// Hashes the segments, notes, title, profile and summary text in a fixed order and returns the
// SHA-256 digest as hexadecimal text. The export time is not part of the input, so exporting the
// same content again later gives the same revision, on which isUnchanged relies. Reordering the
// parts or altering the separators gives existing bundles a new revision.
std::string GranolaBundleExporter::contentRevision(const Meeting& meeting,
                                                   std::string_view summaryMarkdownText) {
    Json segments = Json::array();
    for (const TranscriptSegment& segment : meeting.segments)
        segments.push_back(segment.toJson());
    Json notes = Json::array();
    for (const MeetingNote& note : meeting.notes)
        notes.push_back(note.toJson());

    std::string input = encodedOrEmpty(segments);
    input += encodedOrEmpty(notes);
    input += meeting.title;
    input += "|";
    input += rawValue(meeting.profile);
    input += "|";
    input += summaryMarkdownText;
    const Bytes digest = crypto::sha256(input);
    std::string hex;
    for (const std::string& pair : hexByteStrings(digest))
        hex += pair;
    return hex;
}

std::string GranolaBundleExporter::summaryMarkdown(const MeetingSummary& summary,
                                                   const Meeting& meeting) {
    return GranolaBundleMarkdown::summaryMarkdown(summary, meeting);
}

OrderedJson GranolaBundleExporter::transcriptEntries(const Meeting& meeting) {
    OrderedJson entries = OrderedJson::array();
    for (const TranscriptSegment* segment : byStart(meeting.segments)) {
        std::string label = speakerLabel(segment->attribution.speakerId);
        // The mark is added only here, so a flagged "Speaker 2" reads "Speaker 2 (Echo?)" while
        // the speakers list has plain "Speaker 2". The speaker_id in the extension is what ties
        // the two together.
        if (segment->isSuspectedEcho()) label += " (Echo?)";
        OrderedJson extension = {
            {"segment_id", segment->id},
            {"speaker_id", segment->attribution.speakerId},
            {"attribution_status", rawValue(segment->attribution.status)},
            {"offset_start", segment->t0},
            {"offset_end", segment->t1},
        };
        if (segment->isSuspectedEcho()) {
            OrderedJson of = OrderedJson::array();
            for (const auto& flag : segment->flags)
                of.push_back(flag.of);
            // The key exists only on flagged segments and lists the `of` value of each flag.
            extension["suspected_echo_of"] = std::move(of);
        }
        entries.push_back(OrderedJson{
            {"speaker",
             {{"source", segment->source.granolaSource()}, {"diarization_label", label}}},
            {"text", segment->text},
            {"start_time", isoTimestamp(meeting.startedAt + segment->t0)},
            {"end_time", isoTimestamp(meeting.startedAt + segment->t1)},
            {"varn_meetings", std::move(extension)},
        });
    }
    return entries;
}

Json GranolaBundleExporter::noteDictionary(const Meeting& meeting, const MeetingSummary& summary,
                                           Timestamp exportedAt) {
    // Rendered once and used twice, as the summary in the note and as input to the content
    // revision, so the revision describes exactly the text that is written.
    const std::string markdown = summaryMarkdown(summary, meeting);
    Json attendees = Json::array();
    for (const Attendee& attendee : meeting.attendees) {
        attendees.push_back({{"name", attendee.name}, {"email", emailOrNull(attendee)}});
    }
    // Stays null when the meeting has no calendar event title; the note then still has the
    // calendar_event key.
    Json calendar = nullptr;
    if (meeting.calendarEventTitle) {
        calendar = {
            {"event_title", *meeting.calendarEventTitle},
            {"organiser", nullptr},
            {"scheduled_start_time", isoTimestamp(meeting.startedAt)},
            {"scheduled_end_time", timeOrNull(meeting.endedAt)},
        };
    }
    const auto echoSegments = std::count_if(meeting.segments.begin(), meeting.segments.end(),
                                            [](const auto& s) { return s.isSuspectedEcho(); });
    // Data specific to this exporter is kept under one key, varn_meetings. isUnchanged reads
    // content_revision back from this place, so moving or renaming either key makes earlier
    // bundles look changed.
    Json extension = {
        {"schema_version", kSchemaVersion},
        {"source", sourceName},
        {"meeting_id", meeting.id},
        {"profile", rawValue(meeting.profile)},
        {"consent",
         {{"mode", rawValue(meeting.consent.mode)},
          {"by", rawValue(meeting.consent.by)},
          {"given_at", timeOrNull(meeting.consent.givenAt)}}},
        {"audio_exported", false},
        {"content_revision", contentRevision(meeting, markdown)},
        {"speakers", speakerEntries(meeting)},
        {"notes", noteEntries(meeting)},
        {"enricher", summary.enricher},
        {"guard_version", summary.guardVersion},
        {"unsure_claims", summary.unsure.size()},
        {"suspected_echo_segments", echoSegments},
    };
    return Json{
        {"id", exportIdentifier(meeting.id)},
        {"object", "note"},
        {"title", meeting.title},
        {"created_at", isoTimestamp(meeting.startedAt)},
        {"updated_at", isoTimestamp(exportedAt)},
        {"owner", {{"name", meeting.owner.name}, {"email", emailOrNull(meeting.owner)}}},
        {"attendees", std::move(attendees)},
        {"calendar_event", std::move(calendar)},
        {"folder_membership", Json::array({{{"id", "vmf_" + std::string(rawValue(meeting.profile))},
                                            {"name", varn::folderName(meeting.profile)},
                                            {"object", "folder"},
                                            {"parent_folder_id", nullptr},
                                            {"space_id", nullptr}}})},
        {"space_membership", Json::array()},
        {"summary_markdown", markdown},
        {"summary_text", GranolaBundleMarkdown::summaryText(summary)},
        {"transcript", Json(transcriptEntries(meeting))},
        {"web_url", nullptr},
        {"varn_meetings", std::move(extension)},
    };
}

// Turns a title into the middle part of a folder name. "Q3: Plan / Budget?" is lowercased, its
// refused characters become spaces, runs of white space become one hyphen, and trimming leaves
// "q3-plan-budget". The result is never empty: a title with nothing usable in it gives "untitled".
std::string GranolaBundleExporter::slugify(std::string_view text, std::size_t maxLength,
                                           std::size_t maxBytes) {
    std::string slug = text::lowercased(withoutControls(text));
    slug = std::string(text::trimWhitespace(slug));
    try {
        slug = refusedCharacters().replaceAll(slug, " ");
        slug = whiteSpaceRuns().replaceAll(slug, "-");
        // Needed after the white space step, since a title such as "a - b" has become "a---b" by
        // then and should end as "a-b".
        slug = hyphenRuns().replaceAll(slug, "-");
    } catch (const Regex::Failure&) {
        slug.clear();  // refused characters may remain: never a path component
    }
    // Trimming dots keeps a title like ".." from surviving as a path part. trimCharacters returns
    // a view into `slug`, so a new string is built before the old one is overwritten.
    slug = std::string(trimCharacters(slug, "-._ "));
    if (slug.empty()) slug = "untitled";
    // Two limits apply, first characters and then bytes, because one character can take several
    // bytes in UTF-8.
    slug = graphemePrefixWithin(text::graphemePrefix(slug, maxLength), maxBytes);
    // The cut can fall right after a hyphen: "plan-budget" cut to five characters is "plan-",
    // which becomes "plan".
    slug = std::string(trimCharacters(slug, "-"));
    // A single character longer than the byte budget leaves nothing.
    return slug.empty() ? std::string("untitled") : slug;
}

std::string GranolaBundleExporter::folderName(std::string_view date, std::string_view title,
                                              std::string_view exportID) {
    const std::string prefix = std::string(date) + " - ";
    const std::string suffix = " -- " + std::string(exportID);
    const std::size_t fixed = prefix.size() + suffix.size();
    // Date, separators and ID are kept whole, so only the title gives way. With a ten-byte date
    // and the ID "vm_abc", the fixed part is 13 + 10 = 23 bytes and the title gets the rest. The
    // comparison avoids unsigned wraparound, which would yield a huge budget; a budget of 0 makes
    // slugify return "untitled".
    const std::size_t budget = fixed < kMaxFolderNameBytes ? kMaxFolderNameBytes - fixed : 0;
    return prefix + slugify(title, kMaxSlugLength, budget) + suffix;
}

// Tells whether a path lies in the outside app's folder, in any letter case. Links are resolved
// first, so a link elsewhere that leads there is recognised too. The search is for a substring:
// "/Vault/Sources/Granola/2024" matches, and so does a sibling whose name merely begins with
// "granola".
bool GranolaBundleExporter::isGranolaFolder(const Path& folder) {
    std::error_code error;
    Path path = fs::absolute(folder, error);
    if (error) path = folder;
    // Links resolved as far as the path exists; the rest normalised as written.
    Path resolved = fs::weakly_canonical(path, error);
    if (error) resolved = path.lexically_normal();
    const std::string lowered = text::lowercased(resolved.string());
    return lowered.find(kGranolaSourceFolder) != std::string::npos;
}

// Returns the visible bundles of a meeting in name order. An ID that fails isSafe, a refused
// folder and a folder that does not exist all give an empty list; other listing errors are thrown,
// so they are not mistaken for "no export".
std::vector<Path> GranolaBundleExporter::exportURLs(std::string_view meetingID, const Path& in) {
    if (!MeetingID::isSafe(meetingID) || isGranolaFolder(in)) return {};
    std::vector<Path> entries;
    try {
        entries = listFolder(in);
    } catch (const FileError& error) {
        if (isFileNotFound(error)) return {};
        throw;
    }
    return matchesIn(entries, exportIdentifier(meetingID));
}

// Removes the visible bundles first, then hidden leftovers, and returns the number of visible ones
// only. The first removal that fails throws and leaves the remaining folders in place; calling
// again picks up what is left.
std::size_t GranolaBundleExporter::removeExport(std::string_view meetingID, const Path& from) {
    const std::vector<Path> bundles = exportURLs(meetingID, from);
    const auto remove = [](const Path& path) {
        std::error_code error;
        fs::remove_all(path, error);  // removes a link itself, never what it points to
        if (error) throw FileError(error.value(), path, "remove");
    };
    for (const Path& bundle : bundles)
        remove(bundle);
    // exportURLs answers these two cases with an empty list, which looks the same as "no bundles".
    // The test is repeated so that the scan for hidden folders does not run for them either.
    if (!MeetingID::isSafe(meetingID) || isGranolaFolder(from)) return bundles.size();

    // The hidden folders of an export that failed while swapping hold a copy of the meeting
    // too; a removed meeting must leave none behind.
    const std::string hidden = "." + exportIdentifier(meetingID);
    std::vector<Path> entries;
    try {
        entries = listFolder(from);
    } catch (const FileError& error) {
        if (isFileNotFound(error)) return bundles.size();
        throw;
    }
    for (const Path& entry : entries) {
        const std::string name = nameOf(entry);
        // The names must match those made in writeTemporaryBundle and swapIn. The dot after the ID
        // keeps meetings apart: ".vm_a.tmp-" is no prefix of ".vm_ab.tmp-1234".
        if (text::startsWith(name, hidden + ".tmp-") || text::startsWith(name, hidden + ".old-")) {
            remove(entry);
        }
    }
    return bundles.size();
}

namespace {

// What one export writes, and under which name.
struct Bundle {
    Meeting marked;  // the meeting with its turns merged and echo segments marked
    Json note;
    std::string exportID;
    std::string date;
    // The content_revision from the note, kept here for comparison with the one in an earlier
    // bundle.
    std::string revision;
    std::string name;
};

Bundle bundleOf(const Meeting& meeting, const MeetingSummary& summary, Timestamp exportedAt) {
    Bundle bundle{meeting, {}, {}, {}, {}, {}};
    // Must come before the note is built: the transcript, speakers, echo count and revision are
    // all computed from the merged segments. The merge works on the bundle's own copy, so the
    // caller's meeting is untouched.
    bundle.marked.segments = TurnMerger::merge(std::move(bundle.marked.segments));
    bundle.note = GranolaBundleExporter::noteDictionary(bundle.marked, summary, exportedAt);
    bundle.exportID = bundle.note["id"].get<std::string>();
    // Takes "2024-05-01" from a created_at such as "2024-05-01T09:30:00.000Z", so the folder date
    // cannot differ from the note's date.
    bundle.date = bundle.note["created_at"].get<std::string>().substr(0, kDateLength);
    bundle.revision = bundle.note["varn_meetings"]["content_revision"].get<std::string>();
    bundle.name =
        GranolaBundleExporter::folderName(bundle.date, bundle.marked.title, bundle.exportID);
    return bundle;
}

// Whether the earlier bundle has the same name and content revision. An unreadable earlier
// note.json only means the bundle is written again.
bool isUnchanged(const Path& earlier, const Bundle& bundle, const FileSystem& files) {
    // The revision alone is not enough: a folder renamed by hand still holds the right revision
    // but must be written again under its proper name.
    if (nameOf(earlier) != bundle.name) return false;
    try {
        const auto note = json::parse(files.readRegularFile(earlier / "note.json"));
        const Json* extension = note ? json::optional(*note, "varn_meetings") : nullptr;
        if (!note || !note->is_object() || extension == nullptr || !extension->is_object())
            return false;
        const auto found = extension->find("content_revision");
        return found != extension->end() && found->is_string() &&
               found->get<std::string>() == bundle.revision;
    } catch (const std::exception&) {
        return false;
    }
}

// Writes every file of the bundle into a new hidden folder in `to` and returns it; on a
// failure nothing of it is left.
Path writeTemporaryBundle(const Bundle& bundle, const MeetingSummary& summary, const Path& to,
                          const FileSystem& files) {
    // Created inside `to`, so that the later rename stays within one file system. The name starts
    // with the pattern that removeExport looks for, so a leftover can be found by meeting ID.
    const Path temporary = to / ("." + bundle.exportID + ".tmp-" + randomSuffix());
    // Nothing to remove when this fails: the random name was free and nothing was created.
    if (::mkdir(temporary.c_str(), files::kPrivateFolderMode) != 0)
        throwFileError(temporary, "mkdir");
    try {
        const Meeting& marked = bundle.marked;
        const std::string noteText =
            json::dump(bundle.note, json::Layout::pretty, json::Slashes::plain) + "\n";
        const std::string transcriptText =
            json::dump(GranolaBundleExporter::transcriptEntries(marked), json::Layout::pretty,
                       json::Slashes::plain) +
            "\n";
        const std::string notesFront = GranolaBundleMarkdown::frontMatter(
            marked.title, GranolaBundleMarkdown::Document::notes, bundle.exportID, bundle.date);
        const std::string transcriptMarkdown = GranolaBundleMarkdown::transcriptMarkdown(
            bundle.note, bundle.date, GranolaBundleMarkdown::speakerIdentityLines(marked));

        writeBundleFile("note.json", noteText, temporary, files);
        writeBundleFile("metadata.md",
                        GranolaBundleMarkdown::metadataMarkdown(bundle.note, bundle.date),
                        temporary, files);
        writeBundleFile(
            "summary.md",
            GranolaBundleMarkdown::summaryFile(summary, marked, bundle.exportID, bundle.date),
            temporary, files);
        writeBundleFile("transcript.json", transcriptText, temporary, files);
        // An empty transcript gives no transcript.md, whereas transcript.json is written in any
        // case.
        if (!transcriptMarkdown.empty()) {
            writeBundleFile("transcript.md", transcriptMarkdown, temporary, files);
        }
        writeBundleFile("notes.md", GranolaBundleMarkdown::notesMarkdown(marked, notesFront),
                        temporary, files);
        // Makes the file entries durable before the folder gets its final name; otherwise a crash
        // could leave a bundle with the final name but missing files.
        files::syncDirectory(temporary);
    } catch (...) {
        removeQuietly(temporary);
        throw;
    }
    return temporary;
}

void syncTarget(const Path& to) {
    try {
        files::syncDirectory(to);
    } catch (const std::exception&) {
        // The bundle is in place; only its durability across a crash is less certain.
    }
}

// Puts the new bundle in place of the earlier ones in `matches` (not empty). On a failure the
// earlier bundle is back under its name, the new one left under its hidden name.
void swapIn(const Path& temporary, const std::vector<Path>& matches, const Path& finalURL,
            const Path& to, const std::string& exportID, const FileSystem& files) {
    // The first match is parked; so is a further match that holds the final name (a copy of
    // the bundle under another name sorted before it), which would otherwise block the swap
    // on every later export.
    std::vector<std::pair<Path, Path>> parked;  // (original, hidden name)
    const auto park = [&](const Path& folder) {
        const Path hidden = to / ("." + exportID + ".old-" + randomSuffix());
        // Recorded only after the rename succeeded, so restore touches only folders that were
        // really moved.
        renameFolder(folder, hidden, files);
        parked.emplace_back(folder, hidden);
    };
    const auto restore = [&] {
        // Goes backwards, undoing the latest rename first.
        for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
            try {
                renameFolder(it->second, it->first, files);
            } catch (const std::exception&) {
                // It stays under its hidden name; removeExport still finds it.
            }
        }
    };
    // Outside the try block because a failure here has moved nothing yet, so there is nothing to
    // restore.
    park(matches.front());
    try {
        for (std::size_t i = 1; i < matches.size(); ++i) {
            // Both paths are `to` joined with a name, so they compare directly. If the final name
            // belongs to the second of two matches, both are parked; if it belongs to the first,
            // the second stays put until the cleanup below.
            if (matches[i] == finalURL) park(matches[i]);
        }
        renameFolder(temporary, finalURL, files);
    } catch (...) {
        restore();
        throw;
    }
    // Old copies are deleted only now that the new bundle has its final name. A parked folder that
    // cannot be deleted remains hidden and is found by removeExport.
    for (const auto& entry : parked)
        removeQuietly(entry.second);
    for (std::size_t i = 1; i < matches.size(); ++i) {
        if (matches[i] != finalURL) removeQuietly(matches[i]);
    }
}

}  // namespace

// Runs the whole export and reports whether the bundle was written, replaced or unchanged. The
// name ends in an underscore because `export` is a C++ keyword.
GranolaBundleExporter::Outcome GranolaBundleExporter::export_(const Meeting& meeting,
                                                              const MeetingSummary& summary,
                                                              const Path& to, Timestamp exportedAt,
                                                              const Env& env) {
    // Both checks come before anything is created: the target may lie in the refused folder, and
    // the meeting ID becomes part of folder names.
    if (isGranolaFolder(to)) throw ExportError::refusingGranolaFolder(to.string());
    if (!MeetingID::isSafe(meeting.id)) throw ExportError::writeFailed(meeting.id);
    const FileSystem& files = env.fileSystem();

    files::createDirectories(to);
    const Bundle bundle = bundleOf(meeting, summary, exportedAt);
    const Path finalURL = to / bundle.name;

    std::vector<Path> matches;
    try {
        matches = matchesIn(listFolder(to), bundle.exportID);
    } catch (const FileError&) {
        // An unlistable folder is treated as one without an earlier bundle.
    }
    // Only the first match is compared. If it differs, swapIn replaces it and clears away the
    // further matches.
    if (!matches.empty() && isUnchanged(matches.front(), bundle, files)) {
        return Outcome::unchanged(finalURL);
    }

    const Path temporary = writeTemporaryBundle(bundle, summary, to, files);
    if (matches.empty()) {
        // If this rename fails, for instance because the name has been taken since the listing,
        // the exception passes to the caller and the new bundle stays under its hidden name.
        renameFolder(temporary, finalURL, files);
        syncTarget(to);
        return Outcome::written(finalURL);
    }
    swapIn(temporary, matches, finalURL, to, bundle.exportID, files);
    syncTarget(to);
    return Outcome::replaced(finalURL);
}

}  // namespace varn
