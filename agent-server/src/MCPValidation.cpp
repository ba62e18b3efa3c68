/*
 * Turns the JSON arguments of a tool call into typed ToolArguments, or throws a Failure whose
 * German message says what was refused and shows an example call. validate drives the work: it
 * keeps the arguments the tool's schema lists, fills gaps from aliases, merges playback addresses
 * into the id arguments, checks the required ones and lets ArgumentReader check and store each
 * value. The order matters, because an alias or an address may supply a required argument. Checks
 * and hints both read the tool's ToolCatalogue entry, so a schema change affects both.
 */
#include "varn/agent/MCPValidation.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "EmptyJsonObject.h"
#include "varn/meetings/PlaybackAddress.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Text.h"
#include "varn/platform/Uuid.h"

namespace varn::MCPValidation {

namespace {

using Entry = ToolCatalogue::Entry;
using PlaybackRule = ToolCatalogue::PlaybackRule;

constexpr std::string_view kPlaybackKey = "playback";
constexpr std::string_view kPlaybackPrefix = "varn://";
constexpr std::string_view kTimestampKey = "timestamp_s";
// Past this many parts ("h:m:s") a time text is no time.
constexpr std::size_t kMaxTimeParts = 3;

// This is the start of one JSON sample and ends inside the open name string. failureMessage
// appends the tool name, the arguments and the two closing braces, so the pieces have to be
// changed together.
constexpr std::string_view kArgumentsNotObject =
    R"(arguments muss ein JSON-Objekt sein. Gültige Parameter für tools/call: name, arguments. )"
    R"(Beispiel: {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")";
// The tool whose example the arguments message shows when the request named none.
std::string_view argumentsExampleTool() {
    return ToolCatalogue::entry(ToolCatalogue::Tool::listMeetings).name;
}

// --- Messages ---

std::string normalisedTool(std::string_view tool) {
    // A name the catalogue does not know is replaced by a fixed one, so a Failure does not carry a
    // tool name made up by the request.
    return ToolCatalogue::find(tool) ? std::string(tool) : std::string(kUnknownTool);
}

std::string failureMessage(std::string_view tool, MCPRefusal category,
                           const std::optional<std::string_view>& param) {
    // An empty param compares unequal to the text, so a refusal without a parameter falls through
    // to the general messages.
    if (category == MCPRefusal::invalidType && param == "arguments") {
        std::string name = normalisedTool(tool);
        if (name == kUnknownTool) name = argumentsExampleTool();
        return std::string(kArgumentsNotObject) + name + R"(","arguments":)" + example(name) + "}}";
    }
    const std::string p(param.value_or("Parameter"));
    std::string text;
    switch (category) {
        case MCPRefusal::unknownTool:
            text = "Unbekanntes Tool.";
            break;
        case MCPRefusal::missingParameter:
            text = p + " fehlt.";
            break;
        case MCPRefusal::invalidEnum:
            text = p + " hat keinen gültigen Wert.";
            break;
        case MCPRefusal::invalidDate:
            text = std::string(param.value_or("Datum")) + " ist kein gültiges ISO-8601-Datum.";
            break;
        case MCPRefusal::invalidPlayback:
            text = "playback enthält keine passende Varn-Adresse oder widerspricht den IDs.";
            break;
        // invalidType lands here too, for every parameter but arguments.
        default:
            text = p + " hat einen ungültigen Typ oder Wert.";
            break;
    }
    return text + " " + hint(tool);
}

// --- Catalogue lookups ---

