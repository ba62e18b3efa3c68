/*
 * Builds the JSON that an agent receives about a meeting: a header, the full reply and a single
 * quote. The header decides whether the content is withheld, and the full reply stops right after
 * it in that case. Otherwise the transcript is marked for echoes once, and transcript and
 * highlights both draw on that result. Playback addresses are added only when the caller gives a
 * revision. The small entry builders share one PlaybackLinks object for that, so the segment ids
 * are collected once per reply.
 */
#include "varn/meetings/MeetingAgentJSON.h"

#include <cmath>
#include <unordered_set>

#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/TurnMerger.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Time.h"

namespace varn {

namespace {

// How a segment's track is named to the agent.
std::string_view agentSpeakerWord(const AudioSource& source) {
    switch (source.kind()) {
        case AudioSource::Kind::microphone:
            return "Du";
        case AudioSource::Kind::system:
            return "Gegenüber";
        case AudioSource::Kind::room:
            return "Raum";
    }
    return "Raum";
}

Json isoDateValue(const std::optional<Timestamp>& date) {
    // Gives null and not a missing key, so the field is there for a meeting without an end too.
    if (!date) return nullptr;
    return iso8601::format(*date);
}

Json optionalNumber(const std::optional<double>& value) {
    // An unset number becomes null, which keeps it apart from a real 0.
    if (!value) return nullptr;
    return *value;
}

// The playback addresses of one meeting's segments at the revision of the reply; none without
// one. The ids as stored are looked up first, without normalising.
class PlaybackLinks {
public:
    // Keeps a reference to the meeting, which must therefore outlive this object. The ids are
    // copied into the set.
    PlaybackLinks(const Meeting& meeting, std::optional<std::int64_t> revision)
        : meeting_(meeting), revision_(revision) {
        // Without a revision add() does nothing, so collecting the ids would be wasted work.
        if (!revision_) return;
        ids_.reserve(meeting.segments.size());
        for (const TranscriptSegment& segment : meeting.segments)
            ids_.insert(segment.id);
    }

