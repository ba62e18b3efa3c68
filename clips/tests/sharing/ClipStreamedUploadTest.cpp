/*
 * Drives the streamed share upload against a local fake worker: init opens a session, the chunks
 * follow, finalize publishes, and a failure after init is undone with a DELETE. StreamWorker picks
 * replies by kind of request, and its hook lets a test act while a request waits for its answer,
 * for instance to damage the export or request a stop. The tests then compare the requests that
 * arrived, the stored link, the reported progress and whether the export file is gone. Hooks run
 * on the server's thread, so tests that hold an upload open order the threads with latches and
 * futures.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ClipTestSupport.h"
#include "ClipUploadFixture.h"
#include "sharing/ClipOperationLane.h"
#include "varn/platform/CancellationError.h"
#include "varn/platform/Text.h"

namespace varn {
namespace {

constexpr char kSessionID[] = "Strm_abc1";
constexpr char kStreamPath[] = "/api/clips/stream/Strm_abc1";
// The smallest chunk the tuning accepts, so an upload of several chunks needs just a few tens of
// kilobytes.
constexpr std::int64_t kSmallChunk = ClipStreamTuning::kMinChunkBytes;

// The limits go into the reply as raw JSON. An empty object names no limit, which leaves the
// uploader on its defaults.
std::string initReply(std::string_view limits = "{}") {
    return std::string(R"({"ok":true,"id":")") + kSessionID +
           R"(","uploadToken":"t0k-1","limits":)" + std::string(limits) + "}";
}

// A worker with the streamed protocol: answers each kind of request from its own queue, then
// with its default (a session, 200 for chunks, poster and DELETE, a share URL for finalize).
class StreamWorker {
public:
    using Reply = testing::FakeClipWorker::Reply;
    using Request = testing::FakeClipWorker::Request;

    // The handler keeps a pointer to this object, so it must stay alive and in place for as long
    // as the worker may answer requests.
    explicit StreamWorker(testing::FakeClipWorker& worker) {
        worker.setDefault([this](const Request& request) { return answer(request); });
    }
    // Replies are used up in order and one per request. What a test queues but does not use stays
    // for later requests of that kind, so in tests with several rounds the number of replies has
    // to match the requests of the round.
    void queue(const std::string& kind, std::vector<Reply> replies) {
        const std::lock_guard guard(mutex_);
        for (auto& reply : replies)
            queued_[kind].push_back(std::move(reply));
    }
    // Called on the server's thread before a request is answered.
    void onRequest(std::function<void(const Request&)> hook) {
        const std::lock_guard guard(mutex_);
        hook_ = std::move(hook);
    }

    // "init", "chunk/<n>", "finalize", "poster", "delete", or the upload part ("video", "meta").
    static std::string kind(const Request& request) {
        // The method is tested first because a roll-back goes to "/upload/<id>" without a query,
        // which the last line would otherwise call "video".
        if (request.method == "DELETE") return "delete";
        const std::string& path = request.path;
        if (path.ends_with("/init")) return "init";
        if (const auto at = path.find("/chunk/"); at != std::string::npos) {
            // Skips the leading slash: ".../chunk/2" gives "chunk/2".
            return path.substr(at + 1);
        }
        if (path.ends_with("/finalize")) return "finalize";
        if (path.ends_with("/poster")) return "poster";
        // "teil=meta" gives "meta". In a query without "=", find() returns npos, npos + 1 wraps to
        // 0 and the whole query is the kind.
        return request.query ? request.query->substr(request.query->find('=') + 1) : "video";
    }

private:
    Reply answer(const Request& request) {
        std::function<void(const Request&)> hook;
        const std::string which = kind(request);
        {
            const std::lock_guard guard(mutex_);
            // The hook is copied under the lock but called outside it. A hook may therefore block
            // for a long time, as the latch tests do, without holding up queue() or another
            // request.
            hook = hook_;
        }
        // Runs before a reply is chosen, so whatever the hook changes is in effect before the
        // uploader sees an answer.
        if (hook) hook(request);
        {
            const std::lock_guard guard(mutex_);
            // For a kind without queued replies this creates an empty queue, and the defaults
            // below apply.
            auto& queued = queued_[which];
            if (!queued.empty()) {
                Reply reply = std::move(queued.front());
                queued.pop_front();
                return reply;
            }
        }
        if (which == "init") return Reply::with(200, initReply());
        if (which == "finalize") {
            return Reply::with(200,
                               R"({"url":"https://127.0.0.1/s/)" + std::string(kSessionID) + "\"}");
        }
        return Reply::with(200, "{}");
    }

    // Guards the queues and the hook, which the test's thread sets while the server's thread reads
    // them.
    std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::function<void(const Request&)> hook_;
};

// Runs uploads through the base fixture's uploader and collects what its callbacks report. Both
// vectors grow over the uploads started with stream(), so a test that checks them in several
// rounds clears them in between.
class ClipStreamedUploadTest : public testing::ClipUploadTestBase {
protected:
    ClipShareLink stream(const ClipShareExport& exported,
                         ClipStreamTuning tuning = ClipStreamTuning(kSmallChunk, 4, kRetryBase),
                         std::stop_token stop = {}) {
        return uploader(tuning).uploadStreamed(
            *package, exported, *store, [this](ClipUploader::Step step) { steps.push_back(step); },
            [this](double fraction) { progress.push_back(fraction); }, std::move(stop));
    }
    std::optional<ClipShareError> streamFailure(
        const ClipShareExport& exported,
        ClipStreamTuning tuning = ClipStreamTuning(kSmallChunk, 4, kRetryBase)) {
        return testing::failureOf<ClipShareError>(
            [&] { static_cast<void>(stream(exported, tuning)); });
    }
    // Covers the requests since the start of the test. Tests with several rounds remember the
    // count beforehand and look at the part after it.
    std::vector<std::string> kinds() const {
        std::vector<std::string> sent;
        for (const auto& request : worker.requests())
            sent.push_back(StreamWorker::kind(request));
        return sent;
    }

    // Takes the base class's worker, which is already constructed when this member is initialised.
    StreamWorker streamWorker{worker};
    std::vector<ClipUploader::Step> steps;
    std::vector<double> progress;
};

TEST_F(ClipStreamedUploadTest, ExportGoesOutInPlannedChunksAndTheLinkTurnsLive) {
    // The bodies are joined again below, so the server has to keep each one whole. The largest has
    // 2,097,152 bytes, which is below this limit.
    worker.server().setKeptBodyBytes(3 * 1024 * 1024);
    const auto exported = shareExport(5'000'001);
    std::optional<ClipShareLink> duringTransfer;
    streamWorker.onRequest([&](const StreamWorker::Request& request) {
        // Chunk 0 is still unanswered here, so this reads what the uploader stored before the
        // first chunk was accepted.
        if (request.path.ends_with("/chunk/0")) duringTransfer = store->readLink(*package);
    });

    const auto link = stream(exported, ClipStreamTuning::standard());

    const auto sent = worker.requests();
    // Stops the test on a mismatch, because the lines below index into these five requests.
    ASSERT_EQ(kinds(),
              (std::vector<std::string>{"init", "chunk/0", "chunk/1", "chunk/2", "finalize"}));
    EXPECT_EQ(sent[0].target, "/api/clips/stream/init");
    const auto key = sent[0].header("Idempotency-Key");
    ASSERT_TRUE(key.has_value());
    EXPECT_TRUE(uuid::isValid(*key));
    EXPECT_EQ(*key, text::asciiLowercased(*key));
    std::string reassembled;
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_EQ(sent[n].target, std::string(kStreamPath) + "/chunk/" + std::to_string(n - 1));
        // The token comes from the init reply; the chunks have to carry it as a bearer token.
        EXPECT_EQ(sent[n].header("Authorization"), "Bearer t0k-1");
        reassembled += sent[n].body;
    }
    EXPECT_EQ(sent[1].bodyLength, 2'097'152U);
    EXPECT_EQ(sent[2].bodyLength, 2'097'152U);
    // The rest after two full chunks: 5,000,001 - 4,194,304 = 805,697.
    EXPECT_EQ(sent[3].bodyLength, 805'697U);
    // Matching the digest of the export proves that the chunks were cut at the right offsets and
    // sent in order, without gaps or overlaps.
    EXPECT_EQ(hexLower(crypto::sha256(reassembled)), *exported.sha256);
    const auto finalize = json::parse(sent[4].body);
    ASSERT_TRUE(finalize.has_value());
    EXPECT_EQ((*finalize)["chunks"], 3);
    EXPECT_EQ((*finalize)["bytes"], 5'000'001);

    // One value at the start, one after each of the three chunks and one at the end. Chunks share
    // the first 95 percent by bytes sent, and the rest is held back until the upload is finished:
    // 2,097,152 / 5,000,001 × 0.95 is about 0.3985.
    ASSERT_EQ(progress.size(), 5U);
    EXPECT_EQ(progress[0], 0.0);
    EXPECT_NEAR(progress[1], 2'097'152.0 / 5'000'001 * 0.95, 1e-12);
    EXPECT_NEAR(progress[2], 4'194'304.0 / 5'000'001 * 0.95, 1e-12);
    EXPECT_NEAR(progress[1], 0.3985, 1e-4);
    EXPECT_NEAR(progress[2], 0.7969, 1e-4);
    EXPECT_EQ(progress[3], 0.95);
    EXPECT_EQ(progress[4], 1.0);
    // No frame can be taken of these bytes: no poster.
    EXPECT_EQ(steps, (std::vector{ClipUploader::Step::video, ClipUploader::Step::meta}));

    // The pending link is stored before the chunks go out and already names the session, the id a
    // roll-back has to delete. It has no URL until finalize has succeeded.
    ASSERT_TRUE(duringTransfer.has_value());
    EXPECT_EQ(duringTransfer->state, ClipShareLink::State::pending);
    EXPECT_EQ(duringTransfer->remoteID, kSessionID);
    EXPECT_EQ(duringTransfer->url, std::nullopt);
    EXPECT_EQ(link.state, ClipShareLink::State::live);
    EXPECT_EQ(link.url, "https://127.0.0.1/s/" + std::string(kSessionID));
    EXPECT_EQ(link.workerHost, authority());
    EXPECT_EQ(store->readLink(*package), link);
    EXPECT_FALSE(std::filesystem::exists(exported.url));
}

TEST_F(ClipStreamedUploadTest, MissingChunkIsSentAgainWithTheSameFinalizeBody) {
    // The 409 names chunk 1, so that chunk alone is repeated before finalize is tried again. The
    // export has 3 × 16,384 + 5 bytes, hence four chunks, the last one of 5 bytes.
    streamWorker.queue("finalize", {Reply::with(409, kMissingOne),
                                    Reply::with(200, R"({"url":"http://127.0.0.1/s/x"})")});
    const auto link = stream(shareExport(3 * kSmallChunk + 5));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "chunk/0", "chunk/1", "chunk/2", "chunk/3",
                                                 "finalize", "chunk/1", "finalize"}));
    const auto sent = worker.requests();
    // Requests 2 and 6 are the two sends of chunk 1; 5 and 7 are the two finalize requests. The
    // digests must agree, so the repair reads the same bytes again and leaves chunk and byte
    // counts alone.
    EXPECT_EQ(sent[6].bodySha256, sent[2].bodySha256);
    EXPECT_EQ(sent[7].bodySha256, sent[5].bodySha256);
    // An http share address is not taken: the base address with "/c/" and the id.
    EXPECT_EQ(link.url, worker.base() + "/c/" + kSessionID);
    EXPECT_EQ(progress.size(), 6U);  // nothing during the repair
}

TEST_F(ClipStreamedUploadTest, FailuresAfterThePendingLinkAreRolledBack) {
    // Two chunks per case. A missing-chunk reply is repaired after the third 409 too, but no
    // fourth finalize follows. A 403 or a wait of 31 s ends the upload at once, whereas server
    // errors use up the tuning's four attempts and the last status, 504, is the one reported.
    const struct {
        std::string name;
        std::string kind;
        std::vector<Reply> replies;
        ClipShareError error;
        std::vector<std::string> sent;
    } cases[] = {
        {"three missing-chunk replies",
         "finalize",
         {Reply::with(409, kMissingOne), Reply::with(409, kMissingOne),
          Reply::with(409, kMissingOne)},
         ClipShareError::badRequest("missing_chunks"),
         {"init", "chunk/0", "chunk/1", "finalize", "chunk/1", "finalize", "chunk/1", "finalize",
          "chunk/1", "delete"}},
        {"conflict naming another error",
         "finalize",
         {Reply::with(409, R"({"error":"session_closed"})")},
         ClipShareError::badRequest("session_closed"),
         {"init", "chunk/0", "chunk/1", "finalize", "delete"}},
        {"chunk refused",
         "chunk/1",
         {Reply::with(403)},
         ClipShareError(ClipShareError::Code::rejectedByWorker),
         {"init", "chunk/0", "chunk/1", "delete"}},
        {"quota with a wait beyond 30 s",
         "chunk/0",
         {Reply::with(429, "", {{"Retry-After", "31"}})},
         ClipShareError(ClipShareError::Code::quotaExceeded),
         {"init", "chunk/0", "delete"}},
        {"every attempt a server error",
         "finalize",
         {Reply::with(500), Reply::with(502), Reply::with(503), Reply::with(504)},
         ClipShareError::server(504),
         {"init", "chunk/0", "chunk/1", "finalize", "finalize", "finalize", "finalize", "delete"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The worker is shared by the cases, so each list holds exactly the replies its case uses
        // up. One left over would be given to the next case.
        streamWorker.queue(c.kind, c.replies);
        const auto before = worker.requests().size();
        const auto exported = shareExport(2 * kSmallChunk);
        EXPECT_EQ(streamFailure(exported), c.error);
        const auto all = kinds();
        const std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
        EXPECT_EQ(sent, c.sent);
        // The roll-back names the session's id under "/upload/", not under the stream path.
        EXPECT_EQ(worker.requests().back().target, std::string("/upload/") + kSessionID);
        EXPECT_EQ(store->readLink(*package), std::nullopt);  // the DELETE was answered 200
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
}

TEST_F(ClipStreamedUploadTest, WorkerWithoutStreamsGetsTheWholeFile) {
    for (int status : {404, 405}) {
        SCOPED_TRACE(status);
        // Either status on init makes the uploader fall back to sending the whole file instead of
        // failing.
        streamWorker.queue("init", {Reply::with(status)});
        const auto before = worker.requests().size();
        steps.clear();
        progress.clear();
        const auto exported = shareExport(3 * kSmallChunk);
        const auto link = stream(exported);
        const auto sent = worker.requests();
        // Init, video and metadata. The first round leaves a live link behind, yet the second
        // round sends no DELETE: the whole-file way does not remove the old share first.
        ASSERT_EQ(sent.size(), before + 3);
        EXPECT_EQ(sent[before + 1].target, "/upload/" + link.remoteID);
        EXPECT_EQ(sent[before + 1].bodySha256, *exported.sha256);
        EXPECT_EQ(sent[before + 2].target, "/upload/" + link.remoteID + "?teil=meta");
        // The starting 0.0 is reported only once a session is open, so the fallback shows nothing
        // but the final value.
        EXPECT_EQ(progress, std::vector<double>{1.0});
        EXPECT_EQ(steps, (std::vector{ClipUploader::Step::video, ClipUploader::Step::meta}));
        EXPECT_EQ(store->readLink(*package), link);
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
}

TEST_F(ClipStreamedUploadTest, InitIsRepeatedOnlyForUnavailableWithOneKey) {
    // The three 503 replies are followed by the default session, so the fourth init succeeds.
    streamWorker.queue("init", {Reply::with(503), Reply::with(503), Reply::with(503)});
    static_cast<void>(stream(shareExport(100)));
    auto sent = worker.requests();
    ASSERT_GE(sent.size(), 4U);
    for (std::size_t n = 1; n < 4; ++n) {
        EXPECT_EQ(sent[n].target, "/api/clips/stream/init");
        // Key and body have to stay the same over the repeats, so that a worker can recognise them
        // as one request and need not open several sessions.
        EXPECT_EQ(sent[n].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
        EXPECT_EQ(sent[n].bodySha256, sent[0].bodySha256);
    }
    // The pause doubles from the base: 0.02, 0.04, 0.08 s. They are recorded, not slept, and for
    // init they match exactly.
    EXPECT_EQ(recordedPauses(), (std::vector{kRetryBase, 2 * kRetryBase, 4 * kRetryBase}));

    // Four 503 replies use up the attempts. A 502 is final here, although the same status on a
    // chunk is tried again.
    const struct {
        std::vector<Reply> replies;
        ClipShareError error;
        std::size_t inits;
    } cases[] = {
        {{Reply::with(503), Reply::with(503), Reply::with(503), Reply::with(503)},
         ClipShareError::server(503),
         4},
        {{Reply::with(502)}, ClipShareError::server(502), 1},
        {{Reply::with(401)}, ClipShareError(ClipShareError::Code::unauthorized), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description());
        streamWorker.queue("init", c.replies);
        const auto before = worker.requests().size();
        const auto exported = shareExport(100);
        // The share made above is still stored as a live link. It is not deleted in these cases,
        // because that step comes after a successful init.
        EXPECT_EQ(streamFailure(exported), c.error);
        sent = worker.requests();
        EXPECT_EQ(sent.size(), before + c.inits);  // no DELETE: no session was opened
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
}

TEST_F(ClipStreamedUploadTest, ServerErrorsOnAChunkPauseLongerEachTime) {
    streamWorker.queue("chunk/0", {Reply::with(502), Reply::with(502)});
    static_cast<void>(stream(shareExport(100)));
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"init", "chunk/0", "chunk/0", "chunk/0", "finalize"}));
    const auto waited = recordedPauses();
    ASSERT_EQ(waited.size(), 2U);
    // For a chunk the doubled base is a lower bound, so a longer pause also passes.
    EXPECT_GE(waited[0], kRetryBase);
    EXPECT_GE(waited[1], 2 * kRetryBase);
}

// Each reply has status 200 but one defect: no JSON, "ok" false, an id that is not valid, a token
// with a space, or no token. Without both id and token there is nothing to send chunks to and
// nothing to roll back.
TEST_F(ClipStreamedUploadTest, UnusableInitRepliesOpenNoSession) {
    for (const std::string& body :
         {std::string("<html>"), std::string(R"({"ok":false,"id":"Strm_abc1","uploadToken":"t"})"),
          std::string(R"({"ok":true,"id":"no","uploadToken":"t"})"),
          std::string(R"({"ok":true,"id":"Strm_abc1","uploadToken":"zwei worte"})"),
          std::string(R"({"ok":true,"id":"Strm_abc1"})")}) {
        SCOPED_TRACE(body);
        streamWorker.queue("init", {Reply::with(200, body)});
        const auto exported = shareExport(100);
        EXPECT_EQ(streamFailure(exported), ClipShareError(ClipShareError::Code::badResponse));
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
    for (const auto& kind : kinds())
        EXPECT_EQ(kind, "init");
    EXPECT_EQ(store->readLink(*package), std::nullopt);
}

TEST_F(ClipStreamedUploadTest, WorkerLimitsBoundThePlan) {
    // A chunk limit of 0 is taken as 1 byte: 901 bytes need more than the 900 chunks allowed.
    streamWorker.queue("init", {Reply::with(200, initReply(R"({"maxChunkBytes":0})"))});
    // The limits arrive with the init reply, so the clip is found too large when a session is
    // already open. That is why a DELETE follows although no chunk was sent.
    EXPECT_EQ(streamFailure(shareExport(901)), ClipShareError(ClipShareError::Code::tooLarge));
    EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "delete"}));
    EXPECT_EQ(store->readLink(*package), std::nullopt);

    // A limit above 8 MiB is lowered to it.
    streamWorker.queue(
        "init", {Reply::with(200, initReply(R"({"maxChunkBytes":20000000,"maxChunks":2})"))});
    static_cast<void>(stream(shareExport(9'000'000), ClipStreamTuning(8'388'608, 4, kRetryBase)));
    auto sent = worker.requests();
    // The first upload left two requests and this one's init is the third, so its chunks are
    // requests 3 and 4. 9,000,000 - 8,388,608 = 611,392, which just fits the two chunks allowed.
    EXPECT_EQ(sent[3].bodyLength, 8'388'608U);
    EXPECT_EQ(sent[4].bodyLength, 611'392U);
}

TEST_F(ClipStreamedUploadTest, ExportChangedDuringTheTransferIsAMismatch) {
    const auto exported = shareExport(3 * kSmallChunk);
    streamWorker.onRequest([&](const StreamWorker::Request& request) {
        if (!request.path.ends_with("/chunk/0")) return;
        // Opened for reading and writing, since writing alone would empty the file.
        std::fstream file(exported.url, std::ios::in | std::ios::out | std::ios::binary);
        // This offset lies in chunk 2, which is not read yet while chunk 0 is with the worker, so
        // the changed byte is really sent. The pattern has 11 there: (32,771 × 131 + 130) % 256.
        file.seekp(2 * kSmallChunk + 3);
        file.put('\x7f');  // same length, other bytes
    });
    // The length still fits, so the digest alone reveals the change. It is known once the last
    // chunk has been read, hence all three chunks go out but no finalize.
    EXPECT_EQ(streamFailure(exported), ClipShareError(ClipShareError::Code::exportMismatch));
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"init", "chunk/0", "chunk/1", "chunk/2", "delete"}));
    EXPECT_FALSE(std::filesystem::exists(exported.url));
}

TEST_F(ClipStreamedUploadTest, ExportCutShortMidwayFailsWhereItsChunkWouldGo) {
    // The next chunk is read while one is on its way; a read that fails still counts only
    // once the chunks before it have been sent and reported, and a failed send before it
    // keeps its own error. The cut comes while chunk 0 is with the worker, so chunk 1 may be
    // read before or after it, chunk 2 only after it.
    const struct {
        std::string name;
        std::vector<Reply> chunkOneReplies;
        ClipShareError error;
        std::size_t progressValues;
    } cases[] = {
        {"chunk 2 comes out short", {}, ClipShareError(ClipShareError::Code::exportMismatch), 3},
        {"chunk 1 refused first",
         {Reply::with(403)},
         ClipShareError(ClipShareError::Code::rejectedByWorker),
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The number of values is checked per case, so those of the case before must go.
        progress.clear();
        const auto before = static_cast<std::ptrdiff_t>(worker.requests().size());
        const auto exported = shareExport(4 * kSmallChunk);
        // An empty list queues nothing, and chunk 1 then gets the default 200.
        streamWorker.queue("chunk/1", c.chunkOneReplies);
        streamWorker.onRequest([&](const StreamWorker::Request& request) {
            if (request.path.ends_with("/chunk/0")) {
                // Chunks 0 and 1 stay whole, while chunk 2 has 10 of its 16,384 bytes left.
                std::filesystem::resize_file(exported.url, 2 * kSmallChunk + 10);
            }
        });
        EXPECT_EQ(streamFailure(exported), c.error);
        const auto all = kinds();
        // Both cases send the same requests; the error and the number of progress values tell them
        // apart. The first case reports 0, chunk 0 and chunk 1, the second stops after chunk 0.
        EXPECT_EQ(std::vector<std::string>(all.begin() + before, all.end()),
                  (std::vector<std::string>{"init", "chunk/0", "chunk/1", "delete"}));
        EXPECT_EQ(progress.size(), c.progressValues);
        EXPECT_EQ(store->readLink(*package), std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
}

TEST_F(ClipStreamedUploadTest, CancelDuringTheThirdChunkRollsBackThenCancels) {
    std::stop_source stop;
    streamWorker.onRequest([&](const StreamWorker::Request& request) {
        // The stop is requested before the stalling reply is chosen. Chunk 2 never gets an answer,
        // so the stop is what ends the transfer.
        if (request.path.ends_with("/chunk/2")) stop.request_stop();
    });
    streamWorker.queue("chunk/2", {Reply::stalling()});
    const auto exported = shareExport(4 * kSmallChunk);
    EXPECT_THROW(static_cast<void>(stream(exported, ClipStreamTuning(kSmallChunk, 4, kRetryBase),
                                          stop.get_token())),
                 CancellationError);
    // The DELETE goes out although the stop token is already set: the roll-back must not be
    // cancelled along with the upload. Chunk 3 is never sent.
    EXPECT_EQ(kinds(),
              (std::vector<std::string>{"init", "chunk/0", "chunk/1", "chunk/2", "delete"}));
    EXPECT_EQ(store->readLink(*package), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(exported.url));
}

TEST_F(ClipStreamedUploadTest, StoredLinkIsDeletedBeforeTheNewShare) {
    // A live link of this worker: its clip goes first, the new share gets the session's id.
    store->saveLink(storedLink("Old_id9", authority()), *package);
    auto link = stream(shareExport(100));
    // Request 0 is the init. The old clip is deleted after the session is open, so a failed init
    // leaves the old share untouched.
    EXPECT_EQ(worker.requests()[1].method, "DELETE");
    EXPECT_EQ(worker.requests()[1].target, "/upload/Old_id9");
    EXPECT_EQ(link.remoteID, kSessionID);

    // One the worker no longer knows counts as deleted; so does one without a host.
    for (int status : {404, 410}) {
        SCOPED_TRACE(status);
        // The upload before left its own live link in the store, so the old one is put back for
        // each round.
        store->saveLink(storedLink("Old_id9", "", ClipShareLink::State::pending), *package);
        streamWorker.queue("delete", {Reply::with(status)});
        link = stream(shareExport(100));
        EXPECT_EQ(store->readLink(*package), link);
    }
}

TEST_F(ClipStreamedUploadTest, StoredLinkThatCannotGoKeepsTheUploadFromStarting) {
    const auto stored = storedLink("Old_id9", authority());
    store->saveLink(stored, *package);
    streamWorker.queue("delete", {Reply::with(401)});
    // The queued 401 answers the DELETE of the old clip, and the second DELETE gets the default
    // 200.
    EXPECT_EQ(streamFailure(shareExport(100)), ClipShareError(ClipShareError::Code::unauthorized));
    // The new session is abandoned.
    EXPECT_EQ(targets(),
              (std::vector<std::string>{"POST /api/clips/stream/init", "DELETE /upload/Old_id9",
                                        "DELETE /upload/Strm_abc1"}));
    // The old clip could not be deleted, so its link has to survive; otherwise nothing would point
    // to it any more.
    EXPECT_EQ(store->readLink(*package), stored);

    // Another worker's link stops the upload before any request, whatever its id.
    const auto before = worker.requests().size();
    // "x" is not a valid id. A whole-file upload ignores such a link, but the streamed one still
    // refuses because of its host.
    for (const std::string id : {"Old_id9", "x"}) {
        store->saveLink(storedLink(id, "other.example:8443"), *package);
        EXPECT_EQ(streamFailure(shareExport(100)),
                  ClipShareError::otherWorker("other.example:8443"));
    }
    EXPECT_EQ(worker.requests().size(), before);
}

TEST_F(ClipStreamedUploadTest, DeleteDuringAnUploadCancelsRollsBackThenDeletes) {
    std::latch inChunk(1);
    streamWorker.onRequest([&](const StreamWorker::Request& request) {
        // Tells the test that the upload is in the middle of chunk 1. A latch must not be counted
        // below zero, which holds because the stalled chunk is sent once.
        if (request.path.ends_with("/chunk/1")) inChunk.count_down();
    });
    streamWorker.queue("chunk/1", {Reply::stalling()});
    const auto exported = shareExport(3 * kSmallChunk);
    auto running = std::async(std::launch::async, [&] {
        // A different uploader object from the one that deletes, so the cancellation has to reach
        // the upload through something both share. The callbacks stay empty, which keeps this
        // thread away from the fixture's vectors.
        return uploader(ClipStreamTuning(kSmallChunk, 4, kRetryBase))
            .uploadStreamed(*package, exported, *store, {}, {});
    });
    inChunk.wait();
    // Returns after the running upload has been cancelled and rolled back and the package removed.
    uploader().delete_(*package, *store);
    EXPECT_THROW(static_cast<void>(running.get()), CancellationError);
    // The one DELETE is the roll-back's. By the time the package is deleted its link is gone, so
    // no second one is sent.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "chunk/0", "chunk/1", "delete"}));
    EXPECT_FALSE(std::filesystem::exists(package->url));
}

TEST_F(ClipStreamedUploadTest, UploadsOfOnePackageRunOneAfterAnother) {
    std::atomic<int> chunkZeroSeen{0};
    std::latch inChunk(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    streamWorker.onRequest([&](const StreamWorker::Request& request) {
        if (request.path.ends_with("/chunk/0") && request.method == "PUT") {
            // Holds the first upload's chunk 0 and lets the second's pass, which also keeps the
            // latch to one count.
            if (chunkZeroSeen++ == 0) {
                inChunk.count_down();
                released.wait();
            }
        }
    });
    streamWorker.queue("chunk/0", {Reply::with(403)});
    const auto first = shareExport(100);
    const auto second = shareExport(100);
    auto failing = std::async(std::launch::async, [&] {
        return testing::failureOf<ClipShareError>(
            [&] { static_cast<void>(uploader().uploadStreamed(*package, first, *store, {}, {})); });
    });
    inChunk.wait();
    auto next = std::async(std::launch::async, [&] {
        return uploader().uploadStreamed(*package, second, *store, {}, {});
    });
    // Waits until the lane counts both uploads, the running one and the queued one. Releasing
    // earlier could let the first finish before the second is waiting, and the order below would
    // prove nothing.
    while (ClipOperationLane::shared().pending(ClipUploader::laneKey(*package)) < 2)
        std::this_thread::yield();
    release.set_value();
    EXPECT_EQ(failing.get(), ClipShareError(ClipShareError::Code::rejectedByWorker));
    static_cast<void>(next.get());
    // The second init comes after the first upload's DELETE, so the lane is held through the
    // roll-back and not just through the transfer.
    EXPECT_EQ(kinds(), (std::vector<std::string>{"init", "chunk/0", "delete", "init", "chunk/0",
                                                 "finalize"}));
}

}  // namespace
}  // namespace varn
