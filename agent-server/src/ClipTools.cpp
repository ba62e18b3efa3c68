/*
 * Answers requests to list, search and open recorded clips and to fetch one frame as an image,
 * each reply being built as JSON. A request first becomes a clip lookup or a filtered listing,
 * then clipAccess decides whether a clip is shown in full, as metadata or not at all. Content is
 * released only once the sealed transcript of the package could be read as well, so policy and
 * seal both have to agree. Marker quotes pass one further test: they must equal a transcript
 * segment inside the trim window. The frame path also opens the video before decoding and checks
 * the seal again afterwards, an order that must stay as it is.
 */
#include "varn/agent/ClipTools.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ClipToolsInternal.h"
#include "FoldedWords.h"
#include "ToolReply.h"
#include "varn/agent/MCPValidation.h"
#include "varn/clips/ClipFrameGrab.h"
#include "varn/clips/ClipMoment.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipTimed.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/platform/Base64.h"
#include "varn/platform/Enum.h"
#include "varn/platform/SearchFolder.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

// The destination handed to each policy and seal check here; all tools must ask about the same
// one, or a clip could be listed under one rule and opened under another.
constexpr auto kMCP = ClipSharePolicy::Destination::mcp;

using Code = ToolErrorCode;

// Also the answer for a clip that exists but is hidden, so the reply does not tell a hidden clip
// from an unknown id.
constexpr std::string_view kClipNotFoundMessage =
    "Kein zugänglicher Clip gefunden. IDs liefert varn_list_clips.";
constexpr std::string_view kLocalOnlyMessage =
    "Clip bleibt auf diesem Rechner. Kein Bild, kein Transkript über MCP; einen freigegebenen, "
    "ungeschützten Clip wählen.";
constexpr std::string_view kNoFrameMessage =
    "Kein Bild verfügbar. Einen anderen abspielbaren Clip oder Zeitpunkt wählen.";
constexpr std::string_view kNotEncodedMessage = "Bild ließ sich nicht kodieren.";
// The server's own fault: no clip or instant would give a frame.
constexpr std::string_view kNoFrameMakerMessage =
    "Kein Bild verfügbar: Dieser Server kann keine Bilder erzeugen, sein Bildprogramm fehlt. Ein "
    "anderer Clip oder Zeitpunkt hilft nicht.";
// Sent along with the out-of-range refusal as a call the client can copy; timestamp 0 is the start
// of the range which that message states.
constexpr std::string_view kOutOfRangeExample = R"({"clip_id":"<uuid>","timestamp_s":0})";

// The transcript file is the one bound file whose match decides full access.
constexpr std::array<std::string_view, 1> kAccessFiles{ClipPackage::transcriptName};

// A data source the configuration lacks; answered with "Internal error".
class ClipSourceMissing : public Error {
public:
    ClipSourceMissing() : Error("clip tools without a clip library") {}
};

// A number rounded to `scale` steps (10: one decimal, 1000: three), halves away from zero.
// A value too large to scale is already whole; not a number counts as 0.
double rounded(double value, double scale) {
    if (std::isnan(value)) return 0;
    const double scaled = value * scale;
    // A huge finite value can overflow in the multiplication. It is returned as it came, because
    // dividing infinity by the scale would give infinity.
    if (!std::isfinite(scaled)) return value;
    // With scale 10, 0.25 becomes 2.5, rounds to 3 and comes out as 0.3; with scale 1000, 0.12345
    // becomes 123.45, then 123, then 0.123.
    return std::round(scaled) / scale;
}

// Seconds as the payloads write them: one decimal, negative values (and −0) as 0.
double oneDecimal(double value) {
    return rounded(ClipMoment::writtenSeconds(value), 10);
}

