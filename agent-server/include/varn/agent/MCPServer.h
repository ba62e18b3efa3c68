// The agent server: the Model Context Protocol as JSON-RPC 2.0, one message per line. serve()
// takes frames from an MCPFrameReader, handle() turns each line into at most one reply line, and
// every tools/call is validated (MCPValidation) and routed by its catalogue entry
// (ToolCatalogue) to the router of its tool family. One server task handles the frames strictly
// one after another; its configuration is fixed for the server's life and its callbacks are only
// called from that task. While that task is idle, the reader thread answers the requests that
// need neither tools nor configuration (protocolOnlyReply) itself, one at a time and in order.
// No exception leaves handle() or serve().
//
// The catalogue and the reply shapes of the tools live in ToolCatalogue and ToolReply; the
// statics below forward to them under the names the rest of the system knows them by.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/agent/MCPAccessSettings.h"
#include "varn/agent/MCPRefusal.h"
#include "varn/agent/MCPSnippet.h"
#include "varn/agent/MCPValidationLog.h"
#include "varn/agent/ToolArguments.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/agent/ToolErrorCode.h"
#include "varn/agent/ToolOutcome.h"
#include "varn/agent/ToolReply.h"
#include "varn/clips/ClipFrameMaker.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/FrameMarker.h"
#include "varn/core/DictationHistory.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/notes/NoteEnricher.h"
#include "varn/platform/Error.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

class MCPServer {
public:
    // --- Catalogue (ToolCatalogue) ---

    // The eleven tool definitions in the order of `tools/list`.
    static const Json& tools() { return ToolCatalogue::tools(); }
    // varn_list_clips, varn_search_clips, varn_get_clip_frame.
    static const Json& clipTools() {
        return ToolCatalogue::definitions(ToolCatalogue::Family::clips);
    }
    // varn_get_clip, varn_list_snippets, varn_search_dictations.
    static const Json& extraTools() {
        return ToolCatalogue::definitions(ToolCatalogue::Family::extra);
    }
    static const Json& filterProperties() { return ToolCatalogue::filterProperties(); }
    static const Json& readOnlyAnnotations() { return ToolCatalogue::readOnlyAnnotations(); }
    static std::string instructions(ProtectedContent protectedContent) {
        return ToolCatalogue::instructions(protectedContent);
    }
    // The names of the tools that the clip router and the extra router serve.
    static const std::vector<std::string_view>& clipToolNames() {
        return ToolCatalogue::names(ToolCatalogue::Family::clips);
    }
    static const std::vector<std::string_view>& extraToolNames() {
        return ToolCatalogue::names(ToolCatalogue::Family::extra);
    }

    // --- Protocol ---

    static constexpr std::string_view name = "varn-mcp";
    static constexpr std::string_view title = "Varn Meetings";
    static constexpr std::string_view version = "1.0.0";
    // Supported protocol versions; the first is the default.
    static constexpr std::array<std::string_view, 4> protocolVersions{"2025-11-25", "2025-06-18",
                                                                      "2025-03-26", "2024-11-05"};
    static constexpr std::size_t kMaxFrameBytes = 4194304;
    static constexpr int kFrameSlots = 32;
    // JSON nesting deeper than this is refused as a parse error (the stack stays bounded).
    static constexpr int kMaxJsonDepth = 256;