const Json* member(const Json& object, std::string_view key) {
    // A value that is not an object gives nullptr just as a missing key does, so callers need no
    // type check first. The pointer refers into the object and lasts only while that is not
    // changed.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The enum list of a property, or of its items; nullptr when it has none.
const Json* enumList(const Json& property) {
    // The property's own list wins; the one on its items is the fallback for properties that hold
    // arrays.
    if (const Json* values = member(property, "enum"); values && values->is_array()) return values;
    if (const Json* items = member(property, "items")) {
        if (const Json* values = member(*items, "enum"); values && values->is_array())
            return values;
    }
    return nullptr;
}

// The values of an enumeration as the hint lists them: strings bare, anything else as JSON.
std::string listedValues(const Json& values) {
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
    // A sign with nothing after it leaves an empty text, which the next check refuses.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<std::int64_t> integerText(std::string_view text) {
    if (!isDecimalInteger(text)) return std::nullopt;
    // std::from_chars takes a minus but no plus, so "+5" has to lose its sign here.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The text is known to be digits by now, so what can still fail is the range:
    // 9223372036854775808 is one too many for int64.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A plain decimal number: optional sign, digits with an optional fraction, optional exponent.
std::optional<double> doubleText(std::string_view text) {
    // The form is checked by hand before the conversion, because std::from_chars would also take
    // words such as "inf" and "nan".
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
    // Digits on both sides of the point are counted together, so "5." and ".5" pass while "."
    // alone does not.
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponentStart = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are refused.
        if (i == exponentStart) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;
    // The conversion starts behind the sign, because std::from_chars refuses a plus; a minus is
    // put back at the end. For "-1.5" it reads 1.5 from position 1 and returns -1.5.
    const bool negative = numberStart > 0 && text[0] == '-';
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + numberStart, text.data() + text.size(), value);
    // A well-formed number can still be too large for a double, such as "1e999", and is refused
    // here.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> secondsText(std::string_view input) {
    // Reads plain seconds, "m:s" or "h:m:s", with a comma or a point before the fraction.
    // "1:02:03,5" splits into 1, 02 and 03.5; earlier grows from 1 to 62 minutes, and the result
    // is 3.5 + 60 * 62 = 3723.5.
    std::string text(trimmed(input));
    for (char& c : text) {
        if (c == ',') c = '.';
    }
    const std::vector<std::string> parts = text::split(text, ':');
    // Without a colon no range applies: "90" stays 90, and "-5" is returned as it is for the
    // caller to judge.
    if (parts.size() == 1) return doubleText(parts[0]);
    if (parts.size() > kMaxTimeParts) return std::nullopt;
    const auto last = doubleText(parts.back());
    // Only the last part may have a fraction, and next to minutes it must stay below 60, so "1:60"
    // is refused.
    if (!last || *last < 0 || *last >= 60) return std::nullopt;
    double earlier = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto value = integerText(parts[i]);
        // The leading part may go past 59, later ones may not: "90:00" is 5400 seconds, but
        // "1:75:00" is refused.
        if (!value || *value < 0 || (i > 0 && *value > 59)) return std::nullopt;
        earlier = earlier * 60 + static_cast<double>(*value);
    }
    return *last + 60 * earlier;
}