Json point(const Point& p) {
    return {{"x", rounded(p.x, 1000)}, {"y", rounded(p.y, 1000)}};
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The return after it only serves values outside the enumeration.
std::string_view stateText(const ClipState& state) {
    switch (state.kind()) {
        case ClipState::Kind::recording:
            return "recording";
        case ClipState::Kind::ready:
            return "ready";
        case ClipState::Kind::partial:
            return "partial";
    }
    return "ready";
}

// An absent limit takes the default, and one out of range is pulled to the nearest end instead of
// being refused: 0 and -5 both give 1. The result is therefore at least 1, which makes the casts
// to size_t in the callers lossless.
std::int64_t clampedClipLimit(const std::optional<std::int64_t>& limit) {
    return std::clamp<std::int64_t>(limit.value_or(ClipTools::kDefaultClipLimit), 1,
                                    ClipTools::kMaxClipLimit);
}

// Marker quotes and transcript segments both go through this before they are compared, so
// whitespace around either one cannot make equal texts differ.
std::string trimmedText(std::string_view text) {
    return std::string(text::trimWhitespace(text));
}

// The first package of the library with that id; the text is read as a UUID in any case.
std::optional<ClipPackage> findClip(std::vector<ClipPackage> packages, std::string_view text) {
    // Without the early return an unreadable text would match a package whose own id is unreadable
    // too, since two empty optionals compare equal.
    const std::optional<std::string> id = uuid::normalised(text);
    if (!id) return std::nullopt;
    for (ClipPackage& package : packages) {
        // The vector was taken by value, so the package can be moved out of it instead of copied;
        // the rest is dropped on return.
        if (uuid::normalised(package.manifest.id) == id) return std::move(package);
    }
    return std::nullopt;
}

// One search hit; transcript and marker hits carry the instant they point at.
Json hit(const ClipManifest& manifest, const std::string& title, std::string_view field,
         std::string_view quote, std::optional<double> at = std::nullopt) {
    // The title is written as given, so the caller passes it already shortened by hitTitle; the
    // quote is cut here. For a title hit the quote is the full title up to the quote limit, which
    // can be longer than clip_title.
    Json out{{"clip_id", manifest.id},
             {"clip_title", title},
             {"created_at", iso8601::format(manifest.createdAt)},
             {"field", field},
             {"profile", rawValue(manifest.profile)},
             {"quote", text::graphemePrefix(quote, ClipTools::kClipQuoteCharacters)}};
    // Title hits pass no instant and so lack t, time and playback. Instant 0 is still an instant:
    // the test asks whether the optional is set, not whether it is non-zero.
    if (at) {
        out["t"] = oneDecimal(*at);
        out["time"] = ClipManifest::durationText(*at);
        out["playback"] = ClipMoment::reference(manifest.id, *at);
    }
    return out;
}

}  // namespace

// A configured listing is preferred and shared as it is. Otherwise a new one is built from the
// plain clip source, each package moved into its own shared pointer. The packages are const either
// way, so a caller cannot alter a listing that others may hold.
std::shared_ptr<const ClipTools::Listing> ClipTools::clips() const {
    if (config_.listing) return config_.listing();
    if (!config_.clips) throw ClipSourceMissing();
    auto listing = std::make_shared<Listing>();
    for (ClipPackage& package : config_.clips())
        listing->push_back(std::make_shared<const ClipPackage>(std::move(package)));
    return listing;
}

// Uses the direct lookup if one is configured, else searches the whole clip source. Having neither
// is a setup error and throws, whereas an id that matches nothing gives an empty result.
std::optional<ClipPackage> ClipTools::clip(std::string_view id) const {
    if (!config_.clip) {
        if (!config_.clips) throw ClipSourceMissing();
        return findClip(config_.clips(), id);
    }
    // Only a UUID can name a clip; anything else is no path for the lookup either.
    if (!uuid::normalised(id)) return std::nullopt;
    // The lookup receives the text as the client wrote it, not the normalised form, so it has to
    // cope with any spelling that uuid::normalised accepts.
    return config_.clip(id);
}

ClipTools::ClipTools(Config config, ProtectedContent includeProtected, Options options)
    : config_(std::move(config)),
      includeProtected_(includeProtected),
      options_(std::move(options)) {}

// --- Router ---

