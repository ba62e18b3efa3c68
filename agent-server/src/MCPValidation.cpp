#include "varn/agent/MCPValidation.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "varn/agent/AgentDictations.h"
#include "varn/agent/MCPServer.h"
#include "varn/platform/Text.h"
#include "varn/platform/Url.h"
#include "varn/platform/Uuid.h"

namespace varn::MCPValidation {

namespace {

constexpr std::string_view kDictationsTool = "varn_search_dictations";
constexpr std::string_view kClipFrameTool = "varn_get_clip_frame";
constexpr std::string_view kUntilExclusiveKey = "_until_exclusive";
constexpr std::string_view kPlaybackKey = "playback";
constexpr std::string_view kPlaybackScheme = "varn";
constexpr std::string_view kPlaybackPrefix = "varn://";
constexpr double kSecondsPerDay = 86400;
// Past this many parts ("h:m:s") a time text is no time.
constexpr std::size_t kMaxTimeParts = 3;
// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// --- Categories and their messages ---

constexpr std::string_view kUnknownToolCategory = "unknown_tool";
constexpr std::string_view kMissingParam = "missing_param";
constexpr std::string_view kInvalidType = "invalid_type";
constexpr std::string_view kInvalidEnum = "invalid_enum";
constexpr std::string_view kInvalidDate = "invalid_date";
constexpr std::string_view kInvalidPlayback = "invalid_playback";

constexpr std::string_view kArgumentsNotObject =
    R"(arguments muss ein JSON-Objekt sein. Gültige Parameter für tools/call: name, arguments. )"
    R"(Beispiel: {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")";

bool isToolName(std::string_view tool) {
    return inputSchema(tool) != nullptr;
}

std::string normalisedTool(std::string_view tool) {
    return isToolName(tool) ? std::string(tool) : std::string(kUnknownTool);
}

std::string failureMessage(std::string_view tool, std::string_view category,
                           const std::optional<std::string_view>& param) {
    if (category == kInvalidType && param == "arguments") {
        std::string name = normalisedTool(tool);
        if (name == kUnknownTool) name = "varn_list_meetings";
        return std::string(kArgumentsNotObject) + name + R"(","arguments":)" + example(name) + "}}";
    }
    const std::string p(param.value_or("Parameter"));
    std::string text;
    if (category == kUnknownToolCategory) {
        text = "Unbekanntes Tool.";
    } else if (category == kMissingParam) {
        text = p + " fehlt.";
    } else if (category == kInvalidEnum) {
        text = p + " hat keinen gültigen Wert.";
    } else if (category == kInvalidDate) {
        text = std::string(param.value_or("Datum")) + " ist kein gültiges ISO-8601-Datum.";
    } else if (category == kInvalidPlayback) {
        text = "playback enthält keine passende Varn-Adresse oder widerspricht den IDs.";
    } else {
        text = p + " hat einen ungültigen Typ oder Wert.";
    }
    return text + " " + hint(tool);
}

// --- Catalogue lookups ---

