#include "varn/agent/MCPValidation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "AgentDictations.h"
#include "AgentTestSupport.h"
#include "varn/agent/MCPServer.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Text.h"

namespace varn {
namespace {

namespace V = MCPValidation;

constexpr Timestamp kValidationNow = 1'800'000'000.0;
constexpr std::string_view kUuidLower = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
constexpr std::string_view kUuidUpper = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

Json parsed(std::string_view text) {
    auto value = json::parse(text);
    if (!value) throw std::runtime_error("bad test JSON: " + std::string(text));
    return *value;
}

std::string withUuid(std::string text) {
    for (auto at = text.find("$UUID"); at != std::string::npos; at = text.find("$UUID")) {
        text.replace(at, 5, kUuidLower);
    }
    return text;
}

// The validated arguments as one JSON object with the stored kinds of each argument, an
// exclusive `until` flagged by "_until_exclusive".
Json normalisedObject(const ToolArguments& arguments) {
    Json out = Json::object();
    const auto text = [&](const char* key, const std::optional<std::string>& value) {
        if (value) out[key] = *value;
    };
    text("id", arguments.id);
    text("meeting_id", arguments.meetingID);
    text("segment_id", arguments.segmentID);
    text("clip_id", arguments.clipID);
    text("query", arguments.query);
    if (arguments.includeTranscript) out["include_transcript"] = *arguments.includeTranscript;
    if (arguments.limit) out["limit"] = *arguments.limit;
    if (arguments.maxWidth) out["max_width"] = *arguments.maxWidth;
    if (arguments.timestampS) out["timestamp_s"] = *arguments.timestampS;
    if (arguments.since) out["since"] = arguments.since->date;
    if (arguments.until) {
        out["until"] = arguments.until->date;
        if (arguments.until->exclusive) out["_until_exclusive"] = true;
    }
    if (arguments.profile) out["profile"] = rawValue(*arguments.profile);
    if (arguments.format) out["format"] = rawValue(*arguments.format);
    if (arguments.style) out["style"] = rawValue(*arguments.style);
    if (arguments.fields) out["fields"] = *arguments.fields;
    return out;
}

Json validated(std::string_view tool, std::string_view arguments) {
    const ManualEnv env(kValidationNow);
    return normalisedObject(V::validate(tool, parsed(withUuid(std::string(arguments))), env));
}

std::optional<V::Failure> failureOf(std::string_view tool, std::string_view arguments) {
    try {
        (void)validated(tool, arguments);
    } catch (const V::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

// --- Normalisations ---

struct Accepted {
    std::string_view tool;
    std::string_view arguments;
    Json expected;
};

void PrintTo(const Accepted& c, std::ostream* out) {
    *out << c.tool << " " << c.arguments;
}

class AcceptedCallTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCallTest, ReturnsTheNormalisedArguments) {
    const Accepted& c = GetParam();
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    try {
        EXPECT_EQ(validated(c.tool, c.arguments), c.expected);
    } catch (const V::Failure& failure) {
        ADD_FAILURE() << rawValue(failure.category()) << ": " << failure.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedCallTest,
    ::testing::Values(
        // Keys outside the schema are dropped; aliases fill canonical names.
        Accepted{"varn_list_meetings", R"({"bogus":1,"playback":"x"})", Json::object()},
        Accepted{"varn_get_meeting", R"({"meetingId":"abc"})", {{"id", "abc"}}},
        Accepted{"varn_get_meeting", R"({"id":"a","meeting_id":"b"})", {{"id", "a"}}},
        Accepted{"varn_get_meeting", R"({"meeting_id":"b","meetingId":"c"})", {{"id", "b"}}},
        Accepted{"varn_search_meetings", R"({"q":"budget"})", {{"query", "budget"}}},
        Accepted{"varn_search_meetings",
                 R"({"query":" Budget ","search":"x"})",
                 {{"query", " Budget "}}},
        Accepted{"varn_quote",
                 R"({"id":"m1","ref_id":"s02"})",
                 {{"meeting_id", "m1"}, {"segment_id", "s02"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"id":"c","t":"2:30","width":"800"})",
                 {{"clip_id", "c"}, {"timestamp_s", 150.0}, {"max_width", 800}}},
        // Integers from numbers and text, no range check.
        Accepted{"varn_list_meetings", R"({"limit":"20"})", {{"limit", 20}}},
        Accepted{"varn_list_meetings", R"({"limit":" +20 "})", {{"limit", 20}}},
        Accepted{"varn_list_meetings", R"({"limit":20.0})", {{"limit", 20}}},
        Accepted{"varn_list_meetings", R"({"limit":0})", {{"limit", 0}}},
        Accepted{"varn_list_meetings", R"({"limit":500})", {{"limit", 500}}},
        Accepted{"varn_list_meetings", R"({"count":"-3"})", {{"limit", -3}}},
        // Booleans with blanks and capitals.
        Accepted{"varn_get_meeting",
                 R"({"id":"a","include_transcript":" False "})",
                 {{"id", "a"}, {"include_transcript", false}}},
        Accepted{"varn_get_meeting",
                 R"({"id":"a","transcript":"TRUE"})",
                 {{"id", "a"}, {"include_transcript", true}}},
        Accepted{"varn_get_meeting",
                 R"({"id":"a","include_transcript":false})",
                 {{"id", "a"}, {"include_transcript", false}}},
        // Seconds.
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":"1:02:03.5"})",
                 {{"clip_id", "c"}, {"timestamp_s", 3723.5}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":"61:00"})",
                 {{"clip_id", "c"}, {"timestamp_s", 3660.0}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":" 12,5 "})",
                 {{"clip_id", "c"}, {"timestamp_s", 12.5}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":7})",
                 {{"clip_id", "c"}, {"timestamp_s", 7.0}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":"1e1"})",
                 {{"clip_id", "c"}, {"timestamp_s", 10.0}}},
        // Comma lists and field aliases.
        Accepted{"varn_search_meetings",
                 R"({"query":"x","fields":"Notizen, Titel"})",
                 {{"query", "x"}, {"fields", {"note", "title"}}}},
        Accepted{"varn_search_meetings",
                 R"({"query":"x","field":["Highlights"," transcript "]})",
                 {{"query", "x"}, {"fields", {"highlight", "transcript"}}}},
        Accepted{"varn_search_clips",
                 R"({"query":"x","fields":"Markierungen,transkript"})",
                 {{"query", "x"}, {"fields", {"marker", "transcript"}}}},
        Accepted{"varn_search_meetings",
                 R"({"query":"x","fields":[]})",
                 {{"query", "x"}, {"fields", Json::array()}}},
        // Enum spellings.
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":1,"style":"warm_stone"})",
                 {{"clip_id", "c"}, {"timestamp_s", 1.0}, {"style", "warmStone"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":1,"style":"Warm_Stone"})",
                 {{"clip_id", "c"}, {"timestamp_s", 1.0}, {"style", "warmStone"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":1,"style":"warmstone"})",
                 {{"clip_id", "c"}, {"timestamp_s", 1.0}, {"style", "warmStone"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":1,"format":"JPG"})",
                 {{"clip_id", "c"}, {"timestamp_s", 1.0}, {"format", "jpeg"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"c","timestamp_s":1,"format":" Png "})",
                 {{"clip_id", "c"}, {"timestamp_s", 1.0}, {"format", "png"}}},
        Accepted{"varn_list_meetings", R"({"profile":"Privat"})", {{"profile", "privat"}}},
        Accepted{"varn_list_clips", R"({"profile":"PRIVAT"})", {{"profile", "privat"}}},
        // Date bounds.
        Accepted{"varn_list_meetings", R"({"since":"2026-12-09"})", {{"since", kDec9}}},
        Accepted{"varn_list_meetings",
                 R"({"until":" 2026-12-09 "})",
                 {{"until", kDec10}, {"_until_exclusive", true}}},
        Accepted{"varn_list_meetings",
                 R"({"until":"2026-12-09 08:00:00+01:00"})",
                 {{"until", kDec9 + 7 * 3600}}},
        Accepted{"varn_list_clips",
                 R"({"from":"2026-12-09T07:00:00.5Z","to":"2026-12-09T09:00:00+0100"})",
                 {{"since", kDec9 + 7 * 3600 + 0.5}, {"until", kDec9 + 8 * 3600}}},
        Accepted{
            "varn_search_dictations",
            R"({"since":"7d","until":"2026-12-09"})",
            {{"since", kValidationNow - 7 * 86400}, {"until", kDec10}, {"_until_exclusive", true}}},
        Accepted{"varn_search_dictations",
                 R"({"after":"30M","before":"1w"})",
                 {{"since", kValidationNow - 1800}, {"until", kValidationNow - 604800}}},
        // Playback addresses.
        Accepted{"varn_get_meeting", R"({"id":"varn://meeting/abc/s07?rev=3"})", {{"id", "abc"}}},
        Accepted{"varn_get_meeting", R"({"playback":"varn://meeting/a%20b"})", {{"id", "a b"}}},
        Accepted{"varn_quote",
                 R"({"playback":"varn://meeting/m1/s02?rev=1"})",
                 {{"meeting_id", "m1"}, {"segment_id", "s02"}}},
        Accepted{"varn_quote",
                 R"({"playback":"varn://meeting/m1/s02?rev=1","segment_id":"s02"})",
                 {{"meeting_id", "m1"}, {"segment_id", "s02"}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"varn://clip/$UUID?t=12,5"})",
                 {{"clip_id", std::string(kUuidUpper)}, {"timestamp_s", 12.5}}},
        Accepted{"varn_get_clip_frame",
                 R"({"playback":"varn://clip/$UUID?rev=2&t=3.5"})",
                 {{"clip_id", std::string(kUuidUpper)}, {"timestamp_s", 3.5}}},
        Accepted{"varn_get_clip_frame",
                 R"({"clip_id":"varn://clip/$UUID?t=12","timestamp_s":4})",
                 {{"clip_id", std::string(kUuidUpper)}, {"timestamp_s", 4.0}}},
        Accepted{"varn_get_clip",
                 R"({"clip_id":"$UUID","playback":"varn://clip/$UUID"})",
                 {{"clip_id", std::string(kUuidLower)}}},
        Accepted{"varn_list_meetings", R"({"playback":5})", Json::object()}));

// --- Refusals ---

struct Refused {
    std::string_view tool;
    std::string_view arguments;
    std::string_view category;
    std::optional<std::string_view> param;
};

void PrintTo(const Refused& c, std::ostream* out) {
    *out << c.tool << " " << c.arguments;
}

class RefusedCallTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCallTest, ThrowsTheFirstFailure) {
    const Refused& c = GetParam();
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    const auto failure = failureOf(c.tool, c.arguments);
    ASSERT_TRUE(failure);
    EXPECT_EQ(rawValue(failure->category()), c.category) << failure->what();
    EXPECT_EQ(failure->param(), c.param ? std::optional<std::string>(*c.param) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCallTest,
    ::testing::Values(
        Refused{"varn_delete_everything", R"({"id":"x"})", "unknown_tool", std::nullopt},
        Refused{"", "{}", "unknown_tool", std::nullopt},
        Refused{"varn_get_meeting", "[]", "invalid_type", "arguments"},
        // Required arguments, checked before types.
        Refused{"varn_search_meetings", "{}", "missing_param", "query"},
        Refused{"varn_quote", R"({"meeting_id":5})", "missing_param", "segment_id"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c"})", "missing_param", "timestamp_s"},
        Refused{"varn_search_dictations", R"({"query":"   "})", "missing_param", "query"},
        Refused{"varn_get_meeting", R"({"id":" \n"})", "missing_param", "id"},
        // Types.
        Refused{"varn_get_meeting", R"({"id":5})", "invalid_type", "id"},
        Refused{"varn_list_meetings", R"({"limit":2.5})", "invalid_type", "limit"},
        Refused{"varn_list_meetings", R"({"limit":true})", "invalid_type", "limit"},
        Refused{"varn_list_meetings", R"({"limit":"20.0"})", "invalid_type", "limit"},
        Refused{"varn_list_meetings", R"({"limit":"+-5"})", "invalid_type", "limit"},
        Refused{"varn_list_meetings", R"({"limit":""})", "invalid_type", "limit"},
        Refused{"varn_list_meetings", R"({"limit":"9223372036854775808"})", "invalid_type",
                "limit"},
        Refused{"varn_list_meetings", R"({"limit":1e19})", "invalid_type", "limit"},
        Refused{"varn_get_meeting", R"({"id":"a","include_transcript":1})", "invalid_type",
                "include_transcript"},
        Refused{"varn_get_meeting", R"({"id":"a","include_transcript":"yes"})", "invalid_type",
                "include_transcript"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"1:60"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"1:2:3:4"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"-1"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":-0.5})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"1:-2:00"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"inf"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"1e400"})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":""})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":true})", "invalid_type",
                "timestamp_s"},
        Refused{"varn_search_meetings", R"({"query":"x","fields":[1]})", "invalid_type", "fields"},
        Refused{"varn_list_meetings", R"({"profile":1})", "invalid_type", "profile"},
        Refused{"varn_list_meetings", R"({"since":20261209})", "invalid_type", "since"},
        Refused{"varn_get_meeting", R"({"playback":5})", "invalid_type", "playback"},
        // The argument whose name sorts first is reported.
        Refused{"varn_search_meetings", R"({"query":"x","fields":3,"limit":"x"})", "invalid_type",
                "fields"},
        Refused{"varn_search_meetings", R"({"query":"x","since":"bad","limit":"x"})",
                "invalid_type", "limit"},
        // Enums.
        Refused{"varn_list_meetings", R"({"profile":"public"})", "invalid_enum", "profile"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":1,"style":"Studio"})",
                "invalid_enum", "style"},
        Refused{"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":1,"format":"gif"})",
                "invalid_enum", "format"},
        Refused{"varn_search_clips", R"({"query":"x","fields":"note"})", "invalid_enum", "fields"},
        Refused{"varn_search_meetings", R"({"query":"x","fields":""})", "invalid_enum", "fields"},
        Refused{"varn_search_meetings", R"({"query":"x","fields":"title,"})", "invalid_enum",
                "fields"},
        // Dates.
        Refused{"varn_list_meetings", R"({"since":"7d"})", "invalid_date", "since"},
        Refused{"varn_list_meetings", R"({"since":"2026-02-30"})", "invalid_date", "since"},
        Refused{"varn_list_meetings", R"({"since":"2026-12-9"})", "invalid_date", "since"},
        Refused{"varn_list_meetings", R"({"until":"2026-12-09T25:00:00Z"})", "invalid_date",
                "until"},
        Refused{"varn_list_meetings", R"({"until":"2026-12-09T08:00:00"})", "invalid_date",
                "until"},
        Refused{"varn_list_meetings", R"({"until":"2026-12-09Tfoo"})", "invalid_date", "until"},
        Refused{"varn_search_dictations", R"({"since":"0d"})", "invalid_date", "since"},
        Refused{"varn_search_dictations", R"({"since":"123456d"})", "invalid_date", "since"},
        // Playback addresses.
        Refused{"varn_get_meeting", R"({"id":"varn://clip/abc"})", "invalid_playback", "playback"},
        Refused{"varn_get_meeting", R"({"id":"varn://meeting/a/b/c"})", "invalid_playback",
                "playback"},
        Refused{"varn_get_meeting", R"({"id":"varn://meeting/abc/"})", "invalid_playback",
                "playback"},
        Refused{"varn_get_meeting", R"({"id":"varn://meeting/abc#x"})", "invalid_playback",
                "playback"},
        Refused{"varn_get_meeting", R"({"id":"varn://meeting/a%2Fb"})", "invalid_playback",
                "playback"},
        Refused{"varn_get_meeting", R"({"id":"x","playback":"varn://meeting/y"})",
                "invalid_playback", "playback"},
        Refused{"varn_get_meeting", R"({"playback":"https://meeting/abc"})", "invalid_playback",
                "playback"},
        Refused{"varn_quote", R"({"playback":"varn://meeting/m1"})", "invalid_playback",
                "playback"},
        Refused{"varn_quote", R"({"playback":"varn://meeting/m1/s02?rev=1","segment_id":"s03"})",
                "invalid_playback", "playback"},
        Refused{"varn_get_clip", R"({"clip_id":"varn://clip/not-a-uuid"})", "invalid_playback",
                "playback"},
        Refused{"varn_get_clip", R"({"clip_id":"varn://meeting/$UUID"})", "invalid_playback",
                "playback"},
        Refused{
            "varn_get_clip",
            R"({"clip_id":"F00BA500-0000-0000-0000-000000000000","playback":"varn://clip/$UUID"})",
            "invalid_playback", "playback"}));

// --- Messages ---

constexpr std::string_view kIso = "ISO 8601: YYYY-MM-DD oder YYYY-MM-DDTHH:MM:SSZ";

TEST(MCPValidationTest, MessagesOfEveryCategory) {
    const std::string listHint =
        "Gültige Parameter: limit (1 bis 200), profile (plenth, kunde, privat, mireth), since (" +
        std::string(kIso) + "), until (" + std::string(kIso) + "). Beispiel: {}";
    const std::string frameHint =
        "Gültige Parameter: clip_id, format (jpeg, png), max_width (160 bis 1920), style "
        "(original, obsidian, warmStone), timestamp_s (Sekunden ab Ausschnitt-Beginn, ≥ 0). "
        R"(Beispiel: {"clip_id":"<uuid>","timestamp_s":1.5})";
    const std::string meetingHint =
        R"(Gültige Parameter: id, include_transcript (true, false). Beispiel: {"id":"<meeting_id>"})";
    const struct {
        std::string_view tool;
        std::string_view arguments;
        std::string message;
    } cases[] = {
        {"varn_nope", "{}",
         "Unbekanntes Tool. Gültige Parameter für tools/call: name, arguments. Gültige Tools: "
         "varn_get_clip, varn_get_clip_frame, varn_get_glossary, varn_get_meeting, "
         "varn_list_clips, varn_list_meetings, varn_list_snippets, varn_quote, varn_search_clips, "
         "varn_search_dictations, varn_search_meetings. Beispiel: "
         R"({"name":"varn_list_meetings","arguments":{}})"},
        {"varn_search_meetings", "{}",
         "query fehlt. Gültige Parameter: fields (title, note, transcript, highlight), limit (1 "
         "bis "
         "200), profile (plenth, kunde, privat, mireth), query, since (" +
             std::string(kIso) + "), until (" + std::string(kIso) +
             R"(). Beispiel: {"query":"Begriff"})"},
        {"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":"x"})",
         "timestamp_s hat einen ungültigen Typ oder Wert. " + frameHint},
        {"varn_get_clip_frame", R"({"clip_id":"c","timestamp_s":1,"style":"x"})",
         "style hat keinen gültigen Wert. " + frameHint},
        {"varn_list_meetings", R"({"since":"gestern"})",
         "since ist kein gültiges ISO-8601-Datum. " + listHint},
        {"varn_get_meeting", R"({"id":"varn://clip/abc"})",
         "playback enthält keine passende Varn-Adresse oder widerspricht den IDs. " + meetingHint},
        {"varn_search_dictations", R"({"limit":"viele"})",
         "limit hat einen ungültigen Typ oder Wert. Gültige Parameter: limit (1 bis 50), query, "
         "since (" +
             std::string(kIso) + ", oder relativ wie 24h, 7d), until (" + std::string(kIso) +
             ", oder relativ wie 24h, 7d). Beispiel: "
             R"({"query":"Begriff","since":"7d","limit":10})"},
        {"varn_quote", R"({"segment_id":"s1"})",
         "meeting_id fehlt. Gültige Parameter: meeting_id, segment_id. Beispiel: "
         R"({"meeting_id":"<id>","segment_id":"s02"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto failure = failureOf(c.tool, c.arguments);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message(), c.message);
        EXPECT_EQ(std::string(failure->what()), c.message);
    }
}

TEST(MCPValidationTest, FailureNormalisesToolAndFillsMissingNames) {
    const V::Failure unknown("varn_nope", MCPRefusal::unknownTool);
    EXPECT_EQ(unknown.tool(), "unknown");
    EXPECT_EQ(unknown.param(), std::nullopt);

    const V::Failure missing("varn_get_glossary", MCPRefusal::missingParameter);
    EXPECT_EQ(missing.tool(), "varn_get_glossary");
    EXPECT_EQ(missing.message(), "Parameter fehlt. Gültige Parameter: keine. Beispiel: {}");
    EXPECT_EQ(V::Failure("varn_list_snippets", MCPRefusal::invalidDate).message(),
              "Datum ist kein gültiges ISO-8601-Datum. Gültige Parameter: keine. Beispiel: {}");
    EXPECT_EQ(V::Failure("varn_list_snippets", MCPRefusal::outOfRange, "x").message(),
              "x hat einen ungültigen Typ oder Wert. Gültige Parameter: keine. Beispiel: {}");
}

TEST(MCPValidationTest, ArgumentsThatAreNoObjectGetTheRequestExample) {
    const std::string prefix =
        R"(arguments muss ein JSON-Objekt sein. Gültige Parameter für tools/call: name, arguments. )"
        R"(Beispiel: {"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")";
    EXPECT_EQ(prefix.size(), 164u);
    EXPECT_EQ(V::Failure("varn_get_meeting", MCPRefusal::invalidType, "arguments").message(),
              prefix + R"(varn_get_meeting","arguments":{"id":"<meeting_id>"}}})");
    const V::Failure unknown("whatever", MCPRefusal::invalidType, "arguments");
    EXPECT_EQ(unknown.tool(), "unknown");
    EXPECT_EQ(unknown.message(), prefix + R"(varn_list_meetings","arguments":{}}})");
}

TEST(MCPValidationTest, HintTakesAnExampleOverrideForTheFrameToolOnly) {
    EXPECT_TRUE(text::endsWith(V::hint("varn_get_clip_frame", R"({"clip_id":"X"})"),
                               R"(. Beispiel: {"clip_id":"X"})"));
    EXPECT_TRUE(text::endsWith(V::hint("varn_get_clip", R"({"clip_id":"X"})"),
                               R"(. Beispiel: {"clip_id":"<uuid>"})"));
}

// --- Stored kinds and purity ---

TEST(MCPValidationTest, StoresTheValueKindsHandlersRelyOn) {
    const ManualEnv env(kValidationNow);
    const ToolArguments clip = V::validate(
        "varn_get_clip_frame",
        parsed(R"({"clip_id":"c","timestamp_s":"3","max_width":640.0,"style":"obsidian"})"), env);
    EXPECT_EQ(clip, (ToolArguments{.clipID = "c",
                                   .maxWidth = 640,
                                   .timestampS = 3.0,
                                   .style = ClipStudioStyle::obsidian}));

    const ToolArguments list = V::validate(
        "varn_list_meetings",
        parsed(R"({"limit":20.0,"since":"2026-12-09","until":"2026-12-09","profile":"Kunde"})"),
        env);
    EXPECT_EQ(list, (ToolArguments{.limit = 20,
                                   .since = DateBound{kDec9, false},
                                   .until = DateBound{kDec10, true},
                                   .profile = MeetingPrivacyProfile::kunde}));

    const ToolArguments meeting =
        V::validate("varn_get_meeting", parsed(R"({"id":"a","include_transcript":"true"})"), env);
    EXPECT_EQ(meeting, (ToolArguments{.id = "a", .includeTranscript = true}));
}

TEST(MCPValidationTest, LeavesTheIncomingArgumentsUntouched) {
    const Json arguments = parsed(withUuid(
        R"({"id":"varn://clip/$UUID?t=1,5","width":"800","playback":"varn://clip/$UUID","x":1})"));
    const Json copy = arguments;
    const ManualEnv env(kValidationNow);
    const Json result = normalisedObject(V::validate("varn_get_clip_frame", arguments, env));
    EXPECT_EQ(arguments, copy);
    EXPECT_EQ(
        result,
        (Json{{"clip_id", std::string(kUuidUpper)}, {"timestamp_s", 1.5}, {"max_width", 800}}));
}

TEST(MCPValidationTest, RelativeBoundsFollowTheClock) {
    ManualEnv env(kValidationNow);
    const Json arguments = {{"since", "24h"}};
    EXPECT_EQ(V::validate("varn_search_dictations", arguments, env).since,
              (DateBound{kValidationNow - 86400, false}));
    env.advance(60);
    EXPECT_EQ(V::validate("varn_search_dictations", arguments, env).since,
              (DateBound{kValidationNow - 86340, false}));
}

// --- Readers ---

TEST(MCPValidationTest, DateBoundsOfBothKinds) {
    using B = V::DateBound;
    constexpr auto since = B::Side::since;
    constexpr auto until = B::Side::until;
    EXPECT_EQ(V::parseDateBound("2026-12-09", since), (B{kDec9, false}));
    EXPECT_EQ(V::parseDateBound("2026-12-09", until), (B{kDec10, true}));
    EXPECT_EQ(V::parseDateBound("2024-02-29", since), (B{1709164800, false}));
    EXPECT_EQ(V::parseDateBound("2026-12-09T07:00:00Z", until), (B{kDec9 + 7 * 3600, false}));
    EXPECT_EQ(V::parseDateBound("2026-12-09T07:00:00.250-01:30", since),
              (B{kDec9 + 8.5 * 3600 + 0.25, false}));
    for (std::string_view bad :
         {"", "2026-12-09x", "2026-13-01", "2025-02-29", "2026-12-09T7:00:00Z",
          "2026-12-09T07:00:00.Z", "2026-12-09T07:00:00+1:00", "2026-12-09  07:00:00Z",
          "２０２６-12-09", "2026-12-09T07:00:00Z x"}) {
        EXPECT_FALSE(V::parseDateBound(bad, since)) << bad;
    }

    using AgentDictations::parseBound;
    EXPECT_EQ(parseBound("30m", since, kValidationNow), (B{kValidationNow - 1800, false}));
    EXPECT_EQ(parseBound("7D", until, kValidationNow), (B{kValidationNow - 604800, false}));
    EXPECT_EQ(parseBound(" 2w\n", since, kValidationNow), (B{kValidationNow - 1209600, false}));
    EXPECT_EQ(parseBound("99999h", since, kValidationNow),
              (B{kValidationNow - 99999.0 * 3600, false}));
    EXPECT_EQ(parseBound("2026-12-09", until, kValidationNow), (B{kDec10, true}));
    for (std::string_view bad : {"0d", "000h", "123456d", "7y", "d", "-7d", "7 d"}) {
        EXPECT_FALSE(parseBound(bad, since, kValidationNow)) << bad;
    }
}

TEST(MCPValidationTest, IntegerAndSecondsReaders) {
    EXPECT_EQ(V::integerValue(Json(-9223372036854775807LL - 1)), -9223372036854775807LL - 1);
    EXPECT_EQ(V::integerValue(Json("-9223372036854775808")), -9223372036854775807LL - 1);
    EXPECT_EQ(V::integerValue(Json(-9223372036854775808.0)), -9223372036854775807LL - 1);
    EXPECT_FALSE(V::integerValue(Json(9223372036854775808.0)));
    EXPECT_FALSE(V::integerValue(Json(std::numeric_limits<double>::infinity())));
    EXPECT_FALSE(V::integerValue(Json(nullptr)));

    EXPECT_EQ(V::secondsValue(Json("2:30")), 150.0);
    EXPECT_EQ(V::secondsValue(Json("+1:00:00")), 3600.0);
    EXPECT_EQ(V::secondsValue(Json(".5")), 0.5);
    EXPECT_EQ(V::secondsValue(Json("-2.5")), -2.5);
    for (std::string_view bad :
         {"1:", ":30", "1::2", "1:60:00", "a", "0x10", "nan", "1 2", "1.2.3"}) {
        EXPECT_FALSE(V::secondsValue(Json(bad))) << bad;
    }
    EXPECT_FALSE(V::secondsValue(Json(std::numeric_limits<double>::quiet_NaN())));
}

// --- Tables derived from the catalogue ---

TEST(MCPValidationTest, ToolNamesAndKnownKeys) {
    const std::vector<std::string> names = {
        "varn_get_clip",     "varn_get_clip_frame",    "varn_get_glossary",   "varn_get_meeting",
        "varn_list_clips",   "varn_list_meetings",     "varn_list_snippets",  "varn_quote",
        "varn_search_clips", "varn_search_dictations", "varn_search_meetings"};
    EXPECT_EQ(V::toolNames(), names);

    const auto& keys = V::knownArgumentKeys();
    for (std::string_view key : {"id",         "include_transcript",
                                 "query",      "fields",
                                 "limit",      "profile",
                                 "since",      "until",
                                 "meeting_id", "segment_id",
                                 "clip_id",    "timestamp_s",
                                 "format",     "max_width",
                                 "style",      "meetingID",
                                 "refId",      "top_k",
                                 "start_date", "end_date",
                                 "second",     "width",
                                 "field",      "q",
                                 "playback",   "include_protected",
                                 "protected",  "revision",
                                 "name",       "arguments"}) {
        EXPECT_TRUE(keys.contains(key)) << key;
    }
    EXPECT_FALSE(keys.contains("_until_exclusive"));
    EXPECT_FALSE(keys.contains("password"));

    EXPECT_EQ(V::properties("varn_get_clip").size(), 1u);
    EXPECT_TRUE(V::properties("varn_nope").empty());
    EXPECT_EQ(V::inputSchema("varn_nope"), nullptr);
    EXPECT_TRUE(V::aliases("varn_get_glossary").empty());
}

}  // namespace
}  // namespace varn