std::optional<bool> booleanValue(const Json& value) {
    // Besides JSON booleans, the texts "true" and "false" count in any case and with blanks around
    // them. Numbers do not, so 1 is no true.
    if (value.is_boolean()) return value.get<bool>();
    if (!value.is_string()) return std::nullopt;
    const std::string text = text::lowercased(trimmed(value.get_ref<const std::string&>()));
    if (text == "true") return true;
    if (text == "false") return false;
    return std::nullopt;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, as it would then match
    // without end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// --- Playback addresses ---

// A value from an address may fill an id argument or repeat it, never contradict it. Clip ids
// are the same when they read as the same UUID.
void mergeAddressValue(const std::string& value, std::string_view key, PlaybackRule::Kind kind,
                       Json& working, std::string_view tool) {
    const auto it = working.find(key);
    if (it == working.end()) {
        working[std::string(key)] = value;
        return;
    }
    if (it->is_string()) {
        const std::string& held = it->get_ref<const std::string&>();
        if (held == value) return;
        // uuid::normalised returns an optional, and two empty ones would compare equal; the
        // isValid test on the held id rules that out. The held spelling stays in place when both
        // mean the same UUID.
        if (kind == PlaybackRule::Kind::clip && uuid::isValid(held) &&
            uuid::normalised(held) == uuid::normalised(value)) {
            return;
        }
    }
    // Reached by a different id and also by a held value that is not a string.
    throw Failure(tool, MCPRefusal::invalidPlayback, kPlaybackKey);
}

std::string_view hostOf(PlaybackRule::Kind kind) {
    return kind == PlaybackRule::Kind::clip ? "clip" : "meeting";
}

void applyPlayback(const Entry& entry, const Json& arguments, Json& working) {
    // For a tool without a playback rule nothing is parsed, and a playback argument has no effect
    // here.
    if (!entry.playback) return;
    const PlaybackRule& rule = *entry.playback;
    const std::string_view tool = entry.name;
    // The message is built only when an address is refused.
    const auto rejected = [tool] {
        return Failure(tool, MCPRefusal::invalidPlayback, kPlaybackKey);
    };

    std::vector<std::string> addresses;
    // A caller may put a whole address where an id belongs. Such a value is taken out of working,
    // so that the merge below finds the slot free and fills it with the bare id.
    for (std::string_view argument : rule.idArguments) {
        const auto it = working.find(argument);
        if (it == working.end() || !it->is_string()) continue;
        const std::string& value = it->get_ref<const std::string&>();
        if (!text::startsWith(value, kPlaybackPrefix)) continue;
        // The copy has to come before the erase, which destroys the string that value refers to.
        addresses.push_back(value);
        working.erase(it);
    }
    // This looks in the original arguments, because working holds only keys from the schema and
    // playback need not be one of them.
    if (const Json* playback = member(arguments, kPlaybackKey)) {
        if (!playback->is_string()) throw Failure(tool, MCPRefusal::invalidType, kPlaybackKey);
        addresses.push_back(playback->get<std::string>());
    }

    // All addresses are merged into the same object, so a second one that names another id is
    // refused against what the first one filled in.
    for (const std::string& written : addresses) {
        const auto address = PlaybackAddress::parse(written, PlaybackAddress::Reading::strict);
        // The number of pieces is checked before any piece is read. The clip branch takes the
        // first piece, so a clip rule needs a minPieces of at least one.
        if (!address || address->host != hostOf(rule.kind) ||
            address->pieces.size() < rule.minPieces || address->pieces.size() > rule.maxPieces) {
            throw rejected();
        }
        const std::vector<std::string>& pieces = address->pieces;
        if (rule.kind == PlaybackRule::Kind::clip) {
            const auto clipID = uuid::normalised(pieces.front());
            if (!clipID) throw rejected();
            mergeAddressValue(*clipID, rule.idArguments.front(), rule.kind, working, tool);
            // A timestamp given as an argument wins over the one in the address. The address time
            // is stored as text and goes through the same checks as an argument when
            // ArgumentReader reads it.
            if (rule.timeItem && !working.contains(kTimestampKey)) {
                if (auto t = address->queryValue(*rule.timeItem)) {
                    working[std::string(kTimestampKey)] = std::move(*t);
                }
            }
            continue;
        }
        // Pieces past the id arguments (the segment of a meeting address) are ignored.
        const std::size_t filled = std::min(pieces.size(), rule.idArguments.size());
        // Pieces and id arguments are paired by position, so the rule has to list its ids in the
        // order of the address. With fewer pieces than ids the remaining ids stay as they were,
        // and the check for required arguments decides.
        for (std::size_t i = 0; i < filled; ++i) {
            mergeAddressValue(pieces[i], rule.idArguments[i], rule.kind, working, tool);
        }
    }
}

// --- Per-argument checks ---

std::optional<std::string> matchEnum(std::string_view input, std::string_view key,
                                     const Json* values) {
    // Without a list nothing matches, and the caller reports an invalid enum value.
    if (!values) return std::nullopt;
    std::string text(trimmed(input));
    // "jpg" is taken as another spelling of "jpeg", for the format argument only.
    if (key == "format" && text::lowercased(text) == "jpg") text = "jpeg";
    const std::string wanted = enumMatchKey(text, key);
    for (const Json& value : *values) {
        if (!value.is_string()) continue;
        const std::string& listed = value.get_ref<const std::string&>();
        // Both sides are folded the same way, but the listed spelling is returned, so later steps
        // see the schema's form and not the caller's.
        if (enumMatchKey(listed, key) == wanted) return listed;
    }
    return std::nullopt;
}

std::vector<std::string> normalisedFields(std::string_view tool, const Json& value,
                                          const Json& property) {
    // Fields may come as one comma-separated text or as an array of texts. "Notizen, Titel" is
    // split, trimmed, lowercased and passed through the aliases, giving note and title. Order and
    // duplicates are kept, so "notiz,note" gives note twice.
    std::vector<std::string> elements;
    if (value.is_string()) {
        elements = text::split(value.get_ref<const std::string&>(), ',');
    } else if (value.is_array()) {
        for (const Json& element : value) {
            if (!element.is_string()) throw Failure(tool, MCPRefusal::invalidType, "fields");
            elements.push_back(element.get<std::string>());
        }
    } else {
        throw Failure(tool, MCPRefusal::invalidType, "fields");
    }
    // When the schema has no list, allowed is null and every name is refused.
    const Json* allowed = enumList(property);
    std::vector<std::string> out;
    out.reserve(elements.size());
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
        if (!listed) throw Failure(tool, MCPRefusal::invalidEnum, "fields");
        out.push_back(std::move(name));
    }
    return out;
}