ToolOutcome ClipTools::call(const ToolCatalogue::Entry& entry,
                            const ToolArguments& arguments) const {
    // Listing and searching return plain JSON that is wrapped here, while clipFrame builds its own
    // outcome because its refusals may also set the logged reason and the parameter name.
    switch (entry.tool) {
        case ToolCatalogue::Tool::listClips:
            return {.result = ToolReply::result(listClips(arguments))};
        case ToolCatalogue::Tool::searchClips:
            return {.result = ToolReply::result(searchClips(entry, arguments))};
        case ToolCatalogue::Tool::getClipFrame:
            return clipFrame(entry, arguments);
        default:
            // The routing by family makes this unreachable.
            throw MCPValidation::Failure(entry.name, MCPRefusal::unknownTool);
    }
}

// --- Access and order ---

ClipTools::ClipAccess ClipTools::clipAccess(const ClipPackage& package,
                                            ClipProfileSeal::Reading reading) const {
    // Full access needs both the package's own policy and a seal check without a denial. If either
    // fails, the includeProtected setting alone decides between metadata and hidden, so the caller
    // does not learn here which of the two failed.
    if (package.allows(kMCP) && !ClipProfileSeal::denial(package, kMCP, kAccessFiles, reading)) {
        return ClipAccess::full;
    }
    return includeProtected_ == ProtectedContent::included ? ClipAccess::metadataOnly
                                                           : ClipAccess::hidden;
}

ClipTools::Choices ClipTools::filteredClips(const ToolArguments& arguments,
                                            const std::set<ClipAccess>& accesses) const {
    // The choices point into packages owned by the listing, so the listing travels with them.
    // Returning the pointers alone would leave them dangling once this shared pointer was
    // released.
    Choices choices{.listing = clips(), .clips = {}};
    std::vector<ClipChoice>& kept = choices.clips;
    for (const auto& listed : *choices.listing) {
        const ClipPackage& package = *listed;
        // Decided for every clip, whatever the filters say, with its files as the listing of
        // this call found them.
        const ClipAccess access = clipAccess(package, ClipProfileSeal::Reading::asListed);
        if (!accesses.contains(access)) continue;
        const Timestamp created = package.manifest.createdAt;
        if (arguments.until) {
            const DateBound& until = *arguments.until;
            // For a bound of 12:00, a clip created at exactly 12:00 is dropped if the bound is
            // exclusive and kept if it is not; one from 12:01 is dropped in both cases.
            if (until.exclusive ? created >= until.date : created > until.date) continue;
        }
        if (arguments.profile && package.manifest.profile != *arguments.profile) continue;
        // The lower bound is inclusive: a clip created exactly at since stays.
        if (arguments.since && created < arguments.since->date) continue;
        kept.emplace_back(&package, access);
    }
    // The comparison must stay strict. With >= two clips of the same time would each come before
    // the other, which the standard sort functions do not allow.
    const auto newer = [](const ClipChoice& a, const ClipChoice& b) {
        return a.first->manifest.createdAt > b.first->manifest.createdAt;
    };
    // The store lists newest first already; a stable sort would keep that order.
    if (!std::is_sorted(kept.begin(), kept.end(), newer))
        std::stable_sort(kept.begin(), kept.end(), newer);
    return choices;
}

// --- Entries ---

