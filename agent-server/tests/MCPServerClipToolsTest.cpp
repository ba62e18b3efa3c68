#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "varn/agent/MCPServer.h"
#include "varn/agent/MCPValidation.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/ClipTranscript.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Base64.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Text.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// 2026-12-09T00:00:00Z.
constexpr Timestamp kDec9 = 1796774400;

constexpr char kA[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
constexpr char kB[] = "0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9";
constexpr char kC[] = "8A1F0C3E-1B2C-4D5E-9F00-112233445566";
constexpr char kD[] = "11111111-2222-4333-8444-555555555555";

constexpr char kNotFound[] = "Kein zugänglicher Clip gefunden. IDs liefert varn_list_clips.";
constexpr char kLocalOnly[] =
    "Clip bleibt auf diesem Mac. Kein Bild, kein Transkript über MCP; einen freigegebenen, "
    "ungeschützten Clip wählen.";
constexpr char kNoFrame[] =
    "Kein Bild verfügbar. Einen anderen abspielbaren Clip oder Zeitpunkt wählen.";

// What the video file of a test clip holds.
enum class Video {
    bytes,  // a few bytes that no player reads
    wide,   // 3 s of H.264, 2048 × 48 at 10 fps
};

struct ClipRecipe {
    std::string id;
    MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat;
    Timestamp createdAt = kDec9;
    std::optional<std::string> title{};
    double duration = 10;
    double trimStart = 0;
    std::optional<double> trimEnd{};
    std::vector<FrameMarker> markers{};
    std::vector<ClickEvent> clicks{};
    // Saved through the store (and sealed) when present.
    std::optional<std::vector<ClipTranscriptSegment>> transcript{};
    Video video = Video::bytes;
};

FrameMarker marker(double time, FrameMarker::Kind kind, std::optional<std::string> quote = {},
                   Point point = {0.5, 0.5}) {
    return {.time = time, .kind = kind, .point = point, .quote = std::move(quote)};
}

// A server over a clip library in the sandbox, made with the store's own operations.
class MCPServerClipToolsTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        keys_ = std::make_shared<InMemoryJournalKey>(crypto::randomKey());
        store_ = std::make_shared<ClipStore>(root() / "Clips", keys_);
        start();
    }

    void start(ProtectedContent content = ProtectedContent::withheld) {
        MCPServer::Config config;
        config.validationLog.emplace(logFile(), 262144);
        config.includeProtected = content;
        config.clips = [this] {
            ++listings_;
            return store_->list();
        };
        config.frames = frames_;
        server_.emplace(std::move(config));
    }

    ClipPackage make(const ClipRecipe& recipe) {
        const fs::path partial = store_->makePartial(recipe.id, recipe.profile);
        ClipManifest manifest({
            .id = recipe.id,
            .createdAt = recipe.createdAt,
            .duration = recipe.video == Video::wide ? 3 : recipe.duration,
            .pixelWidth = recipe.video == Video::wide ? 2048 : 1280,
            .pixelHeight = recipe.video == Video::wide ? 48 : 720,
            .fps = recipe.video == Video::wide ? 10 : 30,
            .source = ClipSource::Display{.displayID = 1},
            .audio = {.microphone = true, .systemAudio = false},
            .markers = recipe.markers,
            .clicks = recipe.clicks,
            .profile = recipe.profile,
            .state = ClipState::ready(),
            .transcript =
                recipe.transcript ? ClipTranscriptState::ready : ClipTranscriptState::none,
            .autoZoomOnClick = false,
            .studioStyle = ClipStudioStyle::original,
            .title = recipe.title,
        });
        manifest.trim = ClipTrim(recipe.trimStart, recipe.trimEnd.value_or(manifest.duration),
                                 manifest.duration);
        if (recipe.video == Video::wide) {
            EXPECT_TRUE(testing::writeTestClip(
                partial / "clip.mp4",
                {.width = 2048, .height = 48, .fps = 10, .frames = 30, .gop = 10, .bFrames = 0}));
        } else {
            testing::writeFile(partial / "clip.mp4", "video " + recipe.id);
        }
        ClipPackage package = store_->finalize(partial, manifest);
        if (recipe.transcript) store_->saveTranscript(*recipe.transcript, package);
        return *store_->load(package.url);
    }

    // A transcript file written behind the store's back: the seal no longer matches it.
    void tamper(const std::string& id) {
        testing::writeFile(store_->root() / (id + ".varnclip") / "transcript.json",
                           R"([{"start":0,"end":1,"text":"Geändert"}])");
    }

    // The whole reply object of one tools/call.
    Json reply(const std::string& tool, const Json& arguments) {
        const Json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", tool}, {"arguments", arguments}}}};
        const auto line = server_->handle(request.dump());
        EXPECT_TRUE(line);
        return line ? *json::parse(*line) : Json();
    }
    // The tool result of one call.
    Json call(const std::string& tool, const Json& arguments) {
        return reply(tool, arguments)["result"];
    }
    // The payload of a successful call, after checking that its text is the same JSON.
    Json payload(const std::string& tool, const Json& arguments) {
        const Json result = call(tool, arguments);
        EXPECT_EQ(result["isError"], false) << result.dump();
        const Json& content = result["content"];
        EXPECT_EQ(*json::parse(content.back()["text"].get<std::string>()),
                  result["structuredContent"]);
        return result["structuredContent"];
    }

    static Json refusal(const std::string& code, const std::string& clip, const std::string& tool,
                        const std::string& message,
                        std::optional<std::string_view> example = std::nullopt) {
        const std::string text = code + ": " + message + " " + MCPValidation::hint(tool, example);
        return {{"content", Json::array({{{"type", "text"}, {"text", text}}})},
                {"isError", true},
                {"structuredContent", {{"clip", clip}, {"error", code}}}};
    }

    static std::vector<std::string> ids(const Json& list) {
        std::vector<std::string> out;
        for (const Json& entry : list["clips"])
            out.push_back(entry["id"].get<std::string>());
        return out;
    }

    fs::path logFile() const { return root() / "log" / "mcp-validation.jsonl"; }
    // The frame maker of the next start(): the real decoder unless a test sets another.
    ClipFrameMaker::Function frames_ = ClipFrameMaker::inProcess;
    std::vector<Json> records() const {
        std::vector<Json> out;
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            Json record = *json::parse(line);
            record.erase("ts");
            out.push_back(std::move(record));
        }
        return out;
    }

    std::shared_ptr<InMemoryJournalKey> keys_;
    std::shared_ptr<ClipStore> store_;
    std::optional<MCPServer> server_;
    int listings_ = 0;
};