// Checks one argument and stores it in its typed field.
class ArgumentReader {
public:
    ArgumentReader(const Entry& entry, const Clock& clock, ToolArguments& out)
        : entry_(entry), clock_(clock), out_(out) {}

    // A key without a branch here is passed over silently, so a new schema property that should
    // have an effect needs its own branch.
    void read(const std::string& key, const Json& value) {
        if (key == "id") {
            out_.id = text(key, value);
        } else if (key == "meeting_id") {
            out_.meetingID = text(key, value);
        } else if (key == "segment_id") {
            out_.segmentID = text(key, value);
        } else if (key == "clip_id") {
            out_.clipID = text(key, value);
        } else if (key == "query") {
            out_.query = text(key, value);
        } else if (key == "include_transcript") {
            out_.includeTranscript = booleanValue(value);
            // An empty optional marks a value that cannot be read. It has been stored by then, but
            // the throw keeps validate from returning the half-filled result.
            if (!out_.includeTranscript) throw typeFailure(key);
        } else if (key == "limit") {
            out_.limit = integer(key, value);
        } else if (key == "max_width") {
            out_.maxWidth = integer(key, value);
        } else if (key == "timestamp_s") {
            const auto seconds = secondsValue(value);
            // secondsValue lets negative numbers through, so the lower limit is set here; zero is
            // valid.
            if (!seconds || *seconds < 0) throw typeFailure(key);
            out_.timestampS = seconds;
        } else if (key == "since") {
            out_.since = bound(key, value, DateBound::Side::since);
        } else if (key == "until") {
            out_.until = bound(key, value, DateBound::Side::until);
        } else if (key == "profile") {
            // enumText returns the spelling from the schema, so the raw values of the enum type
            // have to agree with the schema's list. The same goes for format and style.
            out_.profile = fromRawValue<MeetingPrivacyProfile>(enumText(key, value));
        } else if (key == "format") {
            out_.format = fromRawValue<ToolArguments::ImageFormat>(enumText(key, value));
        } else if (key == "style") {
            out_.style = fromRawValue<ClipStudioStyle>(enumText(key, value));
        } else if (key == "fields") {
            const Json* property = member(entry_.properties(), key);
            // If the property is missing, the empty object stands in for it; normalisedFields then
            // finds no list and refuses each name.
            out_.fields =
                normalisedFields(entry_.name, value, property ? *property : emptyjson::object());
        }
    }

private:
    Failure typeFailure(std::string_view key) const {
        return Failure(entry_.name, MCPRefusal::invalidType, key);
    }

    std::string text(std::string_view key, const Json& value) const {
        if (!value.is_string()) throw typeFailure(key);
        const std::string& held = value.get_ref<const std::string&>();
        // Blank text is reported as missing, not as a wrong type. Trimming is for this test alone:
        // the value is returned with its blanks.
        if (trimmed(held).empty()) throw Failure(entry_.name, MCPRefusal::missingParameter, key);
        return held;
    }

    std::int64_t integer(std::string_view key, const Json& value) const {
        const auto number = integerValue(value);
        if (!number) throw typeFailure(key);
        return *number;
    }

    DateBound bound(std::string_view key, const Json& value, DateBound::Side side) const {
        if (!value.is_string()) throw typeFailure(key);
        // The entry says which date forms the tool takes, and the clock supplies the current time
        // to the parser.
        const auto parsed = DateBound::parse(value.get_ref<const std::string&>(), side,
                                             entry_.bounds, clock_.now());
        if (!parsed) throw Failure(entry_.name, MCPRefusal::invalidDate, key);
        return *parsed;
    }

    // The list form of the enum value the text matches.
    std::string enumText(std::string_view key, const Json& value) const {
        if (!value.is_string()) throw typeFailure(key);
        const Json* property = member(entry_.properties(), key);
        // Only an enum on the property itself is used, unlike in enumList, because these arguments
        // hold a single value.
        auto match = matchEnum(value.get_ref<const std::string&>(), key,
                               property ? member(*property, "enum") : nullptr);
        if (!match) throw Failure(entry_.name, MCPRefusal::invalidEnum, key);
        return std::move(*match);
    }