    // The data sources of all tools. Every tool call reads its data afresh through these
    // callbacks; the server caches nothing read through them. A callback left empty makes the
    // tools that need it fail with "Internal error".
    struct Config {
        std::optional<MCPValidationLog> validationLog;  // absent: nothing is recorded
        ProtectedContent includeProtected = ProtectedContent::withheld;
        // The meetings an agent may be asked about (only those with a share entry).
        std::function<std::vector<Meeting>()> meetings;
        // The same meetings read more cheaply; the meeting tools use these two instead of
        // `meetings` when both are set. The digests of the meetings in the order `meetings`
        // gives them, and the first of those meetings with an id (none when there is none).
        std::function<std::vector<std::shared_ptr<const MeetingDigest>>()> meetingDigests;
        std::function<std::shared_ptr<const Meeting>(std::string_view id)> meeting;
        std::function<LocalGlossaryData()> glossary;
        // Agent shares: visibility, state, revision, playback addresses.
        std::shared_ptr<AgentShareStore> shares;
        // The current clip library, newest first (clips of equal creation time in the store's
        // order); asked once per clip tool call.
        std::function<std::vector<ClipPackage>()> clips;
        // The first clip of `clips` with this id (any letter case), found without listing
        // the others; asked once per varn_get_clip or varn_get_clip_frame call. Empty: those
        // tools search `clips`.
        std::function<std::optional<ClipPackage>(std::string_view)> clip;
        // Makes the image of varn_get_clip_frame once the tool's own checks have passed; the
        // executable runs a child process (ClipFrameProcess). Empty: every frame is no_frame.
        ClipFrameMaker::Function frames;
        // Writes the hybrid notes of varn_get_meeting, on this machine only (no cloud permit).
        std::shared_ptr<const NoteEnricher> enricher;
        std::function<std::vector<MCPSnippet>()> snippets;
        std::function<MCPAccessSettings()> access;
        // Dictation history search: first query word, time range, row limit. It must hand over
        // at least every row whose text contains the word after the search's folding
        // (AgentDictations::fetch does so); the search filters the rows again.
        std::function<std::vector<DictationHistory::Row>(
            const std::string&, const DictationHistory::TimeRange&, std::int64_t)>
            dictations;
    };

    // A JSON-RPC error that a method raises.
    class RPCError : public Error {
    public:
        enum class Kind { methodNotFound, invalidParams, parse, invalidRequest };

        static RPCError methodNotFound(std::string method);
        static RPCError invalidParams(std::string text);
        static RPCError parse();
        static RPCError invalidRequest();

        Kind kind() const { return kind_; }
        int code() const;
        // The message of the reply; the method name of methodNotFound is not repeated.
        std::string message() const;
        // The method name or the parameter text.
        const std::string& detail() const { return detail_; }

    private:
        RPCError(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
    };

    // `clock` gives the current time to the relative date bounds of the tools; it must
    // outlive the server.
    explicit MCPServer(Config config, const Clock& clock = Clock::system());

    const Config& config() const { return config_; }

    // Called by varn_search_clips with each candidate between its access decision and the read
    // of its sealed transcript, so that a test can change the package in that gap. Absent in
    // the executable.
    std::function<void(const ClipPackage&)> afterClipAccessForTesting;

    // Reads frames from `input` until its end and writes one reply line per answered frame to
    // `output`. Neither descriptor is closed.
    void serve(int input, int output);

    // One message line to its reply line (without line feed), or no value when nothing is to
    // be sent. Never throws.
    std::optional<std::string> handle(std::string_view line);

    // The reply line to a request whose answer needs no tool, no configuration and no
    // validation log (ping, the other methods answered with an empty object, tools/list), the
    // same bytes as handle() gives; the empty text for such a notification (nothing is sent).
    // No value for every other line, which handle() must answer. Never throws.
    static std::optional<std::string> protocolOnlyReply(std::string_view line);

    // The method switch; returns the result object. Throws RPCError, MCPValidation::Failure
    // or any other error (which the caller answers with "Internal error").
    Json dispatch(const std::string& method, const Json& params);

    // Validates one tool call and routes it to its family.
    ToolOutcome callTool(const std::string& tool, const Json& arguments);

    // --- Meeting and glossary tools (MCPServerMeetingTools.cpp) ---

    // "limit" of the list and the search: 20 when absent, then 1 to 200.
    static constexpr std::int64_t kDefaultMeetingLimit = 20;
    static constexpr std::int64_t kMaxMeetingLimit = 200;
    // The transcript stretch around a note's typing time that the note synthesis reads.
    static constexpr double kNoteWindowBefore = 120;
    static constexpr double kNoteWindowAfter = 20;

    // The access decision about one requested meeting: the meeting, or the refusal to answer.
    struct Access {
        enum class Kind { granted, denied };
        Kind kind = Kind::denied;
        std::optional<Meeting> meeting{};  // granted only
        Json refusal{};                    // denied only: the tool result to send instead