// The clip the entry tests look at: a trimmed window (1 … 8.25 s) that drops markers, clicks
// and segments outside it; markers with a quotable quote, without one and with one that was
// never said.
ClipRecipe budgetClip() {
    return {.id = kA,
            .title = "Preisliste Q3",
            .trimStart = 1,
            .trimEnd = 8.25,
            .markers = {marker(0.5, FrameMarker::Kind::pen, "Vor dem Schnitt"),
                        marker(2.349, FrameMarker::Kind::arrow, " Das Budget steht.\n",
                               {0.12345, 0.98765}),
                        marker(3.0, FrameMarker::Kind::pin),
                        marker(5.0, FrameMarker::Kind::rect, "Nie gesagt", {-0.25, 1.5}),
                        marker(8.25, FrameMarker::Kind::pin, "Grüße an alle")},
            .clicks = {{.time = 2, .point = {0.5, 0.5}},
                       {.time = 3, .point = {1.2, 0.5}},
                       {.time = 9, .point = {0.5, 0.5}}},
            .transcript = std::vector<ClipTranscriptSegment>{
                {.start = 0.5, .end = 2.0, .text = "Vor dem Schnitt"},
                {.start = 1.5, .end = 3.0, .text = "  Das Budget steht.\n"},
                {.start = 4.0, .end = 5.0, .text = "   "},
                {.start = 6.0, .end = 7.5, .text = "Grüße an alle"},
                {.start = 8.0, .end = 9.0, .text = "Nach dem Schnitt"}}};
}

Json budgetEntry() {
    const std::string a = kA;
    return {{"id", a},
            {"profile", "privat"},
            {"created_at", "2026-12-09T00:00:00Z"},
            {"duration_s", 7.3},
            {"marker_count", 3},
            {"click_count", 1},
            {"source", "display"},
            {"state", "ready"},
            {"width", 1280},
            {"height", 720},
            {"withheld", false},
            {"title", "Preisliste Q3"},
            {"transcript", "ready"},
            {"studio_style", "original"},
            {"playback", "varn://clip/" + a + "?t=0.0"},
            {"markers",
             {{{"number", 1},
               {"t", 1.3},
               {"time", "0:01"},
               {"kind", "arrow"},
               {"point", {{"x", 0.123}, {"y", 0.988}}},
               {"playback", "varn://clip/" + a + "?t=1.3"},
               {"quote", "Das Budget steht."}},
              {{"number", 2},
               {"t", 2.0},
               {"time", "0:02"},
               {"kind", "pin"},
               {"point", {{"x", 0.5}, {"y", 0.5}}},
               {"playback", "varn://clip/" + a + "?t=2.0"}},
              {{"number", 3},
               {"t", 4.0},
               {"time", "0:04"},
               {"kind", "rect"},
               {"point", {{"x", -0.25}, {"y", 1.5}}},
               {"playback", "varn://clip/" + a + "?t=4.0"}}}}};
}

