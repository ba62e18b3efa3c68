// The meeting and glossary tools: varn_list_meetings, varn_get_meeting, varn_search_meetings,
// varn_quote and varn_get_glossary over the meetings the user shared with agents. Every call
// reads the meetings (list and search their digests, get and quote their one meeting), the
// shares and the glossary afresh through the configuration; the only
// write a call can cause is the revision update of the shares file (get and quote for their
// meeting, search once for all meetings with hits).
//
// The family owns its slice of the server's configuration, fixed for its life. Calls come from
// the server task one after another; the family keeps no state between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "varn/agent/ToolArguments.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/agent/ToolOutcome.h"
#include "varn/core/LocalGlossaryData.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingAgentJSON.h"
#include "varn/meetings/MeetingDigest.h"
#include "varn/meetings/MeetingSource.h"
#include "varn/notes/NoteEnricher.h"
#include "varn/platform/Json.h"

namespace varn {

class MeetingTools {
public:
    // "limit" of the list and the search: 20 when absent, then 1 to 200.
    static constexpr std::int64_t kDefaultMeetingLimit = 20;
    static constexpr std::int64_t kMaxMeetingLimit = 200;
    // The transcript stretch around a note's typing time that the note synthesis reads.
    static constexpr double kNoteWindowBefore = 120;
    static constexpr double kNoteWindowAfter = 20;

    // The data sources. A callback left empty makes the tools that need it fail with
    // "Internal error".
    struct Config {
        // The meetings an agent may be asked about (only those with a share entry) and the
        // shares they are read under.
        std::shared_ptr<const MeetingSource> meetings;
        std::function<LocalGlossaryData()> glossary;
        // Writes the hybrid notes of varn_get_meeting, on this machine only (no cloud permit).
        std::shared_ptr<const NoteEnricher> enricher;
    };

    MeetingTools(Config config, ProtectedContent includeProtected);

    // Runs one of the family's tools over validated arguments. Throws MCPValidation::Failure
    // without an argument the tool needs, and any other error of a data source (which the
    // server answers with "Internal error").
    ToolOutcome call(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;

private:
    using Transcript = MeetingAgentJSON::Transcript;

    // varn_get_meeting and varn_quote after their argument checks.
    ToolOutcome getMeetingTool(const ToolCatalogue::Entry& entry,
                               const ToolArguments& arguments) const;
    ToolOutcome quoteTool(const ToolCatalogue::Entry& entry, const ToolArguments& arguments) const;
    // The payload of varn_list_meetings.
    Json listMeetings(const ToolArguments& arguments) const;
    // The payload of varn_get_meeting for a granted meeting at its share revision, with the
    // hybrid notes when their synthesis succeeds.
    Json getMeeting(const Meeting& meeting, std::int64_t revision, Transcript transcript) const;
    // The payload of varn_search_meetings; throws MCPValidation::Failure without a query.
    // May raise (and save) the revisions of the meetings with hits.
    Json searchMeetings(const ToolArguments& arguments) const;
    // The digests of the shared meetings whose profile an agent may see, after the "profile",
    // "since" and "until" arguments, latest start first (equal starts keep their order).
    std::vector<std::shared_ptr<const MeetingDigest>> filteredDigests(
        const ToolArguments& arguments) const;

    Config config_;
    ProtectedContent includeProtected_;
};

}  // namespace varn