const Json& emptyObject() {
    static const Json empty = Json::object();
    return empty;
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The enum list of a property, or of its items; nullptr when it has none.
const Json* enumList(const Json& property) {
    if (const Json* values = member(property, "enum"); values && values->is_array()) return values;
    if (const Json* items = member(property, "items")) {
        if (const Json* values = member(*items, "enum"); values && values->is_array())
            return values;
    }
    return nullptr;
}

std::string joined(const Json& values) {
    std::string out;
    for (const Json& value : values) {
        if (!out.empty()) out += ", ";
        out += value.is_string() ? value.get<std::string>() : value.dump();
    }
    return out;
}

// --- Value readers ---

std::string_view trimmed(std::string_view text) {
    return text::trimWhitespace(text);
}

// Optional sign, then decimal digits only.
bool isDecimalInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::int64_t> integerText(std::string_view text) {
    if (!isDecimalInteger(text)) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A plain decimal number: optional sign, digits with an optional fraction, optional exponent.
std::optional<double> doubleText(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t numberStart = i;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponentStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        if (i == exponentStart) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    const bool negative = numberStart > 0 && text[0] == '-';
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + numberStart, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> secondsText(std::string_view input) {
    std::string text(trimmed(input));
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    const std::vector<std::string> parts = text::split(text, ':');
    if (parts.size() == 1) return doubleText(parts[0]);
    if (parts.size() > kMaxTimeParts) return std::nullopt;
    const auto last = doubleText(parts.back());
    if (!last || *last < 0 || *last >= 60) return std::nullopt;
    double earlier = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto value = integerText(parts[i]);
        if (!value || *value < 0 || (i > 0 && *value > 59)) return std::nullopt;
        earlier = earlier * 60 + static_cast<double>(*value);
    }
    return *last + 60 * earlier;
}

std::optional<bool> booleanValue(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = text::lowercased(trimmed(value.get_ref<const std::string&>()));
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// "DDDD-DD-DD"
bool hasDateShape(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7 ? text[i] != '-' : !isAsciiDigit(text[i])) return false;
    }
    return true;
}

// "DDDD-DD-DD[T ]DD:DD:DD(.D+)?(Z|[+-]DD:?DD)"; the date part is checked by the caller.
bool hasDateTimeShape(std::string_view text) {
    if (text.size() < 20 || (text[10] != 'T' && text[10] != ' ')) return false;
    for (std::size_t i = 11; i < 19; ++i) {
        if (i == 13 || i == 16 ? text[i] != ':' : !isAsciiDigit(text[i])) return false;
    }
    std::size_t i = 19;
    if (text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && isAsciiDigit(text[i]))
            ++i;
        if (i == start) return false;
    }
    if (i < text.size() && text[i] == 'Z') return i + 1 == text.size();
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    std::string zone(text.substr(i + 1));
    if (zone.size() == 5 && zone[2] == ':') zone.erase(2, 1);
    return zone.size() == 4 && isAsciiDigit(zone[0]) && isAsciiDigit(zone[1]) &&
           isAsciiDigit(zone[2]) && isAsciiDigit(zone[3]);
}

// --- Playback addresses ---

struct PlaybackRule {
    std::string_view tool;
    std::vector<std::string_view> idArguments;
    std::string_view host;
    std::size_t minSegments;
    std::size_t maxSegments;
};

const PlaybackRule* playbackRule(std::string_view tool) {
    static const std::vector<PlaybackRule> rules = {
        {"varn_get_meeting", {"id"}, "meeting", 1, 2},
        {"varn_quote", {"meeting_id", "segment_id"}, "meeting", 2, 2},
        {"varn_get_clip_frame", {"clip_id"}, "clip", 1, 1},
        {"varn_get_clip", {"clip_id"}, "clip", 1, 1},
    };
    for (const PlaybackRule& rule : rules) {
        if (rule.tool == tool) return &rule;
    }
    return nullptr;
}

// The decoded path segments of an address, when their count lies within the bounds.
std::optional<std::vector<std::string>> addressSegments(const Url& url, std::size_t min,
                                                        std::size_t max) {
    if (url.fragment || url.path.empty() || url.path.front() != '/') return std::nullopt;
    const std::vector<std::string> pieces = text::split(std::string_view(url.path).substr(1), '/');
    if (pieces.size() < min || pieces.size() > max) return std::nullopt;
    std::vector<std::string> segments;
    segments.reserve(pieces.size());
    for (const std::string& piece : pieces) {
        if (piece.empty()) return std::nullopt;
        auto decoded = percentDecode(piece);
        if (!decoded || decoded->empty() || decoded->find('/') != std::string::npos) {
            return std::nullopt;
        }
        segments.push_back(std::move(*decoded));
    }
    return segments;
}

// The decoded value of the first query item with the given name that has a value.
std::optional<std::string> queryValue(const Url& url, std::string_view name) {
    if (!url.query) return std::nullopt;
    for (const std::string& item : text::split(*url.query, '&')) {
        const std::size_t equals = item.find('=');
        if (percentDecode(std::string_view(item).substr(0, equals)) != name) continue;
        if (equals == std::string::npos) return std::nullopt;
        return percentDecode(std::string_view(item).substr(equals + 1));
    }
    return std::nullopt;
}

