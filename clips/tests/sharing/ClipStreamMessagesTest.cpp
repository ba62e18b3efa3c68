/*
 * Checks the messages of a streamed upload: the JSON that opens a stream, the reply to it, the
 * JSON that closes it, and the HTTP requests that carry them. The JSON is compared as exact text,
 * because key order and escaping are part of what is tested. The requests are sent to a fake
 * worker and read back from its log. The id and upload token of the init reply form the session:
 * later requests carry the id in their path and the token as bearer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeClipWorker.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/sharing/ClipStreamProtocol.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using StreamSession = ClipStreamProtocol::Session;
using Limits = ClipStreamTuning::WorkerLimits;

ClipManifest shared(MeetingPrivacyProfile profile = MeetingPrivacyProfile::kunde) {
    ClipManifest::Fields fields = testing::clipFields(
        "6f9619ff-8b86-4d01-b42d-00c04fc964ff", profile, 1741064767.9);  // 2025-03-04T05:06:07Z
    // Duration and time carry more digits than the finalize body keeps: 12.35 becomes 12.4, and
    // 1741064767.9 becomes 05:06:07, cut to the whole second instead of rounded up to :08.
    fields.duration = 12.35;
    fields.pixelWidth = 1920;
    fields.pixelHeight = 1080;
    fields.source = ClipSource::CameraOnly{};
    fields.audio = {};
    fields.title = "A/B";
    return ClipManifest(std::move(fields));
}

TEST(ClipStreamMessagesTest, InitReplyBecomesASessionOrNothing) {
    const std::string token256(256, 'T');
    // Limits are corrected, not refused: 0 and -5 become 1, 20000000 is capped at 8388608, and a
    // value of the wrong kind ("viel", 2.5, or a list for the whole object) leaves the default.
    // The other fields are strict: ok must be the boolean true, an id of five characters is too
    // short, and the token needs 1 to 256 characters without blanks, control or non-ASCII
    // characters. It is judged after JSON decoding, so the escape \t counts as a tab.
    const struct {
        std::string body;
        std::optional<StreamSession> session;
    } cases[] = {
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"tok"})", StreamSession{"Ab3_x-9", "tok", {}}},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":")" + token256 + R"(","limits":[]})",
         StreamSession{"Ab3_x-9", token256, {}}},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"t","limits":{"maxChunkBytes":0,
            "maxChunks":-5,"maxClipBytes":"viel"},"extra":1})",
         StreamSession{"Ab3_x-9", "t", {.maxChunkBytes = 1, .maxChunks = 1}}},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"t","limits":{"maxChunkBytes":20000000,
            "maxChunks":4,"maxClipBytes":5000}})",
         StreamSession{
             "Ab3_x-9", "t", {.maxChunkBytes = 8'388'608, .maxChunks = 4, .maxClipBytes = 5000}}},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"t","limits":{"maxChunkBytes":2.5}})",
         StreamSession{"Ab3_x-9", "t", {}}},
        {R"({"ok":false,"id":"Ab3_x-9","uploadToken":"t"})", std::nullopt},
        {R"({"ok":"true","id":"Ab3_x-9","uploadToken":"t"})", std::nullopt},
        {R"({"id":"Ab3_x-9","uploadToken":"t"})", std::nullopt},
        {R"({"ok":true,"uploadToken":"t"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x","uploadToken":"t"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":""})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":")" + token256 + R"(T"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"a b"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"a\tb"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"a\r\nb"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":"aüb"})", std::nullopt},
        {R"({"ok":true,"id":"Ab3_x-9","uploadToken":5})", std::nullopt},
        {R"([{"ok":true}])", std::nullopt},
        {"kein json", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ClipStreamProtocol::session(c.body), c.session);
    }
}

TEST(ClipStreamMessagesTest, InitBodyIsCompactSortedWithEscapedSlash) {
    // In the raw string the backslash is literal, so the body really contains "video\/mp4".
    EXPECT_EQ(ClipStreamProtocol::initBody(MeetingPrivacyProfile::kunde, shared()),
              R"({"contentType":"video\/mp4","height":1080,"privacy":"kunde","width":1920})");
}

TEST(ClipStreamMessagesTest, FinalizeBodyAddsTheUploadFieldsToTheMetadata) {
    ClipWorkerMeta meta{.title = "A/B",
                        .lang = "de",
                        .privacy = "privat",
                        .chapters = {},
                        .transcript = {},
                        .truncated = std::nullopt};
    meta.transcript.push_back({1.5, "ja/nein"});
    // Three sources merge into one sorted object: bytes and chunks from the arguments, size,
    // duration and recording time from the manifest, the rest from the metadata. Privacy shows the
    // split: the manifest says kunde, yet the body has the metadata's privat. Slashes stay
    // unescaped here, unlike in the init body, and the unset truncated leaves no key.
    const std::string body = ClipStreamProtocol::finalizeBody(meta, 3, 5'000'001, shared());
    EXPECT_EQ(body, R"({"bytes":5000001,"chapters":[],"chunks":3,"duration":12.4,"height":1080,)"
                    R"("lang":"de","privacy":"privat","recorded":"2025-03-04T05:06:07Z",)"
                    R"("title":"A/B","transcript":[{"t":1.5,"text":"ja/nein"}],"width":1920})");

    // A title of 600,000 characters makes the body too large, and finalizeBody throws instead of
    // shortening it.
    ClipWorkerMeta huge{.title = std::string(600'000, 'x'),
                        .lang = "de",
                        .privacy = "privat",
                        .chapters = {},
                        .transcript = {},
                        .truncated = std::nullopt};
    EXPECT_THROW(static_cast<void>(ClipStreamProtocol::finalizeBody(huge, 1, 1, shared())),
                 ClipShareError);
}

class ClipStreamRequestsTest : public testing::SandboxTest {};

TEST_F(ClipStreamRequestsTest, StreamRequestsAsTheWorkerRecordsThem) {
    testing::FakeClipWorker worker;
    const auto config = worker.config();
    const auto permit =
        *ClipSharePolicy(MeetingPrivacyProfile::privat).uploadPermit(config.baseURL());
    auto transport = worker.transport();

    // A permit is bound to the address it was issued for. Combined with the configuration of a
    // different worker it yields no request at all.
    EXPECT_FALSE(ClipWorkerRequests::streamInit(
        *ClipSharePolicy(MeetingPrivacyProfile::privat).uploadPermit("https://other.example"),
        config, "k"));
    const auto init = *ClipWorkerRequests::streamInit(permit, config, "3f2b-key");
    static_cast<void>(transport.send(init, ClipHTTPBody::data(Bytes{'{', '}'})));

    const auto requests = *ClipWorkerRequests::make(permit, config, "Ab3_x-9");
    static_cast<void>(
        transport.send(requests.streamChunk(12, "sitzung"), ClipHTTPBody::data(Bytes(100, 7))));
    static_cast<void>(
        transport.send(requests.streamFinalize("sitzung"), ClipHTTPBody::data(Bytes{'{', '}'})));
    static_cast<void>(
        transport.send(requests.streamPoster("sitzung"), ClipHTTPBody::data(Bytes(10, 0xFF))));

    const auto sent = worker.requests();
    // ASSERT, because the loop below uses the index of each request for the four expected rows.
    ASSERT_EQ(sent.size(), 4U);
    // Only init presents the worker's configured token; chunk, finalize and poster present the
    // session token "sitzung" instead.
    const struct {
        std::string method;
        std::string target;
        std::string token;
        std::string contentType;
    } expected[] = {
        {"POST", "/api/clips/stream/init", std::string(testing::FakeClipWorker::kToken),
         "application/json"},
        {"PUT", "/api/clips/stream/Ab3_x-9/chunk/12", "sitzung", "application/octet-stream"},
        {"POST", "/api/clips/stream/Ab3_x-9/finalize", "sitzung", "application/json"},
        {"PUT", "/api/clips/stream/Ab3_x-9/poster", "sitzung", "image/jpeg"},
    };
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        EXPECT_EQ(sent[i].method, expected[i].method);
        EXPECT_EQ(sent[i].target, expected[i].target);
        EXPECT_EQ(sent[i].header("Authorization"), "Bearer " + expected[i].token);
        EXPECT_EQ(sent[i].header("Content-Type"), expected[i].contentType);
        EXPECT_EQ(sent[i].header("X-Varn-Privacy"), "privat");
        // The key belongs to init alone. Counting the header also catches a key sent twice, which
        // reading its value might not show.
        EXPECT_EQ(sent[i].headerCount("Idempotency-Key"), i == 0 ? 1U : 0U);
    }
    EXPECT_EQ(sent[0].header("Idempotency-Key"), "3f2b-key");
}

}  // namespace
}  // namespace varn
