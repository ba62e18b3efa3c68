/*
 * Answers the meeting tools of the agent server: listing, reading, searching and quoting meetings,
 * and reading the glossary. The router picks a handler by the entry's tool, and the meeting
 * handlers build JSON only from what the shares store lets the agent see. Requests for a single
 * meeting pass through accessMeeting, lists and searches through filteredDigests. Playback
 * addresses carry a revision, which is asked for after the visibility check; when there is none,
 * the answer is a refusal or the hit is dropped. Refused access comes back as a tool result, while
 * an absent required parameter or data source throws.
 */
#include "varn/agent/MeetingTools.h"

#include <algorithm>
#include <map>
#include <set>

#include "MeetingToolsInternal.h"
#include "ToolReply.h"
#include "varn/agent/MCPValidation.h"
#include "varn/meetings/MeetingAgentJSON.h"
#include "varn/meetings/MeetingSearch.h"
#include "varn/meetings/MeetingTime.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/platform/Enum.h"

namespace varn {

namespace {

constexpr std::string_view kSegmentNotFound =
    "Segment nicht gefunden. segment_id aus varn_get_meeting oder varn_search_meetings "
    "übernehmen.";

// A data source the configuration lacks; answered with "Internal error".
class SourceMissing : public Error {
public:
    explicit SourceMissing(std::string_view source)
        : Error("meeting tools without " + std::string(source)) {}
};

// Out-of-range limits are pulled into range, not refused: 0 and -5 both become 1, and a value
// above the maximum becomes the maximum. The default applies only when no limit was given.
std::int64_t clampedMeetingLimit(const std::optional<std::int64_t>& limit) {
    return std::clamp<std::int64_t>(limit.value_or(MeetingTools::kDefaultMeetingLimit), 1,
                                    MeetingTools::kMaxMeetingLimit);
}

using Digests = MeetingSource::Digests;

// The digests whose meeting an agent may see, in the given order; one look at the shares file.
Digests keepVisible(Digests digests, const AgentShareStore& store,
                    ProtectedContent protectedContent) {
    // All digests of one call are judged against the same snapshot, so a change to the shares
    // cannot split the result. Without a snapshot no meeting counts as visible.
    const auto shares = store.snapshot();
    if (!shares) return {};
    Digests visible;
    visible.reserve(digests.size());
    for (auto& digest : digests) {
        if (shares->visible(digest->header().id, digest->header().profile, protectedContent))
            visible.push_back(std::move(digest));
    }
    return visible;
}

// The "profile", "since" and "until" arguments, then latest start first (stable).
Digests filterByArguments(Digests digests, const ToolArguments& arguments) {
    std::erase_if(digests, [&arguments](const auto& digest) {
        const MeetingDigest::Header& meeting = digest->header();
        if (arguments.profile && meeting.profile != *arguments.profile) return true;
        if (arguments.since && meeting.startedAt < arguments.since->date) return true;
        if (arguments.until) {
            const DateBound& until = *arguments.until;
            // A meeting that starts exactly at the bound is dropped when the bound is exclusive
            // and kept when it is inclusive: with until at 10:00, a 10:00 start stays only in the
            // inclusive case. The since bound above is inclusive in either case.
            if (until.exclusive ? meeting.startedAt >= until.date
                                : meeting.startedAt > until.date) {
                return true;
            }
        }
        return false;
    });
    // Strictly later, as both the sorted check and the sort require. Two equal starts compare
    // false in both directions, so they count as sorted and keep their given order.
    const auto later = [](const auto& a, const auto& b) {
        return a->header().startedAt > b->header().startedAt;
    };
    // The sources give them latest first already; a stable sort would keep that order.
    if (!std::is_sorted(digests.begin(), digests.end(), later))
        std::stable_sort(digests.begin(), digests.end(), later);
    return digests;
}

Json listPayload(const Digests& meetings, std::optional<std::int64_t> limit,
                 ProtectedContent protectedContent) {
    // Only the headers are cut to the limit; total still counts all matching meetings. With 35
    // matches and a limit of 20, the reply has 20 headers and a total of 35, which tells the agent
    // that the list was shortened.
    const auto shown =
        std::min(meetings.size(), static_cast<std::size_t>(clampedMeetingLimit(limit)));
    Json headers = Json::array();
    for (std::size_t i = 0; i < shown; ++i)
        headers.push_back(MeetingAgentJSON::header(meetings[i]->header(), protectedContent));
    return {{"meetings", std::move(headers)},
            {"schema", MeetingAgentJSON::schema},
            {"total", meetings.size()}};
}

// An absent argument gives nullopt, a given one gives a set, which is empty when none of its names
// is a meeting field. Unrecognised names are skipped, not refused.
std::optional<std::set<MeetingSearch::Field>> searchFields(const ToolArguments& arguments) {
    if (!arguments.fields) return std::nullopt;
    std::set<MeetingSearch::Field> fields;
    // Names of other tools' fields ("marker") restrict to nothing here.
    for (const std::string& name : *arguments.fields) {
        if (const auto field = fromRawValue<MeetingSearch::Field>(name)) fields.insert(*field);
    }
    return fields;
}

// Optional keys appear only when the hit carries the value, so readers must not expect them. A
// playback address needs a transcript hit with a reference, since quoteLink addresses a segment;
// the ref_id of a note is given without one. The keys t and time come together, the same moment as
// a number and as a label.
Json hitObject(const MeetingSearch::Hit& hit, std::int64_t revision) {
    Json out{{"field", rawValue(hit.field)},
             {"match", {{"end", hit.match.upperBound}, {"start", hit.match.lowerBound}}},
             {"meeting_id", hit.meetingId},
             {"meeting_title", hit.meetingTitle},
             {"profile", rawValue(hit.profile)},
             {"quote", hit.snippet},
             {"started_at", iso8601::format(hit.startedAt)}};
    if (hit.refId) {
        out["ref_id"] = *hit.refId;
        if (hit.field == MeetingSearch::Field::transcript) {
            out["playback"] = AgentShareStore::quoteLink(hit.meetingId, *hit.refId, revision);
        }
    }
    if (hit.t) {
        out["t"] = *hit.t;
        out["time"] = MeetingTime::label(*hit.t);
    }
    if (hit.speaker) out["speaker"] = *hit.speaker;
    return out;
}

const MeetingSource& sourceOf(const MeetingTools::Config& config) {
    if (!config.meetings) throw SourceMissing("meetings");
    return *config.meetings;
}

// Goes through sourceOf, so a configuration without a meeting source throws here too instead of
// dereferencing null.
AgentShareStore& sharesOf(const MeetingTools::Config& config) {
    return sourceOf(config).shares();
}

}  // namespace

// --- Access and playback addresses ---

namespace meetingtools {

Access accessMeeting(const MeetingTools::Config& config, ProtectedContent includeProtected,
                     std::string_view id, std::string_view tool) {
    // The source's own copy of the meeting is shared, not copied.
    std::shared_ptr<const Meeting> found = sourceOf(config).meeting(id);
    if (!found) return Access::denied(ToolReply::error(ToolErrorCode::notFound, id, tool));
    AgentShareStore& store = sharesOf(config);
    // The meeting is moved into the grant only after isVisible has read it. The grant shares
    // ownership, so the meeting stays alive while the caller works with it.
    if (store.isVisible(*found, includeProtected)) return Access::granted(std::move(found));
    // A revoked share is told as such only where the profile would be visible anyway, so that
    // a revoked protected meeting is not revealed.
    if (store.state(id).kind() == AgentShareState::Kind::revoked &&
        (!MeetingAgentJSON::isProtected(found->profile) ||
         includeProtected == ProtectedContent::included)) {
        return Access::denied(ToolReply::error(ToolErrorCode::accessRevoked, id, tool));
    }
    // Same reply as for an unknown id above, so an agent cannot tell an unshared or hidden meeting
    // from one that does not exist.
    return Access::denied(ToolReply::error(ToolErrorCode::notFound, id, tool));
}

}  // namespace meetingtools

MeetingTools::MeetingTools(Config config, ProtectedContent includeProtected)
    : config_(std::move(config)), includeProtected_(includeProtected) {}

// --- Router ---

ToolOutcome MeetingTools::call(const ToolCatalogue::Entry& entry,
                               const ToolArguments& arguments) const {
    switch (entry.tool) {
        case ToolCatalogue::Tool::listMeetings:
            return {.result = ToolReply::result(listMeetings(arguments))};
        case ToolCatalogue::Tool::getMeeting:
            return getMeetingTool(entry, arguments);
        case ToolCatalogue::Tool::searchMeetings:
            return {.result = ToolReply::result(searchMeetings(arguments))};
        case ToolCatalogue::Tool::quote:
            return quoteTool(entry, arguments);
        // The glossary belongs to no meeting, so it is answered without an access decision, and it
        // is fetched anew on each call.
        case ToolCatalogue::Tool::getGlossary: {
            const LocalGlossaryData glossary = config_.glossary();
            Json aliases = Json::array();
            for (const LocalGlossaryData::Alias& alias : glossary.aliasList())
                aliases.push_back({{"fixed", alias.fixed}, {"heard", alias.heard}});
            return {.result = ToolReply::result(
                        {{"aliases", std::move(aliases)}, {"terms", glossary.terms}})};
        }
        // Entries of the other families, such as varn_list_clips, end here as an exception and not
        // as a tool result.
        default:
            throw SourceMissing(entry.name);
    }
}

ToolOutcome MeetingTools::getMeetingTool(const ToolCatalogue::Entry& entry,
                                         const ToolArguments& arguments) const {
    // An empty id counts as absent, and the request fails before the meeting source is touched.
    if (!arguments.id || arguments.id->empty()) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "id");
    }
    meetingtools::Access access =
        meetingtools::accessMeeting(config_, includeProtected_, *arguments.id, entry.name);
    if (access.kind == meetingtools::Access::Kind::denied)
        return {.result = std::move(access.refusal)};
    // Only a reference: access owns the meeting and has to live until the result is built.
    const Meeting& meeting = *access.meeting;
    // A second question to the shares store after the access decision. The share may have ended in
    // between, and without a revision the playback addresses could not be formed, so the whole
    // meeting is withheld.
    const auto revision = sharesOf(config_).revision(meeting);
    if (!revision)
        return {.result =
                    ToolReply::error(ToolErrorCode::accessRevoked, *arguments.id, entry.name)};
    // An absent argument means with transcript, in line with the default of true that the tool's
    // schema announces.
    const Transcript transcript =
        arguments.includeTranscript.value_or(true) ? Transcript::included : Transcript::omitted;
    return {.result = ToolReply::result(getMeeting(meeting, *revision, transcript))};
}