// A value from an address may fill an id argument or repeat it, never contradict it.
void mergeAddressValue(const std::string& value, const std::string& key, Json& working,
                       std::string_view tool) {
    const auto it = working.find(key);
    if (it == working.end()) {
        working[key] = value;
        return;
    }
    if (it->is_string()) {
        const std::string& held = it->get_ref<const std::string&>();
        if (held == value) return;
        if (key == "clip_id" && uuid::isValid(held) &&
            uuid::normalised(held) == uuid::normalised(value)) {
            return;
        }
    }
    throw Failure(tool, kInvalidPlayback, kPlaybackKey);
}

void applyPlayback(std::string_view tool, const Json& arguments, Json& working) {
    const PlaybackRule* rule = playbackRule(tool);
    if (!rule) return;
    // The message is built only when an address is refused.
    const auto rejected = [tool] { return Failure(tool, kInvalidPlayback, kPlaybackKey); };

    std::vector<std::string> addresses;
    for (std::string_view argument : rule->idArguments) {
        const auto it = working.find(argument);
        if (it == working.end() || !it->is_string()) continue;
        const std::string& value = it->get_ref<const std::string&>();
        if (!text::startsWith(value, kPlaybackPrefix)) continue;
        addresses.push_back(value);
        working.erase(it);
    }
    if (const Json* playback = member(arguments, kPlaybackKey)) {
        if (!playback->is_string()) throw Failure(tool, kInvalidType, kPlaybackKey);
        addresses.push_back(playback->get<std::string>());
    }

    const bool clipTool = rule->host == "clip";
    for (const std::string& address : addresses) {
        const auto url = Url::parse(address);
        if (!url || url->scheme != kPlaybackScheme || url->host != rule->host) throw rejected();
        const auto segments = addressSegments(*url, rule->minSegments, rule->maxSegments);
        if (!segments) throw rejected();
        if (clipTool) {
            const auto clipID = uuid::normalised(segments->front());
            if (!clipID) throw rejected();
            mergeAddressValue(*clipID, "clip_id", working, tool);
            if (tool == kClipFrameTool && !working.contains("timestamp_s")) {
                if (auto t = queryValue(*url, "t")) working["timestamp_s"] = std::move(*t);
            }
        } else {
            mergeAddressValue((*segments)[0], std::string(rule->idArguments[0]), working, tool);
            if (rule->idArguments.size() > 1) {
                mergeAddressValue((*segments)[1], std::string(rule->idArguments[1]), working, tool);
            }
        }
    }
}

// --- Per-argument checks ---

bool isOneOf(std::string_view key, std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (key == name) return true;
    }
    return false;
}

std::optional<std::string> matchEnum(std::string_view input, std::string_view key,
                                     const Json* values) {
    if (!values) return std::nullopt;
    std::string text(trimmed(input));
    if (key == "format" && text::lowercased(text) == "jpg") text = "jpeg";
    const std::string wanted = enumMatchKey(text, key);
    for (const Json& value : *values) {
        if (!value.is_string()) continue;
        const std::string& listed = value.get_ref<const std::string&>();
        if (enumMatchKey(listed, key) == wanted) return listed;
    }
    return std::nullopt;
}

Json normalisedFields(std::string_view tool, const Json& value, const Json& property) {
    std::vector<std::string> elements;
    if (value.is_string()) {
        elements = text::split(value.get_ref<const std::string&>(), ',');
    } else if (value.is_array()) {
        for (const Json& element : value) {
            if (!element.is_string()) throw Failure(tool, kInvalidType, "fields");
            elements.push_back(element.get<std::string>());
        }
    } else {
        throw Failure(tool, kInvalidType, "fields");
    }
    const Json* allowed = enumList(property);
    Json out = Json::array();
    for (const std::string& element : elements) {
        std::string name = text::lowercased(trimmed(element));
        const auto& aliasTable = fieldAliases();
        if (const auto alias = aliasTable.find(name); alias != aliasTable.end()) {
            name = std::string(alias->second);
        }
        bool listed = false;
        if (allowed) {
            for (const Json& candidate : *allowed)
                listed = listed || candidate == name;
        }
        if (!listed) throw Failure(tool, kInvalidEnum, "fields");
        out.push_back(std::move(name));
    }
    return out;
}

