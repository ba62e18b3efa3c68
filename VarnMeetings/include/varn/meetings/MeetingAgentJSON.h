// The JSON objects an agent receives of a meeting: a list entry, the full meeting (schema
// "varn-meetings/agent-v1") over the echo-marked transcript, and one quoted segment. The one
// place that decides what an agent may read: a meeting whose profile forbids cloud language
// models is shown only as a withheld header unless protected content is included.
// Payloads are nlohmann::json objects (keys sorted), written whole here: the agent server sends
// the full meeting as it comes. Stateless; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/meetings/MeetingSummary.h"
#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Json.h"

namespace varn {

struct MeetingAgentJSON {
    static constexpr std::string_view schema = "varn-meetings/agent-v1";
    static constexpr std::int64_t quoteSchema = 1;
    static constexpr std::string_view quoteKind = "meeting.quote";
    // A highlight's context: segments that overlap or touch this window around it.
    static constexpr double kContextBefore = 20;
    static constexpr double kContextAfter = 10;

    // The list entry: eleven keys, twelve when withheld ("withheld_reason").
    static Json header(const Meeting& meeting, ProtectedContent protectedContent);
    static Json header(const MeetingDigest::Header& meeting, ProtectedContent protectedContent);
    // Whether the full meeting carries its transcript.
    enum class Transcript { included, omitted };
    // What the reader of the full meeting asked for.
    struct FullOptions {
        ProtectedContent protectedContent = ProtectedContent::withheld;
        Transcript transcript = Transcript::included;
        // The share revision the meeting is answered at: with it the payload carries
        // "revision", and every transcript entry and every object naming a "segment_id" of
        // this meeting its playback address at that revision ("playback").
        std::optional<std::int64_t> revision;
    };
    // The list entry plus "schema"; unless withheld also notes, transcript, highlights, gaps
    // and, with a summary, the hybrid notes, to-dos, uncovered topics and the summary's facts.
    static Json full(const Meeting& meeting, const std::optional<MeetingSummary>& summary,
                     const FullOptions& options);
    // The same with the transcript and without revision or playback addresses.
    static Json full(const Meeting& meeting, const std::optional<MeetingSummary>& summary,
                     ProtectedContent protectedContent);
    // One segment with whole-millisecond bounds and its playback address at `revision`.
    // The segment's times must be finite.
    static Json quote(const Meeting& meeting, const TranscriptSegment& segment,
                      std::int64_t revision);

    // The playback address of a segment id at `revision`, when the meeting has a segment of
    // that id (compared as Unicode text, as Meeting::segment does).
    static std::optional<std::string> playback(const Meeting& meeting, std::string_view segment,
                                               std::int64_t revision);

    // "mic", "room" or "system".
    static std::string_view channel(const TranscriptSegment& segment);
    // The profile's cloud rule is never (plenth, kunde).
    static bool isProtected(MeetingPrivacyProfile profile);

    // Pretty-printed JSON with sorted keys and unescaped slashes, then one line feed; only
    // the line feed when the value cannot be serialised (a non-finite number).
    static Bytes data(const Json& value);
};

}  // namespace varn