TEST_F(MCPServerClipToolsTest, ListShowsTheTrimmedClipAndWithholdsLocalOnlyClips) {
    make(budgetClip());
    make({.id = kB,
          .profile = MeetingPrivacyProfile::kunde,
          .createdAt = kDec9 + 60,
          .title = "Kundenprojekt",
          .markers = {marker(1, FrameMarker::Kind::pin)},
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Geheim"}}});
    // A folder that is no package and a package without its seal never fail the list.
    testing::writeFile(store_->root() / (std::string(kC) + ".varnclip") / "manifest.json", "{");
    make({.id = kD, .createdAt = kDec9 + 120});
    fs::remove(store_->root() / (std::string(kD) + ".varnclip") / "profile.seal");

    EXPECT_EQ(payload("varn_list_clips", Json::object()),
              (Json{{"schema", "varn.clips.agent/v1"},
                    {"total", 1},
                    {"clips", Json::array({budgetEntry()})}}));

    start(ProtectedContent::included);
    const Json list = payload("varn_list_clips", Json::object());
    EXPECT_EQ(list["total"], 3);
    EXPECT_EQ(ids(list), (std::vector<std::string>{kD, kB, kA}));
    const Json reason =
        "Profil kunde: bleibt auf diesem Mac, nur Metadaten (kein Titel, kein "
        "Bild, kein Transkript)";
    const Json withheld = list["clips"][1];
    EXPECT_EQ(withheld, (Json{{"id", kB},
                              {"profile", "kunde"},
                              {"created_at", "2026-12-09T00:01:00Z"},
                              {"duration_s", 10.0},
                              {"marker_count", 1},
                              {"click_count", 0},
                              {"source", "display"},
                              {"state", "ready"},
                              {"width", 1280},
                              {"height", 720},
                              {"withheld", true},
                              {"title", nullptr},
                              {"withheld_reason", reason}}));
    EXPECT_EQ(list["clips"][0]["withheld_reason"],
              "Profil privat: bleibt auf diesem Mac, nur "
              "Metadaten (kein Titel, kein Bild, kein "
              "Transkript)");
    EXPECT_EQ(list["clips"][2], budgetEntry());
}

// The edited transcript hides the clip without the switch and leaves only its metadata with
// it; the frame tool refuses it either way and the search never reads it.
TEST_F(MCPServerClipToolsTest, ATranscriptChangedAfterSealingIsWithheld) {
    make({.id = kA,
          .title = "Angebot",
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    make({.id = kB, .createdAt = kDec9 - 60, .title = "Angebot alt"});
    tamper(kA);
    const Json frame{{"clip_id", kA}, {"timestamp_s", 0.5}};

    const Json list = payload("varn_list_clips", Json::object());
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{kB});
    EXPECT_EQ(call("varn_get_clip_frame", frame),
              refusal("not_found", kA, "varn_get_clip_frame", kNotFound));
    EXPECT_EQ(call("varn_get_clip", {{"clip_id", kA}}),
              refusal("not_found", kA, "varn_get_clip", kNotFound));

    start(ProtectedContent::included);
    const Json withFlag = payload("varn_list_clips", Json::object());
    EXPECT_EQ(withFlag["total"], 2);
    EXPECT_EQ(withFlag["clips"][0]["withheld"], true);
    EXPECT_EQ(withFlag["clips"][0]["title"], nullptr);
    EXPECT_EQ(call("varn_get_clip_frame", frame),
              refusal("local_only", kA, "varn_get_clip_frame", kLocalOnly));
    EXPECT_EQ(call("varn_get_clip", {{"clip_id", kA}}),
              refusal("local_only", kA, "varn_get_clip", kLocalOnly));
    const Json found = payload("varn_search_clips", {{"query", "Angebot"}});
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["clip_id"], kB);
}

// One store serves every call, as in the executable: what the app changes between two calls,
// a manifest edit of the same length included, shows at the next one.
TEST_F(MCPServerClipToolsTest, EveryCallSeesTheLibraryAsItIsNow) {
    const ClipPackage a =
        make({.id = kA,
              .title = "Angebot A",
              .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    const ClipPackage b = make({.id = kB, .createdAt = kDec9 - 60, .title = "Angebot B"});
    EXPECT_EQ(payload("varn_list_clips", Json::object())["total"], 2);

    const ClipPackage retitled =
        store_->modify(a, [](ClipManifest& manifest) { manifest.title = "Angebot Z"; });
    EXPECT_EQ(payload("varn_list_clips", Json::object())["clips"][0]["title"], "Angebot Z");
    const Json found = payload("varn_search_clips", {{"query", "angebot z"}});
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["field"], "title");

    ClipPackage local = retitled;
    local.manifest.profile = MeetingPrivacyProfile::kunde;
    store_->update(local);
    const Json list = payload("varn_list_clips", Json::object());
    EXPECT_EQ(list["total"], 1);
    EXPECT_EQ(ids(list), std::vector<std::string>{kB});

    store_->remove(b);
    EXPECT_EQ(payload("varn_list_clips", Json::object())["total"], 0);
    EXPECT_EQ(listings_, 5);
}

// The change lands between the search's access decision and its transcript read: the clip
// counted as fully accessible is still skipped, its title included.
TEST_F(MCPServerClipToolsTest, SearchSkipsAClipChangedAfterItsAccessDecision) {
    make({.id = kA,
          .title = "Angebot",
          .transcript = std::vector<ClipTranscriptSegment>{{0, 1, "Angebot gesendet"}}});
    make({.id = kB,
          .createdAt = kDec9 - 60,
          .title = "Angebot alt",
          .transcript = std::vector<ClipTranscriptSegment>{}});
    std::vector<std::string> seen;
    server_->afterClipAccessForTesting = [&](const ClipPackage& package) {
        seen.push_back(package.manifest.id);
        if (package.manifest.id == kA) tamper(kA);
    };
    const Json found = payload("varn_search_clips", {{"query", "angebot"}});
    EXPECT_EQ(seen, (std::vector<std::string>{kA, kB}));
    ASSERT_EQ(found["count"], 1);
    EXPECT_EQ(found["hits"][0]["clip_id"], kB);
    EXPECT_EQ(listings_, 1) << "the library is asked once per call";
}

TEST_F(MCPServerClipToolsTest, LimitsFiltersAndOrder) {
    // Equal creation times keep the order of the callback, whatever it is.
    make({.id = kA, .createdAt = kDec9});
    make({.id = kB, .createdAt = kDec9});
    make({.id = kC, .profile = MeetingPrivacyProfile::mireth, .createdAt = kDec9 + 86400});
    make({.id = kD, .createdAt = kDec9 - 1});
    std::vector<std::string> order;
    for (const ClipPackage& package : store_->list())
        order.push_back(package.manifest.id);
    ASSERT_EQ(order.front(), kC);
    const std::vector<std::string> tied{order[1], order[2]};

    struct Case {
        Json arguments;
        std::vector<std::string> expected;
        int total;
    };
    const std::vector<Case> cases{
        {Json::object(), {kC, tied[0], tied[1], kD}, 4},
        {{{"limit", 0}}, {kC}, 4},
        {{{"limit", 2}}, {kC, tied[0]}, 4},
        {{{"profile", "privat"}}, {tied[0], tied[1], kD}, 3},
        {{{"since", "2026-12-09"}, {"until", "2026-12-09"}}, {tied[0], tied[1]}, 2},
        {{{"until", "2026-12-09T00:00:00Z"}}, {tied[0], tied[1], kD}, 3},
        {{{"since", "2026-12-09T00:00:00Z"}, {"until", "2026-12-10T00:00:00Z"}},
         {kC, tied[0], tied[1]},
         3},
    };
    for (const Case& c : cases) {
        const Json list = payload("varn_list_clips", c.arguments);
        EXPECT_EQ(ids(list), c.expected) << c.arguments.dump();
        EXPECT_EQ(list["total"], c.total) << c.arguments.dump();
    }

    // The callback's order, reversed for the tied pair, is kept for them.
    MCPServer::Config config;
    config.clips = [this] {
        auto packages = store_->list();
        std::swap(packages[1], packages[2]);
        return packages;
    };
    MCPServer reversed(std::move(config));
    const Json list = reversed.listClips({});
    EXPECT_EQ(ids(list), (std::vector<std::string>{kC, tied[1], tied[0], kD}));
}

TEST_F(MCPServerClipToolsTest, ListShowsAtMostTwoHundredClips) {
    for (int i = 0; i < 201; ++i) {
        char id[37];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        make({.id = id, .createdAt = kDec9 + i});
    }
    const Json list = payload("varn_list_clips", {{"limit", 500}});
    EXPECT_EQ(list["total"], 201);
    EXPECT_EQ(list["clips"].size(), 200u);
    EXPECT_EQ(list["clips"][0]["id"], "00000000-0000-4000-8000-000000000200");
}

TEST_F(MCPServerClipToolsTest, SearchFoldsWordsAndOrdersHits) {
    make(budgetClip());
    make({.id = kB,
          .createdAt = kDec9 + 60,
          .title = "Grüße vom Team",
          .markers = {marker(1, FrameMarker::Kind::pin),
                      marker(2.5, FrameMarker::Kind::pen, "grusse")},
          .transcript = std::vector<ClipTranscriptSegment>{
              {1, 2, "GRÜSSE aus Berlin"}, {2, 3, "grusse"}, {3, 4, "Nichts weiter"}}});
    const std::string b = kB;
    const auto hit = [](const std::string& id, const std::string& title, const std::string& field,
                        const std::string& quote) {
        return Json{{"clip_id", id},
                    {"clip_title", title},
                    {"created_at", id == kB ? "2026-12-09T00:01:00Z" : "2026-12-09T00:00:00Z"},
                    {"profile", "privat"},
                    {"field", field},
                    {"quote", quote}};
    };
    Json title = hit(b, "Grüße vom Team", "title", "Grüße vom Team");
    Json first = hit(b, "Grüße vom Team", "transcript", "GRÜSSE aus Berlin");
    first.update({{"t", 1.0}, {"time", "0:01"}, {"playback", "varn://clip/" + b + "?t=1.0"}});
    Json second = hit(b, "Grüße vom Team", "transcript", "grusse");
    second.update({{"t", 2.0}, {"time", "0:02"}, {"playback", "varn://clip/" + b + "?t=2.0"}});
    Json quoted = hit(b, "Grüße vom Team", "marker", "grusse");
    quoted.update({{"t", 2.5},
                   {"time", "0:03"},
                   {"playback", "varn://clip/" + b + "?t=2.5"},
                   {"marker_number", 2}});
    Json older = hit(kA, "Preisliste Q3", "transcript", "Grüße an alle");
    older.update(
        {{"t", 5.0}, {"time", "0:05"}, {"playback", std::string("varn://clip/") + kA + "?t=5.0"}});

    EXPECT_EQ(payload("varn_search_clips", {{"query", "Grüße"}}),
              (Json{{"query", "Grüße"},
                    {"count", 5},
                    {"hits", Json::array({title, first, second, quoted, older})}}));
    EXPECT_EQ(payload("varn_search_clips", {{"query", "Grüße"}, {"limit", 1}}),
              (Json{{"query", "Grüße"}, {"count", 1}, {"hits", Json::array({title})}}));
    EXPECT_EQ(payload("varn_search_clips", {{"query", "grüsse"}, {"fields", {"marker"}}})["hits"],
              Json::array({quoted}));

    struct Case {
        Json arguments;
        std::vector<std::string> fields;  // of the hits, in order
    };
    const std::vector<Case> cases{
        // Containment, not word equality; every word in the same text.
        {{{"query", "preis"}}, {"title"}},
        {{{"query", "BUDGET steht"}}, {"transcript", "marker"}},
        {{{"query", "budget berlin"}}, {}},
        // Outside the window, never said, or said only outside it.
        {{{"query", "Schnitt"}}, {}},
        {{{"query", "Nie gesagt"}}, {}},
        {{{"query", "budget"}, {"fields", "marker"}}, {"marker"}},
        {{{"query", "budget"}, {"fields", {"title"}}}, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> fields;
        const Json found = payload("varn_search_clips", c.arguments);
        for (const Json& entry : found["hits"])
            fields.push_back(entry["field"].get<std::string>());
        EXPECT_EQ(fields, c.fields) << c.arguments.dump();
    }

    EXPECT_TRUE(MCPServer::matchesAllWords("Preisliste", {"preis"}));
    EXPECT_TRUE(MCPServer::matchesAllWords("Alles", {}));
    EXPECT_FALSE(MCPServer::matchesAllWords("Preis", {"preis", "liste"}));
}

TEST_F(MCPServerClipToolsTest, SearchQuotesTheFirstFourHundredCharacters) {
    std::string said;
    for (int i = 0; i < 450; ++i)
        said += "é";
    make({.id = kA, .transcript = std::vector<ClipTranscriptSegment>{{0, 1, said}}});
    const Json found = payload("varn_search_clips", {{"query", "e"}});
    ASSERT_EQ(found["count"], 1);
    std::string expected;
    for (int i = 0; i < 400; ++i)
        expected += "é";
    EXPECT_EQ(found["hits"][0]["quote"], expected);
}

TEST_F(MCPServerClipToolsTest, MissingArgumentsAreRejectedAndLogged) {
    struct Case {
        std::string tool;
        Json arguments;
        std::string param;
    };
    const std::vector<Case> cases{
        {"varn_search_clips", {{"limit", 2}}, "query"},
        {"varn_get_clip_frame", {{"timestamp_s", 1}}, "clip_id"},
        {"varn_get_clip_frame", {{"clip_id", kA}}, "timestamp_s"},
    };
    std::vector<Json> expected;
    for (const Case& c : cases) {
        const Json answer = reply(c.tool, c.arguments);
        EXPECT_EQ(answer["error"]["code"], -32602) << c.tool << " " << c.param;
        Json keys = Json::array();
        for (const auto& [key, value] : c.arguments.items())
            keys.push_back(key);
        expected.push_back({{"tool", c.tool},
                            {"category", "missing_param"},
                            {"param", c.param},
                            {"arg_keys", keys}});
    }
    EXPECT_EQ(records(), expected);
}

TEST_F(MCPServerClipToolsTest, GetClipShowsTranscriptAndOnlyACoveringLiveLink) {
    ClipPackage package = make(budgetClip());
    make({.id = kB,
          .profile = MeetingPrivacyProfile::kunde,
          .transcript = std::vector<ClipTranscriptSegment>{}});
    const std::string a = kA;

    Json expected = budgetEntry();
    expected["schema"] = "varn.clips.agent/v1";
    expected["transcript_segments"] = {{{"t", 0.5},
                                        {"end", 2.0},
                                        {"time", "0:01"},
                                        {"text", "Das Budget steht."},
                                        {"playback", "varn://clip/" + a + "?t=0.5"}},
                                       {{"t", 5.0},
                                        {"end", 6.5},
                                        {"time", "0:05"},
                                        {"text", "Grüße an alle"},
                                        {"playback", "varn://clip/" + a + "?t=5.0"}}};
    // A lower-case id finds the clip; the payload names it in upper case.
    EXPECT_EQ(payload("varn_get_clip", {{"clip_id", text::asciiLowercased(a)}}), expected);

    const std::string url = "https://clips.example.org/s/abc";
    const auto withLink = [&](ClipShareLink::State state, std::optional<std::string> link,
                              std::optional<ClipTrim> shared) {
        store_->saveLink(
            ClipShareLink("r1", std::move(link), "clips.example.org", kDec9, state, shared),
            package);
        return payload("varn_get_clip", {{"clip_id", a}}).contains("share_url");
    };
    const ClipTrim window(1, 8.25, 10);
    EXPECT_FALSE(withLink(ClipShareLink::State::pending, url, window));
    EXPECT_FALSE(withLink(ClipShareLink::State::live, std::nullopt, window));
    EXPECT_FALSE(withLink(ClipShareLink::State::live, url, std::nullopt));
    EXPECT_FALSE(withLink(ClipShareLink::State::live, url, ClipTrim(0.9, 8.25, 10)));
    EXPECT_TRUE(withLink(ClipShareLink::State::live, url, ClipTrim(0.999, 8.251, 10)));
    EXPECT_EQ(payload("varn_get_clip", {{"clip_id", a}})["share_url"], url);
    // Widening the trim keeps the address, narrowing it drops it.
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(0.5, 9, 10); });
    EXPECT_TRUE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(2, 8, 10); });
    EXPECT_FALSE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));
    // A link that no longer verifies is left out.
    testing::writeFile(package.url / "link.json", "{}");
    package = store_->modify(package, [](ClipManifest& m) { m.trim = ClipTrim(1, 8.25, 10); });
    EXPECT_FALSE(payload("varn_get_clip", {{"clip_id", a}}).contains("share_url"));

    struct Case {
        std::string clip;
        ProtectedContent content;
        Json expected;
    };
    const std::vector<Case> cases{
        {"nope", ProtectedContent::withheld,
         refusal("not_found", "nope", "varn_get_clip", kNotFound)},
        {kC, ProtectedContent::withheld, refusal("not_found", kC, "varn_get_clip", kNotFound)},
        {kB, ProtectedContent::withheld, refusal("not_found", kB, "varn_get_clip", kNotFound)},
        {kB, ProtectedContent::included, refusal("local_only", kB, "varn_get_clip", kLocalOnly)},
    };
    for (const Case& c : cases) {
        start(c.content);
        EXPECT_EQ(call("varn_get_clip", {{"clip_id", c.clip}}), c.expected) << c.clip;
    }
}