void checkArgument(std::string_view tool, const std::string& key, const Json& properties,
                   Json& working, const Clock& clock) {
    Json& value = working[key];
    const auto typeFailure = [&] { return Failure(tool, kInvalidType, key); };

    if (isOneOf(key, {"id", "meeting_id", "segment_id", "clip_id", "query"})) {
        if (!value.is_string()) throw typeFailure();
        if (trimmed(value.get_ref<const std::string&>()).empty()) {
            throw Failure(tool, kMissingParam, key);
        }
    } else if (key == "include_transcript") {
        const auto flag = booleanValue(value);
        if (!flag) throw typeFailure();
        value = *flag;
    } else if (key == "limit" || key == "max_width") {
        const auto number = integerValue(value);
        if (!number) throw typeFailure();
        value = *number;
    } else if (key == "timestamp_s") {
        const auto seconds = secondsValue(value);
        if (!seconds || *seconds < 0) throw typeFailure();
        value = *seconds;
    } else if (key == "since" || key == "until") {
        if (!value.is_string()) throw typeFailure();
        const std::string& text = value.get_ref<const std::string&>();
        const bool until = key == "until";
        const auto bound = tool == kDictationsTool
                               ? AgentDictations::parseBound(text, until, clock.now())
                               : parseDateBound(text, until);
        if (!bound) throw Failure(tool, kInvalidDate, key);
        value = bound->date;
        if (until && bound->exclusive) working[std::string(kUntilExclusiveKey)] = true;
    } else if (isOneOf(key, {"profile", "format", "style"})) {
        if (!value.is_string()) throw typeFailure();
        const Json* property = member(properties, key);
        auto match = matchEnum(value.get_ref<const std::string&>(), key,
                               property ? member(*property, "enum") : nullptr);
        if (!match) throw Failure(tool, kInvalidEnum, key);
        value = std::move(*match);
    } else if (key == "fields") {
        const Json* property = member(properties, key);
        value = normalisedFields(tool, value, property ? *property : emptyObject());
    }
}

}  // namespace

// --- Failure ---

Failure::Failure(std::string_view tool, std::string_view category,
                 std::optional<std::string_view> param)
    : Error(failureMessage(tool, category, param)),
      tool_(normalisedTool(tool)),
      category_(category),
      param_(param ? std::optional<std::string>(std::string(*param)) : std::nullopt) {}

// --- Catalogue lookups ---

const Json* inputSchema(std::string_view tool) {
    for (const Json& definition : MCPServer::tools()) {
        const Json* name = member(definition, "name");
        if (name && name->is_string() && name->get_ref<const std::string&>() == tool) {
            return member(definition, "inputSchema");
        }
    }
    return nullptr;
}

const Json& properties(std::string_view tool) {
    const Json* schema = inputSchema(tool);
    const Json* found = schema ? member(*schema, "properties") : nullptr;
    return found && found->is_object() ? *found : emptyObject();
}

const std::vector<std::string>& toolNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const Json& definition : MCPServer::tools())
            out.push_back(definition["name"]);
        std::sort(out.begin(), out.end());
        return out;
    }();
    return names;
}