ToolOutcome MeetingTools::quoteTool(const ToolCatalogue::Entry& entry,
                                    const ToolArguments& arguments) const {
    if (!arguments.meetingID || arguments.meetingID->empty()) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "meeting_id");
    }
    // Parameters are checked one after the other, so when both are absent only meeting_id is
    // reported.
    if (!arguments.segmentID || arguments.segmentID->empty()) {
        throw MCPValidation::Failure(entry.name, MCPRefusal::missingParameter, "segment_id");
    }
    const std::string& id = *arguments.meetingID;
    meetingtools::Access access =
        meetingtools::accessMeeting(config_, includeProtected_, id, entry.name);
    if (access.kind == meetingtools::Access::Kind::denied)
        return {.result = std::move(access.refusal)};
    const Meeting& meeting = *access.meeting;
    // Looked up only after access was granted, so the reply about an unknown segment is given only
    // for a meeting the agent may read. It reuses the not_found code but carries its own text,
    // which names the tools that supply a segment_id.
    const auto segment = meeting.segment(*arguments.segmentID);
    if (!segment) {
        return {.result = ToolReply::error(ToolErrorCode::notFound, id, entry.name,
                                           std::string(kSegmentNotFound))};
    }
    const auto revision = sharesOf(config_).revision(meeting);
    if (!revision)
        return {.result = ToolReply::error(ToolErrorCode::accessRevoked, id, entry.name)};
    return {.result = ToolReply::result(MeetingAgentJSON::quote(meeting, *segment, *revision))};
}