        static Access granted(Meeting meeting) {
            return {.kind = Kind::granted, .meeting = std::move(meeting)};
        }
        static Access denied(Json refusal) {
            return {.kind = Kind::denied, .refusal = std::move(refusal)};
        }
    };

    // Whether varn_get_meeting keeps the transcript in its payload.
    enum class Transcript { included, omitted };

    // The payload of varn_list_meetings.
    Json listMeetings(const ToolArguments& arguments) const;
    // The payload of varn_get_meeting for a granted meeting at its share revision, with the
    // hybrid notes when their synthesis succeeds.
    Json getMeeting(const Meeting& meeting, std::int64_t revision, Transcript transcript) const;
    // The payload of varn_search_meetings; throws MCPValidation::Failure without a query.
    // May raise (and save) the revisions of the meetings with hits.
    Json searchMeetings(const ToolArguments& arguments) const;
    // The meeting of that id among the shared ones when an agent may read it; else not_found,
    // or access_revoked for a revoked share that does not hide a protected profile.
    Access accessMeeting(std::string_view id, std::string_view tool) const;
    // The shared meetings whose profile an agent may see, in the order of the callback.
    std::vector<Meeting> visibleMeetings() const;
    // The visible meetings after the "profile", "since" and "until" arguments, latest start
    // first (equal starts keep their order).
    std::vector<Meeting> filteredMeetings(const ToolArguments& arguments) const;
    // Every object of `payload` (at any depth) whose "segment_id" names a segment of the
    // meeting gets that segment's playback address as "playback".
    static void addPlaybackLinks(Json& payload, const Meeting& meeting, std::int64_t revision);
    // The playback address of a segment id at `revision`, when the meeting has that segment.
    static std::optional<std::string> playbackLink(std::string_view segment, const Meeting& meeting,
                                                   std::int64_t revision);

    // --- Clip tools (MCPServerClipTools.cpp) ---

    // "limit" of the clip list and search: 20 when absent, then 1 to 200.
    static constexpr std::int64_t kDefaultClipLimit = 20;
    static constexpr std::int64_t kMaxClipLimit = 200;
    // The width cap of a frame: 1280 when absent, then 160 to 1920 pixels.
    static constexpr std::int64_t kDefaultFrameWidth = 1280;
    static constexpr std::int64_t kMinFrameWidth = 160;
    static constexpr std::int64_t kMaxFrameWidth = 1920;
    // Characters of a matched text that a search hit quotes.
    static constexpr std::size_t kClipQuoteCharacters = 400;
    static constexpr std::string_view kClipSchema = "varn.clips.agent/v1";

    // What an agent may see of one clip.
    enum class ClipAccess {
        full,          // title, markers with quotes, transcript and frames
        metadataOnly,  // the metadata alone: no title, image, transcript or marker list
        hidden,        // the clip does not exist for the agent
    };
    using ClipChoice = std::pair<ClipPackage, ClipAccess>;