namespace cliptools {

// The transcript matters only for full access, where it decides which marker quotes may be shown;
// callers pass an empty one for withheld clips.
Json clipEntry(const ClipPackage& package, ClipTools::ClipAccess access,
               const std::vector<ClipTranscriptSegment>& transcript) {
    const ClipManifest& manifest = package.manifest;
    // What the manifest cut to its trim window (trimmedForShare) holds of the markers and
    // clicks, without cutting the cursor samples and drawings too.
    const std::vector<FrameMarker> markers = trimmed(manifest.markers, manifest.trim);
    const std::vector<ClickEvent> trimmedClicks = trimmed(manifest.clicks, manifest.trim);
    // Clicks must pass two filters to be counted: inside the trim window and inside the canvas. Of
    // 5 clicks with 1 trimmed away and 1 beside the canvas, 3 are reported.
    const auto clicks =
        std::count_if(trimmedClicks.begin(), trimmedClicks.end(),
                      [](const ClickEvent& click) { return click.isInsideCanvas(); });
    Json entry{{"id", manifest.id},
               {"profile", rawValue(manifest.profile)},
               {"created_at", iso8601::format(manifest.createdAt)},
               {"duration_s", oneDecimal(manifest.trim.end - manifest.trim.start)},
               {"marker_count", markers.size()},
               {"click_count", clicks},
               {"source", rawValue(manifest.source.kind())},
               {"state", stateText(manifest.state)},
               {"width", manifest.pixelWidth},
               {"height", manifest.pixelHeight},
               {"withheld", access != ClipTools::ClipAccess::full}};
    // This early return is what keeps content out of a withheld entry. Fields added above it reach
    // clients for protected clips too, so anything that reveals content belongs below.
    if (access != ClipTools::ClipAccess::full) {
        // Set to null explicitly, so the key is present in both kinds of entry.
        entry["title"] = nullptr;
        entry["withheld_reason"] = "Profil " + std::string(rawValue(manifest.profile)) +
                                   ": bleibt auf diesem Rechner, nur Metadaten (kein Titel, kein "
                                   "Bild, kein Transkript)";
        return entry;
    }
    entry["title"] = manifest.displayTitle();
    entry["transcript"] = rawValue(manifest.transcript);
    entry["studio_style"] = rawValue(manifest.studioStyle);
    entry["playback"] = ClipMoment::reference(manifest.id, 0);
    // Built once for the clip and shared by all its markers, since each call walks the whole
    // trimmed transcript.
    const std::set<std::string> quotable = quotableTexts(package, transcript);
    Json entries = Json::array();
    for (std::size_t i = 0; i < markers.size(); ++i)
        entries.push_back(markerEntry(markers[i], i, manifest, quotable));
    entry["markers"] = std::move(entries);
    return entry;
}

Json markerEntry(const FrameMarker& marker, std::size_t index, const ClipManifest& clip,
                 const std::set<std::string>& quotable) {
    // The number is the position within the trimmed markers, counted from 1. searchClips numbers
    // its hits over the same trimmed list, so a marker_number found there names the same marker
    // here.
    Json entry{{"number", index + 1},
               {"t", oneDecimal(marker.time)},
               {"time", ClipManifest::durationText(marker.time)},
               {"kind", rawValue(marker.kind)},
               {"point", point(marker.point)},
               {"playback", ClipMoment::reference(clip.id, marker.time)}};
    if (marker.quote) {
        std::string quote = trimmedText(*marker.quote);
        // A quote that matches no segment is left out silently while the marker itself stays. This
        // keeps words that were cut from the transcript, or lie outside the trim, from surviving
        // in a marker.
        if (quotable.contains(quote)) entry["quote"] = std::move(quote);
    }
    return entry;
}

std::optional<Json> segmentEntry(const ClipTranscriptSegment& segment, const ClipPackage& package) {
    std::string text = trimmedText(segment.text);
    // A segment of nothing but whitespace gives no entry, and the caller skips it.
    if (text.empty()) return std::nullopt;
    return Json{{"t", oneDecimal(segment.start)},
                {"end", oneDecimal(segment.end)},
                {"time", ClipManifest::durationText(segment.start)},
                {"text", std::move(text)},
                {"playback", ClipMoment::reference(package.manifest.id, segment.start)}};
}

// The texts are whole trimmed segments, and lookups compare for equality. A marker quoting only
// part of a segment is therefore not quotable.
std::set<std::string> quotableTexts(const ClipPackage& package,
                                    const std::vector<ClipTranscriptSegment>& transcript) {
    std::set<std::string> texts;
    for (const ClipTranscriptSegment& segment :
         ClipTranscript::contained(transcript, package.manifest.trim)) {
        std::string text = trimmedText(segment.text);
        if (!text.empty()) texts.insert(std::move(text));
    }
    return texts;
}

std::string hitTitle(std::string_view title) {
    // Each character takes at least one byte.
    if (title.size() <= ClipTools::kHitTitleCharacters) return std::string(title);
    // A very long title is first cut to the byte limit, so that the search for character
    // boundaries below works on a bounded amount of text however long the title is.
    const bool whole = title.size() <= ClipTools::kHitTitleBytes;
    // When the title is cut, this index lies inside it, so the loop below may read the byte there.
    // It steps back over UTF-8 continuation bytes: if the limit falls on the second byte of a
    // two-byte character, the end moves back by one and drops that character whole.
    std::size_t end = whole ? title.size() : ClipTools::kHitTitleBytes;
    // Not inside a scalar's bytes.
    while (!whole && end > 0 && (static_cast<unsigned char>(title[end]) & 0xC0) == 0x80)
        --end;
    const std::string_view head = title.substr(0, end);
    const std::vector<std::size_t> bounds = text::graphemeBoundaries(head);
    // The boundaries include both ends, so there is one more of them than there are characters.
    // The text "äbc" has 4 bytes and the boundaries 0, 2, 3, 4, hence 3 characters.
    std::size_t characters = bounds.size() - 1;
    if (whole && characters <= ClipTools::kHitTitleCharacters) return std::string(title);
    // The last character of a cut head may go on beyond it.
    if (!whole && characters > 0) --characters;
    // The kept count serves as an index into the boundaries and yields a byte offset. With a limit
    // of 2, "äbc" would end at boundary 3 and become "äb…"; the ellipsis comes on top of the
    // limit.
    const std::size_t kept = std::min(characters, ClipTools::kHitTitleCharacters);
    return std::string(head.substr(0, bounds[kept])) + "…";
}

bool matchesAllWords(std::string_view text, const std::vector<std::string>& words) {
    // No words means no restriction, so every text matches and the folding is spared.
    if (words.empty()) return true;
    // Only the text is folded here; the words must arrive folded already.
    return foldedwords::containsAll(SearchFolder::folded(text), words);
}

}  // namespace cliptools