const std::vector<AliasRow>& aliases(std::string_view tool) {
    static const std::map<std::string_view, std::vector<AliasRow>, std::less<>> table = [] {
        const AliasRow since{"since", {"from", "after", "start_date"}};
        const AliasRow until{"until", {"to", "before", "end_date"}};
        const AliasRow limit{"limit", {"max_results", "count", "top_k"}};
        const AliasRow query{"query", {"q", "search", "term"}};
        const AliasRow fields{"fields", {"field"}};
        const AliasRow clipID{"clip_id", {"clipId", "id"}};
        std::map<std::string_view, std::vector<AliasRow>, std::less<>> rows;
        rows["varn_get_meeting"] = {{"id", {"meeting_id", "meetingId", "meetingID"}},
                                    {"include_transcript", {"includeTranscript", "transcript"}}};
        rows["varn_quote"] = {{"meeting_id", {"meetingId", "id"}},
                              {"segment_id", {"segmentId", "ref_id", "refId", "segment"}}};
        rows["varn_list_meetings"] = {since, until, limit};
        rows["varn_list_clips"] = {since, until, limit};
        rows["varn_search_meetings"] = {since, until, limit, query, fields};
        rows["varn_search_clips"] = {since, until, limit, query, fields};
        rows["varn_search_dictations"] = {since, until, limit, query};
        rows["varn_get_clip_frame"] = {
            clipID,
            {"timestamp_s", {"timestamp", "t", "time_s", "seconds", "second"}},
            {"max_width", {"maxWidth", "width"}}};
        rows["varn_get_clip"] = {clipID};
        return rows;
    }();
    static const std::vector<AliasRow> none;
    const auto it = table.find(tool);
    return it == table.end() ? none : it->second;
}

const std::map<std::string_view, std::string_view, std::less<>>& fieldAliases() {
    static const std::map<std::string_view, std::string_view, std::less<>> table = {
        {"notes", "note"},           {"notiz", "note"},        {"notizen", "note"},
        {"highlights", "highlight"}, {"titel", "title"},       {"transkript", "transcript"},
        {"markers", "marker"},       {"markierung", "marker"}, {"markierungen", "marker"},
    };
    return table;
}

const std::vector<std::string_view>& extraArgumentKeys() {
    static const std::vector<std::string_view> keys = {
        "playback", "include_protected", "protected", "revision", "name", "arguments"};
    return keys;
}

const std::set<std::string, std::less<>>& knownArgumentKeys() {
    static const std::set<std::string, std::less<>> keys = [] {
        std::set<std::string, std::less<>> out;
        for (const std::string& tool : toolNames()) {
            for (const auto& [name, property] : properties(tool).items())
                out.insert(name);
            for (const AliasRow& row : aliases(tool)) {
                out.emplace(row.canonical);
                for (std::string_view alternative : row.alternatives)
                    out.emplace(alternative);
            }
        }
        for (std::string_view key : extraArgumentKeys())
            out.emplace(key);
        return out;
    }();
    return keys;
}

// --- Hints ---

std::string example(std::string_view tool, std::optional<std::string_view> overrideText) {
    if (tool == "varn_get_meeting") return R"({"id":"<meeting_id>"})";
    if (tool == "varn_quote") return R"({"meeting_id":"<id>","segment_id":"s02"})";
    if (tool == "varn_search_meetings" || tool == "varn_search_clips") {
        return R"({"query":"Begriff"})";
    }
    if (tool == kClipFrameTool) {
        return overrideText ? std::string(*overrideText)
                            : std::string(R"({"clip_id":"<uuid>","timestamp_s":1.5})");
    }
    if (tool == "varn_get_clip") return R"({"clip_id":"<uuid>"})";
    if (tool == kDictationsTool) return R"({"query":"Begriff","since":"7d","limit":10})";
    return "{}";
}

std::string parameterText(std::string_view name, const Json& properties, std::string_view tool) {
    const Json* property = member(properties, name);
    const std::string text(name);
    if (property) {
        if (const Json* values = enumList(*property)) return text + " (" + joined(*values) + ")";
    }
    if (name == "since" || name == "until") {
        return text + " (ISO 8601: YYYY-MM-DD oder YYYY-MM-DDTHH:MM:SSZ" +
               (tool == kDictationsTool ? ", oder relativ wie 24h, 7d" : "") + ")";
    }
    if (name == "include_transcript") return text + " (true, false)";
    if (name == "timestamp_s") return text + " (Sekunden ab Ausschnitt-Beginn, ≥ 0)";
    if (property) {
        const Json* minimum = member(*property, "minimum");
        const Json* maximum = member(*property, "maximum");
        if (minimum && maximum && minimum->is_number_integer() && maximum->is_number_integer()) {
            return text + " (" + minimum->dump() + " bis " + maximum->dump() + ")";
        }
    }
    return text;
}