    // Gives `object` the address of `segment` as "playback" when the meeting has it.
    void add(Json& object, const std::string& segment) const {
        if (!revision_) return;
        // An exact match is answered from the set. Only a miss takes the slower walk through the
        // segments, which also finds an id in another Unicode form. If that fails too, the object
        // gets no "playback" key.
        if (ids_.contains(segment)) {
            object["playback"] = AgentShareStore::quoteLink(meeting_.id, segment, *revision_);
        } else if (auto address = MeetingAgentJSON::playback(meeting_, segment, *revision_)) {
            object["playback"] = std::move(*address);
        }
    }

private:
    const Meeting& meeting_;
    std::optional<std::int64_t> revision_;
    std::unordered_set<std::string> ids_;
};

Json transcriptEntry(const TranscriptSegment& segment, const PlaybackLinks& links) {
    // A suspected echo stays in the transcript and is marked by a field, unlike in the highlight
    // context, where flagged segments are left out.
    Json out{{"id", segment.id},
             {"t0", segment.t0},
             {"t1", segment.t1},
             {"speaker", agentSpeakerWord(segment.source)},
             {"source", segment.source.granolaSource()},
             {"speaker_id", segment.attribution.speakerId},
             {"text", segment.text},
             {"suspected_echo", segment.isSuspectedEcho()}};
    links.add(out, segment.id);
    return out;
}

Json evidenceEntry(const Evidence& evidence, const PlaybackLinks& links) {
    Json out{{"segment_id", evidence.segmentId},
             {"quote", evidence.quote},
             {"t0", evidence.t0},
             {"t1", evidence.t1},
             {"speaker_id", evidence.speakerId}};
    // When the evidence names a segment that the meeting does not hold, the entry still goes out,
    // just without an address.
    links.add(out, evidence.segmentId);
    return out;
}

Json claimEntry(const EvidencedClaim& claim, const PlaybackLinks& links) {
    Json evidence = Json::array();
    for (const Evidence& item : claim.evidence)
        evidence.push_back(evidenceEntry(item, links));
    Json out{{"text", claim.text}, {"kind", rawValue(claim.kind)}, {"evidence", evidence}};
    // The nested origin of the stored form is flattened here: a note gives "origin" and "note_id",
    // a transcript claim only "origin".
    if (claim.origin.kind() == EvidencedClaim::Origin::Kind::userNote) {
        out["origin"] = "note";
        out["note_id"] = claim.origin.noteId().value_or("");
    } else {
        out["origin"] = "transcript";
    }
    // An unknown speaker leaves the key out, unlike the header's end time, which is given as null.
    if (claim.speakerId) out["speaker_id"] = *claim.speakerId;
    return out;
}

Json bulletEntry(const EnrichedBullet& bullet, const PlaybackLinks& links) {
    Json claims = Json::array();
    for (const EvidencedClaim& claim : bullet.claims)
        claims.push_back(claimEntry(claim, links));
    // The bullet's sources are not given.
    return Json{{"note_id", bullet.noteId},
                {"original", bullet.original},
                {"typed_at_s", bullet.typedAtOffset},
                {"scope", rawValue(bullet.scope)},
                {"claims", claims}};
}

// Segments that overlap or touch the window from 20 s before to 10 s after the highlight;
// `effective` holds the echo-marked transcript without its flagged segments.
Json highlightContext(const std::vector<TranscriptSegment>& effective, double t,
                      const PlaybackLinks& links) {
    Json context = Json::array();
    for (const TranscriptSegment& segment : effective) {
        // For a highlight at 100 s the window runs from 80 to 110. A segment from 70 to 80 touches
        // it and is taken; one that starts at 111 is not.
        if (segment.t1 >= t - MeetingAgentJSON::kContextBefore &&
            segment.t0 <= t + MeetingAgentJSON::kContextAfter) {
            Json entry{{"segment_id", segment.id},
                       {"t0", segment.t0},
                       {"speaker", agentSpeakerWord(segment.source)},
                       {"quote", segment.text}};
            links.add(entry, segment.id);
            context.push_back(std::move(entry));
        }
    }
    return context;
}

// Whole milliseconds, halves away from zero. A meeting file may hold any finite number of
// seconds; one whose milliseconds do not fit is held at the end of the range it passes, as the
// search's time label holds it, never turned into the opposite sign.
std::int64_t milliseconds(double seconds) {
    // For example 0.0625 s is 62.5 ms and becomes 63, and -0.0625 s becomes -63.
    return numeric::saturating<std::int64_t>(seconds * 1000, numeric::Rounding::halfAwayFromZero);
}

}  // namespace

bool MeetingAgentJSON::isProtected(MeetingPrivacyProfile profile) {
    // Protection follows from the profile's cloud rule and not from a list of profile names, so a
    // new profile with that rule is covered without a change here.
    return capabilities(profile).cloudLLM == CloudLLMRule::never;
}

std::string_view MeetingAgentJSON::channel(const TranscriptSegment& segment) {
    // Keeps room and microphone apart, which granolaSource() does not.
    switch (segment.source.kind()) {
        case AudioSource::Kind::microphone:
            return "mic";
        case AudioSource::Kind::room:
            return "room";
        case AudioSource::Kind::system:
            return "system";
    }
    return "system";
}

Json MeetingAgentJSON::header(const Meeting& meeting, ProtectedContent protectedContent) {
    // Reduces the meeting to its digest header first, so a full meeting and a stored digest give
    // the same fields by the same code.
    return header(MeetingDigest::Header::of(meeting), protectedContent);
}

Json MeetingAgentJSON::header(const MeetingDigest::Header& meeting,
                              ProtectedContent protectedContent) {
    // Both conditions are needed: an unprotected profile is shown whatever the caller asks for,
    // and a protected one is shown when the caller includes protected content.
    const bool withheld =
        isProtected(meeting.profile) && protectedContent == ProtectedContent::withheld;
    const std::string_view profile = rawValue(meeting.profile);
    // A withheld meeting keeps its times, counts and profile, and its title turns into null with
    // the key still there. Without an end the duration is start minus start, so 0; 59.5 s gives
    // 60.
    Json out{
        {"id", meeting.id},
        {"profile", profile},
        {"started_at", iso8601::format(meeting.startedAt)},
        {"ended_at", isoDateValue(meeting.endedAt)},
        // Halves away from zero; negative when the end lies before the start.
        {"duration_s", std::round(meeting.endedAt.value_or(meeting.startedAt) - meeting.startedAt)},
        {"recovered", meeting.recovered},
        {"consent_mode", rawValue(meeting.consentMode)},
        {"notes_count", meeting.notesCount},
        {"segments_count", meeting.segmentsCount},
        {"withheld", withheld},
        {"title", withheld ? Json(nullptr) : Json(meeting.title)},
    };
    if (withheld) {
        // The reason names the profile and is present only for withheld meetings, so a reader
        // should test "withheld" first.
        out["withheld_reason"] = "Profil " + std::string(profile) +
                                 ": Inhalt nur mit --include-protected für lokale Empfänger";
    }
    return out;
}

Json MeetingAgentJSON::full(const Meeting& meeting, const std::optional<MeetingSummary>& summary,
                            ProtectedContent protectedContent) {
    // This shorter form includes the transcript and sets no revision, so its entries carry no
    // playback addresses.
    return full(meeting, summary,
                FullOptions{.protectedContent = protectedContent,
                            .transcript = Transcript::included,
                            .revision = std::nullopt});
}

Json MeetingAgentJSON::full(const Meeting& meeting, const std::optional<MeetingSummary>& summary,
                            const FullOptions& options) {
    Json out = header(meeting, options.protectedContent);
    out["schema"] = schema;
    // A withheld meeting still tells the revision it is answered at.
    if (options.revision) out["revision"] = *options.revision;
    // Reads the decision from the header instead of making it again, so the two cannot disagree.
    // It must stay ahead of everything below, which adds notes, transcript and summary.
    if (out["withheld"].get<bool>()) return out;
    const PlaybackLinks links(meeting, options.revision);

    // Needed even when the transcript is left out, because the highlight context further down is
    // built from it.
    const std::vector<TranscriptSegment> marked = TurnMerger::merge(meeting.segments);

    Json notes = Json::array();
    for (const MeetingNote& note : meeting.notes) {
        // "edited_at_s" is null for a note without an edit time.
        notes.push_back(Json{{"id", note.id},
                             {"text", note.text},
                             {"typed_at_s", note.typedAtOffset},
                             {"edited_at_s", optionalNumber(note.editedAtOffset)}});
    }
    out["notes"] = std::move(notes);

    // When it is not included the key is missing altogether, so a reader can tell that from an
    // empty transcript.
    if (options.transcript == Transcript::included) {
        Json transcript = Json::array();
        for (const TranscriptSegment& segment : marked)
            transcript.push_back(transcriptEntry(segment, links));
        out["transcript"] = std::move(transcript);
    }

    // Without a summary none of these keys appear; with one, its lists appear even when they are
    // empty.
    if (summary) {
        Json bullets = Json::array();
        for (const EnrichedBullet& bullet : summary->bullets)
            bullets.push_back(bulletEntry(bullet, links));
        out["hybrid_notes"] = std::move(bullets);

        Json todos = Json::array();
        for (const EvidencedClaim& todo : summary->todos)
            todos.push_back(claimEntry(todo, links));
        out["todos"] = std::move(todos);

        Json gaps = Json::array();
        for (const GapTopic& gap : summary->gaps) {
            gaps.push_back(Json{{"t0", gap.t0},
                                {"t1", gap.t1},
                                {"keywords", gap.keywords},
                                {"segment_ids", gap.segmentIds},
                                {"excerpt", evidenceEntry(gap.excerpt, links)}});
        }
        // Topics from the summary go under "not_noted". The key "gaps" further down holds
        // something else: the gaps and route changes marked on the timeline.
        out["not_noted"] = std::move(gaps);
        // Rejected claims are counted, never shown.
        out["withheld_claims"] = summary->unsure.size();
        out["guard"] = summary->guardVersion;
        out["enricher"] = summary->enricher;
    }

    // Built from the marked list and not from the stored segments, so that newly found echoes drop
    // out of the highlight context as well.
    const std::vector<TranscriptSegment> effective = TurnMerger::effective(marked);
    Json highlights = Json::array();
    Json gaps = Json::array();
    // One pass fills both lists, and each keeps the order in which the markers are stored.
    for (const TimelineMarker& marker : meeting.markers) {
        switch (marker.kind) {
            case TimelineMarker::Kind::highlight:
                highlights.push_back(
                    Json{{"t", marker.t},
                         {"label", marker.detail},
                         {"context", highlightContext(effective, marker.t, links)}});
                break;
            case TimelineMarker::Kind::routeChange:
            case TimelineMarker::Kind::gap:
                gaps.push_back(Json{
                    {"t", marker.t}, {"kind", rawValue(marker.kind)}, {"detail", marker.detail}});
                break;
            // These kinds are left out of the reply. They are listed by name without a default, so
            // a compiler that checks enum switches can point out a new kind.
            case TimelineMarker::Kind::driftCorrected:
            case TimelineMarker::Kind::trackStarted:
            case TimelineMarker::Kind::trackStopped:
                break;
        }
    }
    // Both keys are written even when no marker matched, as empty arrays.
    out["highlights"] = std::move(highlights);
    out["gaps"] = std::move(gaps);
    return out;
}

Json MeetingAgentJSON::quote(const Meeting& meeting, const TranscriptSegment& segment,
                             std::int64_t revision) {
    // The times are whole milliseconds here, while the full reply gives seconds. Channel and
    // speaker label both come from the segment's source: a system segment gives "system" and
    // "Gegenüber".
    return Json{{"schema", quoteSchema},
                {"kind", quoteKind},
                {"meeting", meeting.id},
                {"revision", revision},
                {"segment", segment.id},
                {"start_ms", milliseconds(segment.t0)},
                {"end_ms", milliseconds(segment.t1)},
                {"channel", channel(segment)},
                {"speaker_label", agentSpeakerWord(segment.source)},
                {"text", segment.text},
                {"source", "transcript"},
                {"playback", AgentShareStore::quoteLink(meeting.id, segment.id, revision)}};
}

std::optional<std::string> MeetingAgentJSON::playback(const Meeting& meeting,
                                                      std::string_view segment,
                                                      std::int64_t revision) {
    // An id that the meeting does not hold gives no address, so no link is made up for it.
    if (!meeting.segment(segment)) return std::nullopt;
    // The address carries the id as the caller spelled it, which may be another Unicode form than
    // the stored one.
    return AgentShareStore::quoteLink(meeting.id, segment, revision);
}

Bytes MeetingAgentJSON::data(const Json& value) {
    // If writing the value throws, the result is a lone line break, so the output ends with one in
    // either case and the caller needs no handler for that error.
    try {
        return toBytes(json::dump(value, json::Layout::pretty, json::Slashes::plain) + "\n");
    } catch (...) {
        return toBytes("\n");
    }
}

}  // namespace varn