TEST_F(MCPServerClipToolsTest, FrameIsAnImageWithItsMoment) {
    make({.id = kA,
          .title = "Dashboard",
          .markers = {marker(1.4, FrameMarker::Kind::arrow, "Hier klicken", {0.3333, 0.6667})},
          .transcript = std::vector<ClipTranscriptSegment>{{0.5, 1.5, "Hier klicken"}},
          .video = Video::wide});
    const std::string a = kA;
    const Json result = call("varn_get_clip_frame", {{"clip_id", text::asciiLowercased(a)},
                                                     {"timestamp_s", 1.0},
                                                     {"max_width", 50},
                                                     {"format", "PNG"}});
    ASSERT_EQ(result["isError"], false) << result.dump();
    ASSERT_EQ(result["content"].size(), 2u);
    const Json& image = result["content"][0];
    EXPECT_EQ(image["type"], "image");
    EXPECT_EQ(image["mimeType"], "image/png");
    const auto data = base64::decode(image["data"].get<std::string>());
    ASSERT_TRUE(data);
    const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), data->begin()));
    const Json& frame = result["structuredContent"];
    EXPECT_EQ(result["content"][1]["type"], "text");
    EXPECT_EQ(*json::parse(result["content"][1]["text"].get<std::string>()), frame);
    EXPECT_EQ(frame["bytes"], data->size());
    EXPECT_EQ(frame["width"], 160);
    EXPECT_GE(frame["height"], 1);
    Json expected{
        {"schema", "varn.clips.agent/v1"},
        {"clip_id", a},
        {"title", "Dashboard"},
        {"t", 1.0},
        {"time", "0:01"},
        {"duration_s", 3.0},
        {"width", frame["width"]},
        {"height", frame["height"]},
        {"mime_type", "image/png"},
        {"bytes", data->size()},
        {"style", "original"},
        {"playback", "varn://clip/" + a + "?t=1.0"},
        {"quote", "Hier klicken"},
        {"marker",
         {{"number", 1}, {"kind", "arrow"}, {"t", 1.4}, {"point", {{"x", 0.333}, {"y", 0.667}}}}}};
    EXPECT_EQ(frame, expected);

    // JPEG by default at 1280 px; the cap is at most 1920 px.
    const Json jpeg = call("varn_get_clip_frame", {{"clip_id", a}, {"timestamp_s", 2.95}});
    EXPECT_EQ(jpeg["content"][0]["mimeType"], "image/jpeg");
    EXPECT_EQ(jpeg["structuredContent"]["mime_type"], "image/jpeg");
    EXPECT_EQ(jpeg["structuredContent"]["width"], 1280);
    EXPECT_FALSE(jpeg["structuredContent"].contains("marker"));
    const auto jpegData = base64::decode(jpeg["content"][0]["data"].get<std::string>());
    ASSERT_TRUE(jpegData && jpegData->size() > 2);
    EXPECT_EQ((*jpegData)[0], 0xFF);
    EXPECT_EQ((*jpegData)[1], 0xD8);
    const Json wide =
        call("varn_get_clip_frame", {{"clip_id", a}, {"timestamp_s", 0}, {"max_width", 5000}});
    EXPECT_EQ(wide["structuredContent"]["width"], 1920);
    const Json styled =
        call("varn_get_clip_frame",
             {{"clip_id", a}, {"timestamp_s", 0}, {"max_width", 5000}, {"style", "warmStone"}});
    EXPECT_EQ(styled["structuredContent"]["style"], "warmStone");
    EXPECT_LE(styled["structuredContent"]["width"], 1920);

    // From a playback address, which gives the time as well.
    const Json addressed =
        call("varn_get_clip_frame",
             {{"clip_id", "varn://clip/" + a + "?t=1.0"}, {"format", "png"}, {"max_width", 50}});
    EXPECT_EQ(addressed["structuredContent"], frame);
    EXPECT_TRUE(records().empty());
}

