// Argument validation of agent tool calls, driven by the tool catalogue (ToolCatalogue).
//
// Every tools/call passes its tool name and `arguments` object through validate() before a
// tool runs. The validation keeps the arguments that the tool's input schema lists, fills them
// from the spellings agents commonly use, turns varn:// playback addresses into the ids they
// name, checks the required arguments and then checks and normalises each argument by name
// into the typed ToolArguments. A rejected call throws a Failure whose German message ends in a
// hint listing the tool's parameters and an example call.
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

#include "varn/agent/DateBound.h"
#include "varn/agent/MCPRefusal.h"
#include "varn/agent/ToolArguments.h"
#include "varn/agent/ToolCatalogue.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn::MCPValidation {

// The tool name a Failure carries when the request named no catalogue tool.
inline constexpr std::string_view kUnknownTool = "unknown";

// A rejected call; what() is the German message for the agent.
class Failure : public Error {
public:
    // `tool` as the request carries it: it is normalised to one of the tool names or
    // "unknown", and the message is built from it, the category and the parameter.
    Failure(std::string_view tool, MCPRefusal category,
            std::optional<std::string_view> param = std::nullopt);

    const std::string& tool() const { return tool_; }
    MCPRefusal category() const { return category_; }
    const std::optional<std::string>& param() const { return param_; }
    std::string message() const { return what(); }

private:
    std::string tool_;
    MCPRefusal category_;
    std::optional<std::string> param_;
};

using DateBound = varn::DateBound;

// Validates and normalises the arguments of one call; throws Failure. `arguments` is the
// request's object (an empty object when the request had none); it is never changed. Relative
// date bounds ("7d") of the tools that take them are counted back from the Env's wall clock.
ToolArguments validate(std::string_view tool, const Json& arguments,
                       const Env& env = Env::system());

// "Gültige Parameter: … Beispiel: …" for a catalogue tool, or the list of tools for any other
// name. `example` replaces the example call of a tool whose entry accepts that.
std::string hint(std::string_view tool, std::optional<std::string_view> example = std::nullopt);
// The example arguments of a tool as JSON text ("{}" for any other name).
std::string example(std::string_view tool,
                    std::optional<std::string_view> overrideText = std::nullopt);
// How one parameter is shown in a hint: "max_width (160 bis 1920)", "format (jpeg, png)", …
std::string parameterText(std::string_view name, const Json& properties, std::string_view tool);

// DateBound::parse under the name the validation has always offered.
std::optional<DateBound> parseDateBound(std::string_view text, DateBound::Side side);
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

using AliasRow = ToolCatalogue::AliasRow;
// The alias rows of a tool (none for the glossary, the snippets and unknown names).
const std::vector<AliasRow>& aliases(std::string_view tool);
// Field names agents write for the search fields ("notizen" -> "note", …).
const std::map<std::string_view, std::string_view, std::less<>>& fieldAliases();
// Keys outside the schemas that calls commonly carry ("playback", "revision", …).
const std::vector<std::string_view>& extraArgumentKeys();

}  // namespace varn::MCPValidation
