// The one table of the agent tools. Each entry holds what agents see of a tool (its definition
// in `tools/list`: name, German title and description, input schema, annotations) and what the
// server needs to serve it: the family whose router runs it, the alternative argument keys
// agents use, the example call of its hints, the playback addresses it takes and which date
// bounds it reads. The instructions text of the `initialize` reply lives here too.
//
// Adding a tool is one entry here plus its handler in the family's router. The table never
// changes while the process runs: it is built once on first use (the `tools/list` result is
// serialised once as well), and every function here is safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/agent/DateBound.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Json.h"

namespace varn {

class ToolCatalogue {
public:
    // The router that serves a tool: the meeting and glossary tools, the clip tools, and the
    // rest (varn_get_clip, the snippets and the dictation history).
    enum class Family { meetings, clips, extra };

    // Every tool, in catalogue order; the handlers switch on it.
    enum class Tool {
        listMeetings,
        getMeeting,
        searchMeetings,
        quote,
        getGlossary,
        listClips,
        searchClips,
        getClipFrame,
        getClip,
        listSnippets,
        searchDictations,
    };

    // One canonical argument and the other keys agents use for it, in the order they are tried.
    struct AliasRow {
        std::string_view canonical;
        std::vector<std::string_view> alternatives;
    };

    // The varn:// addresses a tool takes in place of (or beside) its id arguments.
    struct PlaybackRule {
        // The address's host: "meeting" or "clip" (whose one path piece is a UUID).
        enum class Kind { meeting, clip };

        Kind kind = Kind::meeting;
        // The id arguments an address fills, in order of its path pieces; a value of one of
        // these that begins with "varn://" is read as an address too.
        std::vector<std::string_view> idArguments{};
        std::size_t minPieces = 1;
        std::size_t maxPieces = 1;
        // The query item whose value fills `timestamp_s` when the call gives none.
        std::optional<std::string_view> timeItem{};
    };

    // Whether a refusal may show an example call of its own in place of the tool's.
    enum class ExampleOverride { refused, accepted };

    struct Entry {
        Tool tool = Tool::listMeetings;
        std::string_view name{};
        Family family = Family::meetings;
        // As `tools/list` lists it (five keys).
        Json definition{};
        std::vector<AliasRow> aliases{};
        // The example arguments of the tool's hints, as JSON text.
        std::string_view example{};
        ExampleOverride exampleOverride = ExampleOverride::refused;
        // Which forms its `since` and `until` take.
        DateBound::Forms bounds = DateBound::Forms::absolute;
        std::optional<PlaybackRule> playback{};

        const Json& inputSchema() const { return definition.at("inputSchema"); }
        const Json& properties() const { return inputSchema().at("properties"); }
    };

    // Every tool in the order of `tools/list`.
    static const std::vector<Entry>& entries();
    // The entry of a tool name, or nullptr when no tool has that name.
    static const Entry* find(std::string_view name);
    static const Entry& entry(Tool tool);
    // Every tool name, sorted by plain byte order.
    static const std::vector<std::string>& sortedNames();
    // The names of one family's tools, in catalogue order.
    static const std::vector<std::string_view>& names(Family family);

    // The eleven definitions in the order of `tools/list`.
    static const Json& tools();
    // The definitions of one family's tools, in catalogue order.
    static const Json& definitions(Family family);
    // The `tools/list` result {"tools": [...]} as the reply writes it (sorted keys, plain
    // slashes, compact), serialised once.
    static const std::string& toolsListResult();
    // The `profile`, `since` and `until` properties of the list and search tools of one family
    // (meetings or clips): the same schema, the descriptions naming what they filter.
    static const Json& filterProperties(Family family);
    // The annotation object that every tool carries.
    static const Json& readOnlyAnnotations();

    // The instructions text of the `initialize` reply; the server's --include-protected switch
    // swaps the two sentences about local-only content.
    static std::string instructions(ProtectedContent protectedContent);
};

}  // namespace varn