std::string hint(std::string_view tool, std::optional<std::string_view> exampleText) {
    if (!isToolName(tool)) {
        std::string text = "Gültige Parameter für tools/call: name, arguments. Gültige Tools: ";
        const auto& names = toolNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) text += ", ";
            text += names[i];
        }
        return text + R"(. Beispiel: {"name":"varn_list_meetings","arguments":{}})";
    }
    const Json& props = properties(tool);
    std::string parameters;
    // The properties object keeps its keys sorted.
    for (const auto& [name, property] : props.items()) {
        if (!parameters.empty()) parameters += ", ";
        parameters += parameterText(name, props, tool);
    }
    if (parameters.empty()) parameters = "keine";
    return "Gültige Parameter: " + parameters + ". Beispiel: " + example(tool, exampleText);
}

// --- Value readers ---

std::optional<std::int64_t> integerValue(const Json& value) {
    if (value.is_string()) {
        const std::string_view text = trimmed(value.get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        return integerText(text);
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -kInt64Limit ||
            number >= kInt64Limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<double> secondsValue(const Json& value) {
    if (value.is_string()) return secondsText(value.get_ref<const std::string&>());
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::string enumMatchKey(std::string_view input, std::string_view key) {
    std::string text = text::lowercased(input);
    if (key == "style") replaceAll(text, "warm_stone", "warmstone");
    if (key == "profile") {
        replaceAll(text, "ä", "ae");
        replaceAll(text, "ö", "oe");
        replaceAll(text, "ü", "ue");
        replaceAll(text, "ß", "ss");
    }
    return text;
}

std::optional<DateBound> parseDateBound(std::string_view input, bool until) {
    const std::string_view text = trimmed(input);
    if (text.size() < 10) return std::nullopt;
    const std::string_view date = text.substr(0, 10);
    if (!hasDateShape(date)) return std::nullopt;
    // Rejects days the calendar does not have, such as 2026-02-30.
    const auto dayStart = iso8601::parse(std::string(date) + "T00:00:00Z");
    if (!dayStart) return std::nullopt;
    if (text.size() == 10) {
        if (until) return DateBound{*dayStart + kSecondsPerDay, true};
        return DateBound{*dayStart, false};
    }
    if (!hasDateTimeShape(text)) return std::nullopt;
    std::string dateTime(text);
    for (char& c : dateTime) {
        if (c == ' ') c = 'T';
    }
    const auto instant = iso8601::parse(dateTime);
    if (!instant) return std::nullopt;
    return DateBound{*instant, false};
}

// --- Validation ---

Json validate(std::string_view tool, const Json& arguments, const Clock& clock) {
    const Json* schema = inputSchema(tool);
    if (!schema) throw Failure(tool, kUnknownToolCategory);
    if (!arguments.is_object()) throw Failure(tool, kInvalidType, "arguments");
    const Json& props = properties(tool);

    // Keys the schema does not list are dropped, not refused.
    Json working = Json::object();
    for (const auto& [key, value] : arguments.items()) {
        if (props.contains(key)) working[key] = value;
    }
    for (const AliasRow& row : aliases(tool)) {
        if (working.contains(row.canonical)) continue;
        for (std::string_view alternative : row.alternatives) {
            if (const Json* value = member(arguments, alternative)) {
                working[std::string(row.canonical)] = *value;
                break;
            }
        }
    }

    applyPlayback(tool, arguments, working);

    if (const Json* required = member(*schema, "required"); required && required->is_array()) {
        for (const Json& name : *required) {
            if (!working.contains(name.get_ref<const std::string&>())) {
                throw Failure(tool, kMissingParam, name.get_ref<const std::string&>());
            }
        }
    }

    // Sorted key order decides which of several bad arguments is reported.
    std::vector<std::string> keys;
    keys.reserve(working.size());
    for (const auto& [key, value] : working.items())
        keys.push_back(key);
    for (const std::string& key : keys)
        checkArgument(tool, key, props, working, clock);
    return working;
}

}  // namespace varn::MCPValidation
