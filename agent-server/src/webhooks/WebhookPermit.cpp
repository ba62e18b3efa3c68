/*
 * Decides what may go out as a webhook and picks the fields it carries. The factories for
 * dictations, meetings and clips apply their refusal rules, fill a field object, derive the event
 * time from the source or the caller's clock, and build the permit with the resource kind and id.
 * A refusal is an empty optional, so a permit in hand means that the rules were passed.
 */
#include "varn/webhooks/WebhookPermit.h"

#include <cmath>

#include "varn/clips/ClipTranscript.h"
#include "varn/core/DictationProtection.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

WebhookJSON iso(Timestamp time) {
    return WebhookJSON::string(iso8601::format(time));
}

// The switch has no default, so a compiler can warn about a kind added later; the final return
// catches a value outside the enumerators.
const char* channel(const AudioSource& source) {
    switch (source.kind()) {
        case AudioSource::Kind::system:
            return "system";
        case AudioSource::Kind::microphone:
            return "mic";
        case AudioSource::Kind::room:
            return "room";
    }
    return "room";
}

}  // namespace

// Halves round away from zero: 0.0625 s is 62.5 ms and gives 63, and -0.0625 s gives -63. The
// saturating conversion takes the place of a plain cast, which is undefined when the product does
// not fit.
std::int64_t WebhookPermit::milliseconds(double seconds) {
    return numeric::saturating<std::int64_t>(seconds * 1000.0, numeric::Rounding::halfAwayFromZero);
}

std::optional<WebhookPermit> WebhookPermit::dictation(const DictationHistory::Row& row,
                                                      const MCPAccessSettings& access) {
    if (!access.dictations) return std::nullopt;
    // The first field that is set wins, in the order corrected, text, raw, even if it is blank.
    // The last branch makes the whole expression a temporary, whose life the reference extends.
    const std::string& chosen = row.corrected ? *row.corrected
                                : row.text    ? *row.text
                                : row.raw     ? *row.raw
                                              : std::string();
    const std::string text(text::trimWhitespace(chosen));
    if (text.empty()) return std::nullopt;
    if (DictationProtection::of(access.protectedApps, access.protectedLabels).withholds(row)) {
        return std::nullopt;
    }
    WebhookJSON::Object fields{{"text", WebhookJSON::string(text)}};
    if (row.app) fields.emplace("app", WebhookJSON::string(*row.app));
    if (row.mode) fields.emplace("mode", WebhookJSON::string(*row.mode));
    return WebhookPermit(WebhookEvent::dictationCreated, Resource::dictation,
                         std::to_string(row.id), row.ts, std::move(fields));
}

std::optional<WebhookPermit> WebhookPermit::meeting(const Meeting& meeting, WebhookEvent event,
                                                    Timestamp at) {
    // These two profiles are refused for every event, before any field is copied.
    if (meeting.profile == MeetingPrivacyProfile::plenth ||
        meeting.profile == MeetingPrivacyProfile::kunde) {
        return std::nullopt;
    }
    WebhookJSON::Object fields{{"title", WebhookJSON::string(meeting.title)}};
    Timestamp occurredAt = 0;
    switch (event) {
        case WebhookEvent::meetingStarted:
            fields.emplace("started_at", iso(meeting.startedAt));
            occurredAt = meeting.startedAt;
            break;
        case WebhookEvent::meetingCompleted:
            // Without an end time there is nothing to report as ended_at or as the time of the
            // event.
            if (!meeting.endedAt) return std::nullopt;
            fields.emplace("started_at", iso(meeting.startedAt));
            fields.emplace("ended_at", iso(*meeting.endedAt));
            fields.emplace(
                "segment_count",
                WebhookJSON::integer(static_cast<std::int64_t>(meeting.segments.size())));
            occurredAt = *meeting.endedAt;
            break;
        case WebhookEvent::transcriptReady: {
            if (meeting.segments.empty()) return std::nullopt;
            WebhookJSON::Array segments;
            segments.reserve(meeting.segments.size());
            for (const auto& segment : meeting.segments) {
                segments.push_back(WebhookJSON::object(
                    {{"id", WebhookJSON::string(segment.id)},
                     {"start_ms", WebhookJSON::integer(milliseconds(segment.t0))},
                     {"end_ms", WebhookJSON::integer(milliseconds(segment.t1))},
                     {"channel", WebhookJSON::string(channel(segment.source))},
                     {"text", WebhookJSON::string(segment.text)}}));
            }
            fields.emplace("segments", WebhookJSON::array(std::move(segments)));
            // A transcript may be offered while the meeting has no recorded end; the caller's time
            // is used then.
            occurredAt = meeting.endedAt.value_or(at);
            break;
        }
        default:
            return std::nullopt;
    }
    return WebhookPermit(event, Resource::meeting, meeting.id, occurredAt, std::move(fields));
}

// The transcript and the caller's time matter only for transcriptReady; clipCreated takes its time
// from the manifest. A clip that is still recording is refused for both events.
std::optional<WebhookPermit> WebhookPermit::clip(
    const ClipManifest& manifest, WebhookEvent event,
    const std::vector<ClipTranscriptSegment>& transcript, Timestamp at) {
    if (!manifest.allowCloudUpload()) return std::nullopt;
    if (manifest.state.kind() == ClipState::Kind::recording) return std::nullopt;
    WebhookJSON::Object fields;
    if (manifest.title) fields.emplace("title", WebhookJSON::string(*manifest.title));
    Timestamp occurredAt = 0;
    switch (event) {
        case WebhookEvent::transcriptReady: {
            // Segments are filtered against the trim first, and a clip with none left gets no
            // permit.
            const auto kept = ClipTranscript::contained(transcript, manifest.trim);
            if (kept.empty()) return std::nullopt;
            WebhookJSON::Array segments;
            segments.reserve(kept.size());
            for (const auto& segment : kept) {
                segments.push_back(WebhookJSON::object(
                    {{"start_ms", WebhookJSON::integer(milliseconds(segment.start))},
                     {"end_ms", WebhookJSON::integer(milliseconds(segment.end))},
                     {"text", WebhookJSON::string(segment.text)}}));
            }
            fields.emplace("segments", WebhookJSON::array(std::move(segments)));
            occurredAt = at;
            break;
        }
        case WebhookEvent::clipCreated: {
            // One decimal place, halves away from zero.
            const double tenths = std::round(manifest.duration * 10.0);
            // A duration of 12.25 gives 122.5, rounds to 123 and is sent as 12.3. A non-finite
            // value is refused here because WebhookJSON::toJson() would throw on it later.
            if (!std::isfinite(tenths)) return std::nullopt;
            fields.emplace("duration_s", WebhookJSON::number(tenths / 10.0));
            fields.emplace("created_at", iso(manifest.createdAt));
            occurredAt = manifest.createdAt;
            break;
        }
        default:
            return std::nullopt;
    }
    // The id goes out in ASCII lower case, whatever case the manifest holds.
    return WebhookPermit(event, Resource::clip, text::asciiLowercased(manifest.id), occurredAt,
                         std::move(fields));
}

}  // namespace varn