// --- Tools ---

Json ClipTools::listClips(const ToolArguments& arguments) const {
    // Hidden clips are not requested, so they do not appear in total either.
    const Choices choices = filteredClips(arguments, {ClipAccess::full, ClipAccess::metadataOnly});
    const std::vector<ClipChoice>& pairs = choices.clips;
    // The limit bounds how many clips are looked at, not how many entries come out: a clip skipped
    // below is not replaced by the next one.
    const auto visited =
        std::min(pairs.size(), static_cast<std::size_t>(clampedClipLimit(arguments.limit)));
    Json entries = Json::array();
    for (std::size_t i = 0; i < visited; ++i) {
        const ClipPackage& package = *pairs[i].first;
        const ClipAccess access = pairs[i].second;
        if (access == ClipAccess::metadataOnly) {
            entries.push_back(cliptools::clipEntry(package, ClipAccess::metadataOnly, {}));
            continue;
        }
        // Access was decided by clipAccess, but the transcript is read only now, and that can
        // still fail. The clip then falls back to metadata if protected content is included.
        if (const auto transcript = ClipProfileSeal::sealedTranscript(
                package, kMCP, ClipProfileSeal::Reading::asListed)) {
            entries.push_back(cliptools::clipEntry(package, ClipAccess::full, *transcript));
        } else if (includeProtected_ == ProtectedContent::included) {
            entries.push_back(cliptools::clipEntry(package, ClipAccess::metadataOnly, {}));
        }
        // Without the switch the clip is left out here and still counted in "total".
    }
    return {{"clips", std::move(entries)}, {"schema", kClipSchema}, {"total", pairs.size()}};
}

