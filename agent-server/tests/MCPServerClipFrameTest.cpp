#include <gtest/gtest.h>

#include "MCPServerClipToolsFixture.h"

namespace varn {
namespace {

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
    frames_ = [](const ClipManifest&, const ClipFrameMaker::Order&, int) {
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
        // The server's fault, not the clip's: no other clip or instant is suggested.
        {"no frame program", [] {}, Unexpected(ClipFrameMaker::Failure::unavailable),
         refusal("no_frame", kA, "varn_get_clip_frame",
                 "Kein Bild verfügbar: Dieser Server kann keine Bilder erzeugen, sein "
                 "Bildprogramm fehlt. Ein anderer Clip oder Zeitpunkt hilft nicht.")},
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
            frames_ = [&](const ClipManifest& manifest, const ClipFrameMaker::Order& order,
                          int video) {
                EXPECT_EQ(manifest.id, kA);
                EXPECT_GE(video, 0);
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
    frames_ = [&calls](const ClipManifest&, const ClipFrameMaker::Order&, int) {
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
