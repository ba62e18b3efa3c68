// The fixture of the clip tool tests: a server over a clip library in the sandbox, made with
// the store's own operations, and the clip family over the same library for its seams.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "varn/agent/ClipTools.h"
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
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"
#include "varn/testing/TestKeys.h"

namespace varn {

namespace fs = std::filesystem;

constexpr char kNotFound[] = "Kein zugänglicher Clip gefunden. IDs liefert varn_list_clips.";
constexpr char kLocalOnly[] =
    "Clip bleibt auf diesem Rechner. Kein Bild, kein Transkript über MCP; einen freigegebenen, "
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

inline FrameMarker marker(double time, FrameMarker::Kind kind,
                          std::optional<std::string> quote = {}, Point point = {0.5, 0.5}) {
    return {.time = time, .kind = kind, .point = point, .quote = std::move(quote)};
}

class MCPServerClipToolsTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        keys_ = testing::freshKey();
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

    // The clip family over the same library as the server of start(), with these seams.
    ClipTools family(ClipTools::Options options) {
        ClipTools::Config config;
        config.clips = [this] {
            ++listings_;
            return store_->list();
        };
        config.frames = frames_;
        return ClipTools(std::move(config), ProtectedContent::withheld, std::move(options));
    }

    ClipPackage make(const ClipRecipe& recipe) {
        const bool wide = recipe.video == Video::wide;
        ClipManifest::Fields fields =
            testing::clipFields(recipe.id, recipe.profile, recipe.createdAt);
        fields.duration = wide ? 3 : recipe.duration;
        if (wide) {
            fields.pixelWidth = 2048;
            fields.pixelHeight = 48;
            fields.fps = 10;
        }
        fields.markers = recipe.markers;
        fields.clicks = recipe.clicks;
        fields.transcript =
            recipe.transcript ? ClipTranscriptState::ready : ClipTranscriptState::none;
        fields.title = recipe.title;
        ClipManifest manifest(std::move(fields));
        manifest.trim = ClipTrim(recipe.trimStart, recipe.trimEnd.value_or(manifest.duration),
                                 manifest.duration);
        testing::ClipVideoWriter wideVideo;
        if (wide) {
            wideVideo = [](const fs::path& file) {
                const testing::TestClipRecipe shape{
                    .width = 2048, .height = 48, .fps = 10, .frames = 30, .gop = 10, .bFrames = 0};
                EXPECT_TRUE(testing::writeTestClip(file, shape));
            };
        }
        ClipPackage package = testing::finishedClip(*store_, manifest, wideVideo);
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

}  // namespace varn