TEST_F(MCPServerClipToolsTest, FrameRefusals) {
    make({.id = kA,
          .trimStart = 0.5,
          .trimEnd = 2.75,
          .transcript = std::vector<ClipTranscriptSegment>{},
          .video = Video::wide});
    make({.id = kB, .createdAt = kDec9 - 60, .transcript = std::vector<ClipTranscriptSegment>{}});
    make({.id = kC,
          .profile = MeetingPrivacyProfile::kunde,
          .createdAt = kDec9 - 120,
          .transcript = std::vector<ClipTranscriptSegment>{},
          .video = Video::wide});
    // Sealed without a transcript entry: the file that appears later does not match the seal.
    make({.id = kD, .createdAt = kDec9 - 180, .video = Video::wide});
    tamper(kD);

    const std::string lower = text::asciiLowercased(kA);
    const std::string outOfRange = "timestamp_s liegt außerhalb des Ausschnitts (0 bis 2.25 s).";
    struct Case {
        Json arguments;
        ProtectedContent content;
        Json expected;
    };
    const std::vector<Case> cases{
        {{{"clip_id", lower}, {"timestamp_s", 2.26}},
         ProtectedContent::withheld,
         refusal("out_of_range", lower, "varn_get_clip_frame", outOfRange,
                 R"({"clip_id":"<uuid>","timestamp_s":0})")},
        {{{"clip_id", kB}, {"timestamp_s", 1}},
         ProtectedContent::withheld,
         refusal("no_frame", kB, "varn_get_clip_frame", kNoFrame)},
        {{{"clip_id", "kein-clip"}, {"timestamp_s", 1}},
         ProtectedContent::withheld,
         refusal("not_found", "kein-clip", "varn_get_clip_frame", kNotFound)},
        {{{"clip_id", "00000000-0000-4000-8000-000000000000"}, {"timestamp_s", 1}},
         ProtectedContent::withheld,
         refusal("not_found", "00000000-0000-4000-8000-000000000000", "varn_get_clip_frame",
                 kNotFound)},
        {{{"clip_id", kC}, {"timestamp_s", 1}},
         ProtectedContent::withheld,
         refusal("not_found", kC, "varn_get_clip_frame", kNotFound)},
        {{{"clip_id", kC}, {"timestamp_s", 1}},
         ProtectedContent::included,
         refusal("local_only", kC, "varn_get_clip_frame", kLocalOnly)},
        {{{"clip_id", kD}, {"timestamp_s", 1}},
         ProtectedContent::withheld,
         refusal("not_found", kD, "varn_get_clip_frame", kNotFound)},
        {{{"clip_id", kD}, {"timestamp_s", 1}},
         ProtectedContent::included,
         refusal("local_only", kD, "varn_get_clip_frame", kLocalOnly)},
    };
    for (const Case& c : cases) {
        start(c.content);
        EXPECT_EQ(call("varn_get_clip_frame", c.arguments), c.expected) << c.arguments.dump();
    }
    // Only out_of_range is recorded, with the call's argument names.
    EXPECT_EQ(records(), std::vector<Json>({{{"tool", "varn_get_clip_frame"},
                                             {"category", "out_of_range"},
                                             {"param", "timestamp_s"},
                                             {"arg_keys", {"clip_id", "timestamp_s"}}}}));
}

