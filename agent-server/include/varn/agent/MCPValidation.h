// Argument validation of agent tool calls, driven by the tool catalogue (MCPServer::tools()).
//
// Every tools/call passes its tool name and `arguments` object through validate() before a
// tool runs. The validation keeps the arguments that the tool's input schema lists, fills them
// from the spellings agents commonly use, turns varn:// playback addresses into the ids they
// name, checks the required arguments and then checks and normalises each argument by name.
// A rejected call throws a Failure whose German message ends in a hint listing the tool's
// parameters and an example call.
//
// Stored kinds in the returned object, which the tool handlers rely on:
//   id, meeting_id, segment_id, clip_id, query   string, as the agent sent it (not trimmed);
//                                                a clip id from an address is the upper-case UUID
//   include_transcript                           boolean
//   limit, max_width                             integer (no range check)
//   timestamp_s                                  double, finite and not negative
//   since, until                                 double: the bound's instant as a Timestamp
//   _until_exclusive                             true, present only for a bare-date `until`
//   profile, format, style                       string: the enum value as the catalogue writes it
//   fields                                       array of normalised field names
// Schema defaults are not filled in.
//
// Stateless: the constant tables are built once on first use; every function is pure and safe
// to call from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "varn/platform/Error.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn::MCPValidation {

// The tool name a Failure carries when the request named no catalogue tool.
inline constexpr std::string_view kUnknownTool = "unknown";

// A rejected call: the category is a plain text ("unknown_tool", "missing_param",
// "invalid_type", "invalid_enum", "invalid_date", "invalid_playback", or one a caller
// chooses); what() is the German message for the agent.
class Failure : public Error {
public:
    // `tool` as the request carries it: it is normalised to one of the tool names or
    // "unknown", and the message is built from it, the category and the parameter.
    Failure(std::string_view tool, std::string_view category,
            std::optional<std::string_view> param = std::nullopt);

    const std::string& tool() const { return tool_; }
    const std::string& category() const { return category_; }
    const std::optional<std::string>& param() const { return param_; }
    std::string message() const { return what(); }

private:
    std::string tool_;
    std::string category_;
    std::optional<std::string> param_;
};

// A `since` or `until` bound. `exclusive` is true only for an upper bound given as a bare
// date, stored as the start of the following day (UTC), which itself is not included.
struct DateBound {
    Timestamp date = 0;
    bool exclusive = false;
    bool operator==(const DateBound&) const = default;
};

// Validates and normalises the arguments of one call (see the kinds above); throws Failure.
// `arguments` is the request's object (an empty object when the request had none); it is never
// changed. Relative date bounds ("7d") of the dictation search are taken from `clock`.
Json validate(std::string_view tool, const Json& arguments, const Clock& clock = Clock::system());

// "Gültige Parameter: … Beispiel: …" for a catalogue tool, or the list of tools for any other
// name. `example` replaces the frame tool's example call.
std::string hint(std::string_view tool, std::optional<std::string_view> example = std::nullopt);
// The example arguments of a tool as JSON text; `overrideText` counts for varn_get_clip_frame only.
std::string example(std::string_view tool,
                    std::optional<std::string_view> overrideText = std::nullopt);
// How one parameter is shown in a hint: "max_width (160 bis 1920)", "format (jpeg, png)", …
std::string parameterText(std::string_view name, const Json& properties, std::string_view tool);

// A bare date (YYYY-MM-DD, UTC) or an internet date-time. A bare upper bound is the start of the
// next day and exclusive; every other bound is inclusive. No value for anything else.
std::optional<DateBound> parseDateBound(std::string_view text, bool until);
// A whole number from a JSON number (20 and 20.0 alike) or from decimal text ("+20", " 20 ").
std::optional<std::int64_t> integerValue(const Json& value);
// Seconds from a JSON number or from text: "12.5", "12,5", "2:30", "1:02:03.5". Only finite values.
std::optional<double> secondsValue(const Json& value);
// The comparison form of an enum text for the argument `key` (lower-cased, with the spellings
// "warm_stone" and German umlauts folded where that argument allows them).
std::string enumMatchKey(std::string_view text, std::string_view key);

// Every tool name of the catalogue, sorted.
const std::vector<std::string>& toolNames();
// Every key a call may sensibly carry: the schemas' properties, the alias keys and the fixed
// extra keys. The validation log writes only these.
const std::set<std::string, std::less<>>& knownArgumentKeys();

// The tool's input schema, or nullptr when the catalogue has no tool of that name.
const Json* inputSchema(std::string_view tool);
// The tool's `properties` object (an empty object for an unknown tool).
const Json& properties(std::string_view tool);

// One canonical argument and the other keys agents use for it, in the order they are tried.
struct AliasRow {
    std::string_view canonical;
    std::vector<std::string_view> alternatives;
};
// The alias rows of a tool (none for the glossary, the snippets and unknown names).
const std::vector<AliasRow>& aliases(std::string_view tool);
// Field names agents write for the search fields ("notizen" -> "note", …).
const std::map<std::string_view, std::string_view, std::less<>>& fieldAliases();
// Keys outside the schemas that calls commonly carry ("playback", "revision", …).
const std::vector<std::string_view>& extraArgumentKeys();

}  // namespace varn::MCPValidation