Json ClipTools::searchClips(const ToolCatalogue::Entry& entry,
                            const ToolArguments& arguments) const {
    if (!arguments.query) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "query");
    }
    const std::string& query = *arguments.query;
    bool inTitle = true;
    bool inTranscript = true;
    bool inMarkers = true;
    // Naming fields replaces the default of searching all three. With only "title" given,
    // transcripts and markers are skipped.
    if (arguments.fields) {
        const auto& fields = *arguments.fields;
        const auto has = [&fields](std::string_view name) {
            return std::find(fields.begin(), fields.end(), name) != fields.end();
        };
        inTitle = has("title");
        inTranscript = has("transcript");
        inMarkers = has("marker");
    }
    // The query is folded before it is split, because the words are compared with folded titles,
    // segments and quotes. All words must occur in the same text: one in the title and one in the
    // transcript make no hit.
    const std::string foldedQuery = SearchFolder::folded(query);
    std::vector<std::string> words;
    for (std::string_view word : text::whitespaceWords(foldedQuery))
        words.emplace_back(word);
    const auto limit = static_cast<std::size_t>(clampedClipLimit(arguments.limit));

    SearchFolder folder;
    Json hits = Json::array();
    // Returns true once the limit is reached, and each caller must then stop. With limit 2, the
    // first hit returns false and the second true. As the limit is at least 1, the check after the
    // push cannot overshoot.
    const auto add = [&hits, limit](Json found) {
        hits.push_back(std::move(found));
        return hits.size() >= limit;
    };
    // Only clips with full access are searched, even when protected content is included; otherwise
    // a hit would reveal words of a withheld clip.
    const Choices candidates = filteredClips(arguments, {ClipAccess::full});
    for (const auto& [listed, access] : candidates.clips) {
        const ClipPackage& package = *listed;
        if (options_.afterClipAccess) options_.afterClipAccess(package);
        // As the listing found the files moments ago; after a test's hook, as they are now.
        const auto transcript = ClipProfileSeal::sealedTranscript(
            package, kMCP,
            options_.afterClipAccess ? ClipProfileSeal::Reading::now
                                     : ClipProfileSeal::Reading::asListed);
        // A clip whose sealed transcript cannot be had is skipped entirely, its title included.
        if (!transcript) continue;
        const ClipManifest& manifest = package.manifest;
        const std::string title = manifest.displayTitle();
        const std::string shownTitle = cliptools::hitTitle(title);
        // This break leaves the loop over the clips directly; the inner loops below can only leave
        // themselves and pass the stop on through full.
        if (inTitle && foldedwords::containsAll(folder.fold(title), words)) {
            if (add(hit(manifest, shownTitle, "title", title))) break;
        }
        bool full = false;
        if (inTranscript) {
            for (const ClipTranscriptSegment& segment :
                 ClipTranscript::contained(*transcript, manifest.trim)) {
                if (!foldedwords::containsAll(folder.fold(segment.text), words)) continue;
                if ((full =
                         add(hit(manifest, shownTitle, "transcript", segment.text, segment.start))))
                    break;
            }
        }
        if (full) break;
        if (inMarkers) {
            const std::set<std::string> quotable = cliptools::quotableTexts(package, *transcript);
            const std::vector<FrameMarker> markers = trimmed(manifest.markers, manifest.trim);
            for (std::size_t i = 0; i < markers.size(); ++i) {
                const FrameMarker& marker = markers[i];
                if (!marker.quote) continue;
                const std::string quote = trimmedText(*marker.quote);
                // Tested before the words are matched, so a quote that may not be shown cannot be
                // found by searching for it either.
                if (!quotable.contains(quote)) continue;
                if (!foldedwords::containsAll(folder.fold(quote), words)) continue;
                Json found = hit(manifest, shownTitle, "marker", quote, marker.time);
                found["marker_number"] = i + 1;
                if ((full = add(std::move(found)))) break;
            }
        }
        if (full) break;
    }
    // The number of hits returned, which stops at the limit, so a count equal to the limit may
    // mean that there are more. It is taken before the hits are moved into the reply.
    const std::size_t count = hits.size();
    return {{"count", count}, {"hits", std::move(hits)}, {"query", query}};
}