// −0 is a valid instant (not negative); every time the reply writes shows it as 0.
TEST_F(MCPServerClipToolsTest, MinusZeroIsWrittenAsZero) {
    make({.id = kA, .transcript = std::vector<ClipTranscriptSegment>{}});
    frames_ = [](const ClipPackage&, const ClipFrameMaker::Order&) {
        return ClipFrameMaker::Result(ClipFrameMaker::Frame{
            .data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, .width = 2, .height = 3});
    };
    start();
    const std::string a = kA;
    const std::vector<Json> cases{
        {{"clip_id", a}, {"timestamp_s", -0.0}},       {{"clip_id", a}, {"timestamp_s", "-0"}},
        {{"clip_id", a}, {"timestamp_s", "-0.0"}},     {{"clip_id", "varn://clip/" + a + "?t=-0"}},
        {{"clip_id", "varn://clip/" + a + "?t=-0.0"}},
    };
    for (const Json& arguments : cases) {
        const Json request{{"jsonrpc", "2.0"},
                           {"id", 1},
                           {"method", "tools/call"},
                           {"params", {{"name", "varn_get_clip_frame"}, {"arguments", arguments}}}};
        const std::optional<std::string> line = server_->handle(request.dump());
        ASSERT_TRUE(line) << arguments.dump();
        EXPECT_EQ(line->find("-0.0"), std::string::npos) << *line;
        const Json frame = (*json::parse(*line))["result"]["structuredContent"];
        ASSERT_TRUE(frame["t"].is_number_float()) << *line;
        EXPECT_EQ(frame["t"].dump(), "0.0") << arguments.dump();
        EXPECT_EQ(frame["playback"], "varn://clip/" + a + "?t=0.0") << arguments.dump();
    }
}