    // The reader only holds references, so the entry, the clock and the output must outlive it, as
    // they do in validate.
    const Entry& entry_;
    const Clock& clock_;
    ToolArguments& out_;
};

}  // namespace

// --- Failure ---

Failure::Failure(std::string_view tool, MCPRefusal category, std::optional<std::string_view> param)
    : Error(failureMessage(tool, category, param)),
      tool_(normalisedTool(tool)),
      category_(category),
      param_(param ? std::optional<std::string>(std::string(*param)) : std::nullopt) {}

// --- Catalogue lookups ---

const Json* inputSchema(std::string_view tool) {
    const Entry* entry = ToolCatalogue::find(tool);
    // The schema belongs to the catalogue entry and is not copied; an unknown tool gives nullptr.
    return entry ? &entry->inputSchema() : nullptr;
}

const Json& properties(std::string_view tool) {
    const Entry* entry = ToolCatalogue::find(tool);
    // An unknown tool gives a shared empty object instead of a null, so callers can iterate
    // without a check.
    return entry ? entry->properties() : emptyjson::object();
}

const std::vector<std::string>& toolNames() {
    return ToolCatalogue::sortedNames();
}

const std::vector<AliasRow>& aliases(std::string_view tool) {
    // Static, because a reference to it is returned for unknown tools.
    static const std::vector<AliasRow> none;
    const Entry* entry = ToolCatalogue::find(tool);
    return entry ? entry->aliases : none;
}