// --- Operations ---

std::vector<std::shared_ptr<const MeetingDigest>> MeetingTools::filteredDigests(
    const ToolArguments& arguments) const {
    // Visibility comes first, so the filters, the order and the total in the list reply rest on
    // visible meetings alone.
    return filterByArguments(
        keepVisible(sourceOf(config_).digests(), sharesOf(config_), includeProtected_), arguments);
}

Json MeetingTools::listMeetings(const ToolArguments& arguments) const {
    return listPayload(filteredDigests(arguments), arguments.limit, includeProtected_);
}

Json MeetingTools::getMeeting(const Meeting& meeting, std::int64_t revision,
                              Transcript transcript) const {
    // Checked before the try block, because the catch-all there would swallow the exception and
    // answer without hybrid notes as if the synthesis had failed.
    if (!config_.enricher) throw SourceMissing("enricher");
    std::optional<MeetingSummary> summary;
    try {
        HybridSynthesizer synthesizer(config_.enricher, std::nullopt);
        synthesizer.window = {.before = kNoteWindowBefore, .after = kNoteWindowAfter};
        summary = synthesizer.synthesize(meeting);
    } catch (...) {
        // Whatever stopped the synthesis, the meeting is answered without hybrid notes.
        summary.reset();
    }
    return MeetingAgentJSON::full(
        meeting, summary,
        {.protectedContent = includeProtected_, .transcript = transcript, .revision = revision});
}