// The frame maker only decodes: every check stays with the tool, the seal is checked again
// after the maker returns, and a maker's failure is no_frame.
TEST_F(MCPServerClipToolsTest, FrameMakerOnlyDecodes) {
    make({.id = kA,
          .trimEnd = 2.5,
          .transcript = std::vector<ClipTranscriptSegment>{{0.5, 1.5, "Hier"}},
          .video = Video::wide});
    const fs::path folder = store_->root() / (std::string(kA) + ".varnclip");
    const ClipFrameMaker::Frame made{
        .data = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, .width = 2, .height = 3};
    const Json arguments{
        {"clip_id", kA}, {"timestamp_s", 1.25}, {"max_width", 50}, {"style", "obsidian"}};
    const Json localOnly = refusal("local_only", kA, "varn_get_clip_frame", kLocalOnly);
    const Json noFrame = refusal("no_frame", kA, "varn_get_clip_frame", kNoFrame);
    const Json notEncoded =
        refusal("no_frame", kA, "varn_get_clip_frame", "Bild ließ sich nicht kodieren.");
    struct Case {
        const char* what;
        std::function<void()> whileMaking;             // what the app does while the frame is made
        std::optional<ClipFrameMaker::Result> result;  // no value: no maker at all
        std::optional<Json> expected;                  // no value: the frame
    };
    const std::vector<Case> cases{
        {"a frame", [] {}, made, std::nullopt},
        {"no maker", [] {}, std::nullopt, noFrame},
        {"no frame", [] {}, Unexpected(ClipFrameMaker::Failure::noFrame), noFrame},
        {"not encoded", [] {}, Unexpected(ClipFrameMaker::Failure::notEncoded), notEncoded},
        {"transcript changed", [this] { tamper(kA); }, made, localOnly},
        {"video changed", [&folder] { testing::writeFile(folder / "clip.mp4", "anderes Video"); },
         made, localOnly},
        {"lock mark set",
         [this] { testing::writeFile(*ClipProfileSeal::lockURL(kA, store_->root()), ""); }, made,
         localOnly},
        // As before the child: a frame that could not be read is no_frame whatever changed.
        {"transcript changed, no frame", [this] { tamper(kA); },
         Unexpected(ClipFrameMaker::Failure::noFrame), noFrame},
    };
    const fs::path saved = root() / "saved";
    fs::copy(folder, saved, fs::copy_options::recursive);
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::copy(saved, folder, fs::copy_options::recursive);
        fs::remove(*ClipProfileSeal::lockURL(kA, store_->root()));
        std::vector<ClipFrameMaker::Order> orders;
        frames_ = nullptr;
        if (c.result) {
            frames_ = [&](const ClipPackage& package, const ClipFrameMaker::Order& order) {
                EXPECT_EQ(package.id(), kA);
                orders.push_back(order);
                c.whileMaking();
                return *c.result;
            };
        }
        start();
        const Json result = call("varn_get_clip_frame", arguments);
        if (c.expected) {
            EXPECT_EQ(result, *c.expected) << c.what;
        } else {
            EXPECT_EQ(result["isError"], false) << c.what;
            EXPECT_EQ(result["structuredContent"]["width"], 2) << c.what;
            EXPECT_EQ(result["structuredContent"]["height"], 3) << c.what;
            EXPECT_EQ(result["structuredContent"]["bytes"], 8) << c.what;
            EXPECT_EQ(result["content"][0]["data"], base64::encode(made.data)) << c.what;
        }
        if (c.result) {
            EXPECT_EQ(
                orders,
                (std::vector<ClipFrameMaker::Order>{{.time = 1.25,
                                                     .style = ClipStudioStyle::obsidian,
                                                     .maxWidth = 160,
                                                     .format = ClipFrameMaker::Format::jpeg}}))
                << c.what;
        }
    }

    // Refused before any frame is made: out of range, and a seal that no longer matches.
    fs::remove_all(folder);
    fs::copy(saved, folder, fs::copy_options::recursive);
    int calls = 0;
    frames_ = [&calls](const ClipPackage&, const ClipFrameMaker::Order&) {
        ++calls;
        return ClipFrameMaker::Result(Unexpected(ClipFrameMaker::Failure::noFrame));
    };
    start(ProtectedContent::included);
    EXPECT_EQ(call("varn_get_clip_frame",
                   {{"clip_id", kA}, {"timestamp_s", 2.6}})["structuredContent"]["error"],
              "out_of_range");
    tamper(kA);
    EXPECT_EQ(call("varn_get_clip_frame", arguments), localOnly);
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace varn