Json ClipTools::getClip(const ToolCatalogue::Entry& tool, const ToolArguments& arguments) const {
    // Unlike clipFrame, a missing clip_id does not throw here; it goes through the lookup as an
    // empty text.
    const std::string requested = arguments.clipID.value_or("");
    const auto refusal = [&requested, &tool](Code code, std::string_view message) {
        return ToolReply::clipError(code, requested, tool.name, message);
    };
    const std::optional<ClipPackage> found = clip(requested);
    if (!found) return refusal(Code::notFound, kClipNotFoundMessage);
    const ClipPackage& package = *found;
    const ClipManifest& manifest = package.manifest;
    std::optional<std::vector<ClipTranscriptSegment>> transcript;
    // The policy is asked first, so the transcript of a clip that may not be shared is not even
    // requested. Both kinds of failure leave the optional empty and share the refusal below.
    if (package.allows(kMCP)) transcript = ClipProfileSeal::sealedTranscript(package, kMCP);
    if (!transcript) {
        // Only a setup that includes protected content admits that the clip exists. Otherwise the
        // answer equals the one for an unknown id.
        return includeProtected_ == ProtectedContent::included
                   ? refusal(Code::localOnly, kLocalOnlyMessage)
                   : refusal(Code::notFound, kClipNotFoundMessage);
    }
    Json entry = cliptools::clipEntry(package, ClipAccess::full, *transcript);
    entry["schema"] = kClipSchema;
    Json segments = Json::array();
    for (const ClipTranscriptSegment& segment :
         ClipTranscript::contained(*transcript, manifest.trim)) {
        // Segments without text are dropped, so the array can be shorter than the trimmed
        // transcript.
        if (auto segmentJson = cliptools::segmentEntry(segment, package))
            segments.push_back(std::move(*segmentJson));
    }
    entry["transcript_segments"] = std::move(segments);
    // Only a link of the store that loaded the package, live, and shared for a window that
    // the current trim still covers: a link to a wider cut would show more than the clip does.
    if (package.loadedFrom) {
        const std::optional<ClipShareLink> link = package.shareLink();
        if (link && link->isLive() && link->url && link->covers(manifest.trim))
            entry["share_url"] = *link->url;
    }
    return ToolReply::result(entry);
}