Json MeetingTools::searchMeetings(const ToolArguments& arguments) const {
    // This operation receives no catalogue entry, so it looks up the tool name that the failure
    // has to carry.
    const std::string_view tool = ToolCatalogue::entry(ToolCatalogue::Tool::searchMeetings).name;
    if (!arguments.query) throw MCPValidation::Failure(tool, MCPRefusal::missingParameter, "query");
    MeetingSearch::Filter filter;
    filter.fields = searchFields(arguments);
    const std::int64_t limit = clampedMeetingLimit(arguments.limit);

    // The searched meetings by id (the first of an id counts), with what a revision needs.
    std::map<std::string, AgentShareStore::Content, std::less<>> contents;
    const std::vector<std::shared_ptr<const MeetingDigest>> digests = filteredDigests(arguments);
    // Plain pointers into digests, which therefore must neither change nor go away before the
    // search has returned.
    std::vector<const MeetingDigest*> searched;
    searched.reserve(digests.size());
    for (const auto& digest : digests)
        searched.push_back(digest.get());
    // The limit applies here, before the revisions are known, so hits dropped later are not
    // replaced: of 20 hits found with a limit of 20, three dropped ones leave 17.
    const MeetingSearch::Result result =
        MeetingSearch::search(*arguments.query, searched, includeProtected_, filter, limit);
    for (const auto& digest : digests) {
        contents.try_emplace(digest->header().id,
                             AgentShareStore::Content{digest->header().id, digest->fingerprint()});
    }

    // The meetings with hits, each once in the order of their first hit; their revisions come
    // from one pass over the shares file.
    std::map<std::string, std::optional<std::size_t>, std::less<>> slots;
    std::vector<AgentShareStore::Content> asked;
    for (const MeetingSearch::Hit& hit : result.hits) {
        if (slots.contains(hit.meetingId)) continue;
        const auto content = contents.find(hit.meetingId);
        // An id without content gets an empty slot, which makes the last loop skip its hits.
        if (content == contents.end()) {
            slots.emplace(hit.meetingId, std::nullopt);
            continue;
        }
        // The current size is the index that the next push_back fills. For hits in meetings A, B,
        // A this gives A slot 0 and B slot 1, and asked holds two contents.
        slots.emplace(hit.meetingId, asked.size());
        asked.push_back(content->second);
    }
    // The slots index this vector, so it must hold one element per asked content in the same
    // order. Without anything to ask, the shares store is left alone.
    const std::vector<std::optional<std::int64_t>> revisions =
        asked.empty() ? std::vector<std::optional<std::int64_t>>{}
                      : sharesOf(config_).revisionsByFingerprint(asked);

    Json hits = Json::array();
    for (const MeetingSearch::Hit& hit : result.hits) {
        // The loop above entered the id of each hit, so at finds it without throwing.
        const std::optional<std::size_t> slot = slots.at(hit.meetingId);
        // A share that became inactive meanwhile drops the meeting's hits.
        if (!slot || !revisions[*slot]) continue;
        hits.push_back(hitObject(hit, *revisions[*slot]));
    }
    // Read before hits is moved into the reply; it counts the hits returned, not those the search
    // found.
    const std::size_t count = hits.size();
    return {{"count", count}, {"hits", std::move(hits)}, {"query", *arguments.query}};
}

}  // namespace varn