    // The payload of varn_list_clips.
    Json listClips(const ToolArguments& arguments) const;
    // The payload of varn_search_clips; throws MCPValidation::Failure without a query.
    Json searchClips(const ToolArguments& arguments) const;
    // The finished result of varn_get_clip: the clip or a clip tool error.
    Json getClip(const ToolArguments& arguments) const;
    // The finished result of varn_get_clip_frame, with out_of_range marked for the log. Throws
    // MCPValidation::Failure without clip_id or timestamp_s, and what the frame grab throws
    // besides its own refusals.
    ToolOutcome clipFrame(const ToolArguments& arguments) const;
    // Full for a clip that may go to an agent with its transcript file matching the seal;
    // otherwise metadata only with --include-protected, else hidden. Re-reads and hashes files.
    ClipAccess clipAccess(const ClipPackage& package) const;
    // The clips whose access is in `accesses` after the "profile", "since" and "until"
    // arguments, newest first (equal times keep the callback's order). Every clip's access is
    // decided before any other test.
    std::vector<ClipChoice> filteredClips(const ToolArguments& arguments,
                                          const std::set<ClipAccess>& accesses) const;
    // The entry of a clip that is `full` (with the sealed transcript) or `metadataOnly`.
    static Json clipEntry(const ClipPackage& package, ClipAccess access,
                          const std::vector<ClipTranscriptSegment>& transcript);
    // The entry of the marker at zero-based `index` of the trimmed marker list; its quote only
    // when the trimmed quote is one of `quotable`.
    static Json markerEntry(const FrameMarker& marker, std::size_t index, const ClipManifest& clip,
                            const std::set<std::string>& quotable);
    // The entry of a segment already cut to the trim window; no value for an empty text.
    static std::optional<Json> segmentEntry(const ClipTranscriptSegment& segment,
                                            const ClipPackage& package);
    // The trimmed, non-empty texts of the transcript segments inside the trim window.
    static std::set<std::string> quotableTexts(
        const ClipPackage& package, const std::vector<ClipTranscriptSegment>& transcript);
    // Every folded word occurs in the folded text (an empty list matches).
    static bool matchesAllWords(std::string_view text, const std::vector<std::string>& words);
    // A clip tool's refusal about data: "isError" true, the code and the clip_id argument as
    // received; the text is the code, the message and the tool's hint (with `example` in
    // place of the tool's own where given).
    static Json clipToolError(ToolErrorCode code, std::string_view clip, std::string_view tool,
                              std::string_view message,
                              std::optional<std::string_view> example = std::nullopt) {
        return ToolReply::clipError(code, clip, tool, message, example);
    }

    // --- Extra tools (payloads; the router wraps them as tool results) ---

    // varn_list_snippets: {"count", "withheld", "snippets"}; snippets that look like
    // credentials are only counted, the rest sorted by trigger (case-insensitive, current
    // locale, stable).
    Json listSnippets() const;
    // varn_search_dictations over the validated arguments: the access settings and the
    // history are read through the configuration on every call.
    Json searchDictations(const ToolArguments& arguments) const;

    // --- Reply shapes ---

    static std::string rpcError(const Json& id, const RPCError& error);
    // One reply object to its line: sorted keys, slashes not escaped, compact, invalid UTF-8
    // repaired; the empty text when the object cannot be serialised.
    static std::string replyText(const Json& reply);
    static std::string oversizedReply();
    static Json toolResult(const Json& payload) { return ToolReply::result(payload); }
    static Json toolError(ToolErrorCode code, std::string_view meeting, std::string_view tool,
                          const std::optional<std::string>& message = std::nullopt) {
        return ToolReply::error(code, meeting, tool, message);
    }

private:
    using Entry = ToolCatalogue::Entry;

    Json initializeResult(const Json& params) const;
    // The tool call; records the refusal its tool reports.
    ToolOutcome toolsCall(const Json& params);
    // One router per tool family.
    ToolOutcome callMeetingTool(const Entry& entry, const ToolArguments& arguments);
    ToolOutcome callClipTool(const Entry& entry, const ToolArguments& arguments);
    ToolOutcome callExtraTool(const Entry& entry, const ToolArguments& arguments);
    // varn_get_meeting and varn_quote after their argument checks.
    ToolOutcome getMeetingTool(const Entry& entry, const ToolArguments& arguments);
    ToolOutcome quoteTool(const Entry& entry, const ToolArguments& arguments);
    // The meeting tools read digests and single meetings (Config::meetingDigests, ::meeting).
    bool readsDigests() const;
    // filteredMeetings() over the digests.
    std::vector<std::shared_ptr<const MeetingDigest>> filteredDigests(
        const ToolArguments& arguments) const;
    AgentShareStore& shares() const;
    std::vector<ClipPackage> clips() const;
    // The first clip of the library with this id; no value for one that no clip has.
    std::optional<ClipPackage> clip(std::string_view id) const;

    void record(std::string_view tool, MCPRefusal category,
                const std::optional<std::string>& param = std::nullopt,
                const std::vector<std::string>& argKeys = {}) const;
    std::optional<std::string> handleCall(const Json& message);

    Config config_;
    const Clock& clock_;
};

}  // namespace varn