ToolOutcome ClipTools::clipFrame(const ToolCatalogue::Entry& entry,
                                 const ToolArguments& arguments) const {
    if (!arguments.clipID) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "clip_id");
    }
    if (!arguments.timestampS) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "timestamp_s");
    }
    const std::string& requested = *arguments.clipID;
    const double at = *arguments.timestampS;
    const bool png = arguments.format == ToolArguments::ImageFormat::png;
    const ClipStudioStyle style = arguments.style.value_or(ClipStudioStyle::original);
    // Clamped before the cast, so a huge requested width becomes the maximum instead of
    // overflowing the int.
    const auto width = static_cast<int>(std::clamp(arguments.maxWidth.value_or(kDefaultFrameWidth),
                                                   kMinFrameWidth, kMaxFrameWidth));
    const auto refusal = [&requested, &entry](
                             Code code, std::string_view message,
                             std::optional<std::string_view> example = std::nullopt) {
        return ToolOutcome{.result =
                               ToolReply::clipError(code, requested, entry.name, message, example)};
    };

    const std::optional<ClipPackage> found = clip(requested);
    if (!found) return refusal(Code::notFound, kClipNotFoundMessage);
    const ClipPackage& package = *found;
    // An early decision that avoids opening the video for a clip that may not be shown.
    switch (clipAccess(package)) {
        case ClipAccess::hidden:
            return refusal(Code::notFound, kClipNotFoundMessage);
        case ClipAccess::metadataOnly:
            return refusal(Code::localOnly, kLocalOnlyMessage);
        case ClipAccess::full:
            break;
    }
    const auto transcript = ClipProfileSeal::sealedTranscript(package, kMCP);
    if (!transcript) return refusal(Code::localOnly, kLocalOnlyMessage);

    // The checks that need no decoder run here; only decoding, styling and encoding are the
    // frame maker's (in the executable a child process).
    const auto grabRefusal = [&refusal](const ClipFrameGrab::GrabError& failure) {
        switch (failure.code()) {
            case ClipFrameGrab::GrabError::Code::localOnly:
                return refusal(Code::localOnly, kLocalOnlyMessage);
            case ClipFrameGrab::GrabError::Code::outOfRange: {
                const std::string message = "timestamp_s liegt außerhalb des Ausschnitts (0 bis " +
                                            text::shortestDecimal(failure.length(), 0) + " s).";
                // Being out of range is an error in the client's parameter, so the outcome also
                // carries the reason to log and the parameter's name; the other refusals leave
                // both unset.
                ToolOutcome outcome = refusal(Code::outOfRange, message, kOutOfRangeExample);
                outcome.logged = MCPRefusal::outOfRange;
                outcome.param = "timestamp_s";
                return outcome;
            }
            case ClipFrameGrab::GrabError::Code::notPlayable:
            case ClipFrameGrab::GrabError::Code::noFrame:
                break;
        }
        return refusal(Code::noFrame, kNoFrameMessage);
    };
    // The video is checked through the file opened here, and that file is what is decoded.
    const Expected<ClipBoundFile, ClipFrameGrab::GrabError> video =
        ClipFrameGrab::checkRequest(package, at, kMCP);
    // The opened file must live until the recheck: the frame maker is given only its descriptor,
    // and the recheck is given the file itself.
    if (!video) return grabRefusal(video.error());
    const ClipFrameMaker::Order order{
        .time = at,
        .style = style,
        .maxWidth = width,
        .format = png ? ClipFrameMaker::Format::png : ClipFrameMaker::Format::jpeg};
    // Without a configured frame maker the result counts as noFrame, so the client gets the
    // ordinary refusal and no exception is thrown.
    const ClipFrameMaker::Result made =
        config_.frames ? config_.frames(package.manifest, order, video->descriptor())
                       : ClipFrameMaker::Result(Unexpected(ClipFrameMaker::Failure::noFrame));
    // These two failures return before the recheck, as there is no image that could be released.
    // Any other failure passes through it and is answered as an encoding error further down.
    if (!made && made.error() == ClipFrameMaker::Failure::noFrame)
        return refusal(Code::noFrame, kNoFrameMessage);
    if (!made && made.error() == ClipFrameMaker::Failure::unavailable)
        return refusal(Code::noFrame, kNoFrameMakerMessage);
    // The seal once more, as the package's files may have changed while the frame was made.
    if (auto checked = ClipFrameGrab::recheck(package, kMCP, *video); !checked)
        return grabRefusal(checked.error());
    // An empty image counts as a failure too. The test for a result comes first, because reading
    // the data of a failed one would be invalid.
    if (!made || made->data.empty()) return refusal(Code::noFrame, kNotEncodedMessage);
    // Points into the result above, which stays alive to the end of the function, so the image
    // bytes are not copied.
    const ClipFrameMaker::Frame* frame = &*made;
    const Bytes& data = frame->data;
    const std::string_view mimeType = png ? "image/png" : "image/jpeg";

    const ClipManifest& manifest = package.manifest;
    // From here on the payload reports the time of this moment and not the requested value, so
    // time, quote, marker and playback all refer to the same instant.
    const ClipMoment moment = ClipMoment::at(package, at, transcript);
    Json payload{{"schema", kClipSchema},
                 {"clip_id", manifest.id},
                 {"title", manifest.displayTitle()},
                 {"t", oneDecimal(moment.time)},
                 {"time", ClipManifest::durationText(moment.time)},
                 {"duration_s", oneDecimal(manifest.trim.length())},
                 {"width", frame->width},
                 {"height", frame->height},
                 {"mime_type", mimeType},
                 {"bytes", data.size()},
                 {"style", rawValue(style)},
                 {"playback", ClipMoment::reference(manifest.id, moment.time)}};
    if (moment.quote) payload["quote"] = *moment.quote;
    // Marker and number are written together or not at all, as one without the other could not be
    // matched with the list of getClip.
    if (moment.marker && moment.markerNumber) {
        payload["marker"] = {{"number", *moment.markerNumber},
                             {"kind", rawValue(moment.marker->kind)},
                             {"t", oneDecimal(moment.marker->time)},
                             {"point", point(moment.marker->point)}};
    }
    Json result = ToolReply::result(payload);
    // The image goes in front of the content that ToolReply::result has already built, so that
    // content moves back by one place. The bytes are base64 text here because JSON cannot carry
    // raw binary data.
    result["content"].insert(
        result["content"].begin(),
        Json{{"type", "image"}, {"data", base64::encode(data)}, {"mimeType", mimeType}});
    return {.result = std::move(result)};
}

}  // namespace varn