const std::map<std::string_view, std::string_view, std::less<>>& fieldAliases() {
    // Keys must be lower case, since normalisedFields lowercases a name before it looks here. The
    // values have to be names from the schema's list, because that check follows the replacement.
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
    // Built once, on the first call, from the schema properties, both sides of each alias row and
    // the extra keys. A key that several tools share appears once.
    static const std::set<std::string, std::less<>> keys = [] {
        std::set<std::string, std::less<>> out;
        for (const Entry& entry : ToolCatalogue::entries()) {
            for (const auto& [name, property] : entry.properties().items())
                out.insert(name);
            for (const AliasRow& row : entry.aliases) {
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
    const Entry* entry = ToolCatalogue::find(tool);
    if (!entry) return "{}";
    // The override counts only for entries that accept one; for the others it is ignored without
    // an error and their own example is used.
    if (overrideText && entry->exampleOverride == ToolCatalogue::ExampleOverride::accepted) {
        return std::string(*overrideText);
    }
    return std::string(entry->example);
}

std::string parameterText(std::string_view name, const Json& properties, std::string_view tool) {
    // The first rule that fits decides: a list of values, then the fixed texts for certain names,
    // then a numeric range, then the bare name. A parameter named limit with a minimum of 1 and a
    // maximum of 50 reads "limit (1 bis 50)".
    const Json* property = member(properties, name);
    const std::string text(name);
    if (property) {
        if (const Json* values = enumList(*property))
            return text + " (" + listedValues(*values) + ")";
    }
    if (name == "since" || name == "until") {
        const Entry* entry = ToolCatalogue::find(tool);
        // Relative forms are mentioned only when the tool's entry allows them, so the same name
        // can get different texts for different tools.
        const bool relative = entry && entry->bounds == DateBound::Forms::relativeAllowed;
        return text + " (ISO 8601: YYYY-MM-DD oder YYYY-MM-DDTHH:MM:SSZ" +
               (relative ? ", oder relativ wie 24h, 7d" : "") + ")";
    }
    if (name == "include_transcript") return text + " (true, false)";
    if (name == kTimestampKey) return text + " (Sekunden ab Ausschnitt-Beginn, ≥ 0)";
    if (property) {
        const Json* minimum = member(*property, "minimum");
        const Json* maximum = member(*property, "maximum");
        // Both limits must be present and whole numbers; with only one of them the bare name is
        // returned.
        if (minimum && maximum && minimum->is_number_integer() && maximum->is_number_integer()) {
            return text + " (" + minimum->dump() + " bis " + maximum->dump() + ")";
        }
    }
    return text;
}

std::string hint(std::string_view tool, std::optional<std::string_view> exampleText) {
    const Entry* entry = ToolCatalogue::find(tool);
    // Without an entry there are no parameters to list, so the hint names the valid tools instead,
    // with a sample call for one of them.
    if (!entry) {
        std::string text = "Gültige Parameter für tools/call: name, arguments. Gültige Tools: ";
        const auto& names = toolNames();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) text += ", ";
            text += names[i];
        }
        return text + R"(. Beispiel: {"name":")" + std::string(argumentsExampleTool()) +
               R"(","arguments":{}})";
    }
    const Json& props = entry->properties();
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
    // Numbers written as text are accepted, with blanks around them: " 12 " gives 12, while "12.0"
    // is refused because only digits may follow the sign.
    if (value.is_string()) {
        const std::string_view text = trimmed(value.get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        return integerText(text);
    }
    // The JSON library counts unsigned numbers as integers too. They are left to the next branch,
    // which checks their range before the conversion.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // 9223372036854775807 is the largest value that passes; anything above it would not
        // survive the cast to a signed type.
        if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(number);
        }
        return std::nullopt;
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A float counts when it has no fraction: 10.0 gives 10, 10.5 is refused. The range test
        // must precede the cast, because converting a double that does not fit is undefined.
        if (std::trunc(number) != number || !numeric::fits<std::int64_t>(number)) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::optional<double> secondsValue(const Json& value) {
    // Text and number forms can both yield a negative value here; refusing it is left to the
    // caller.
    if (value.is_string()) return secondsText(value.get_ref<const std::string&>());
    if (value.is_number()) {
        const double number = value.get<double>();
        if (!std::isfinite(number)) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

std::string enumMatchKey(std::string_view input, std::string_view key) {
    // matchEnum folds the input and the listed value through this function, so either spelling on
    // either side matches. Lowercasing comes first because the replacements below look for
    // lower-case text.
    std::string text = text::lowercased(input);
    // "Warm_Stone" and "WarmStone" both become "warmstone".
    if (key == "style") replaceAll(text, "warm_stone", "warmstone");
    if (key == "profile") {
        // Umlauts and their two-letter spellings fall together, so a profile can be written with
        // "ä" or with "ae".
        replaceAll(text, "ä", "ae");
        replaceAll(text, "ö", "oe");
        replaceAll(text, "ü", "ue");
        replaceAll(text, "ß", "ss");
    }
    return text;
}

std::optional<DateBound> parseDateBound(std::string_view text, DateBound::Side side) {
    // Neither forms nor a clock are passed, so the parser's defaults apply here, whereas
    // ArgumentReader uses the tool's own setting and the clock from the environment.
    return DateBound::parse(text, side);
}

// --- Validation ---

ToolArguments validate(std::string_view tool, const Json& arguments, const Env& env) {
    const Entry* entry = ToolCatalogue::find(tool);
    // This comes first because each later step reads the entry.
    if (!entry) throw Failure(tool, MCPRefusal::unknownTool);
    if (!arguments.is_object()) throw Failure(tool, MCPRefusal::invalidType, "arguments");
    const Json& props = entry->properties();

    // Keys the schema does not list are dropped, not refused.
    Json working = Json::object();
    for (const auto& [key, value] : arguments.items()) {
        if (props.contains(key)) working[key] = value;
    }
    for (const AliasRow& row : entry->aliases) {
        // A value under the canonical name wins over its aliases. Otherwise the first alternative
        // in the row's order that the request contains is taken and the rest are ignored.
        if (working.contains(row.canonical)) continue;
        for (std::string_view alternative : row.alternatives) {
            // The lookup uses the original arguments, since an alternative name that the schema
            // does not list was not copied into working.
            if (const Json* value = member(arguments, alternative)) {
                working[std::string(row.canonical)] = *value;
                break;
            }
        }
    }

    // This has to follow the aliases, so that an address given under an alias of an id is found,
    // and precede the required check, because it can both remove and fill id arguments.
    applyPlayback(*entry, arguments, working);

    if (const Json* required = member(entry->inputSchema(), "required");
        required && required->is_array()) {
        for (const Json& name : *required) {
            // Only presence is tested here; a blank text passes and is refused later by
            // ArgumentReader. The required list must hold strings, or get_ref throws an error of
            // the JSON library instead of a Failure.
            if (!working.contains(name.get_ref<const std::string&>())) {
                throw Failure(tool, MCPRefusal::missingParameter,
                              name.get_ref<const std::string&>());
            }
        }
    }

    // The object keeps its keys sorted: the first bad argument in that order is reported.
    ToolArguments normalised;
    ArgumentReader reader(*entry, env.wallClock(), normalised);
    for (const auto& [key, value] : working.items())
        reader.read(key, value);
    return normalised;
}

}  // namespace varn::MCPValidation
