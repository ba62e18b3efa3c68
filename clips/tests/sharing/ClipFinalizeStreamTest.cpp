/*
 * Checks the last step of a streamed upload: finalize is sent, and if the worker answers 409 with
 * a list of missing chunks, those are read from the file again, sent, and finalize is repeated.
 * SetUp writes a small file, hashes its chunks and builds the requests and the sender; the tests
 * script the worker's replies and compare the order of the request targets. The digests from SetUp
 * stand for the file as it was first sent, so a later change to it can be noticed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ClipTestSupport.h"
#include "FakeClipWorker.h"
#include "PauseRecordingEnv.h"
#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/ClipStreamProtocol.h"
#include "varn/sharing/URLSessionClipTransport.h"
#include "varn/testing/FailureOf.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using Reply = FakeClipWorker::Reply;

constexpr std::int64_t kChunk = 1'000;
constexpr std::int64_t kSize = 3'500;  // four chunks, the last of 500 bytes

class ClipFinalizeStreamTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        file = root() / "share.mp4";
        std::string content(static_cast<std::size_t>(kSize), '\0');
        // 251 does not divide the chunk size, so chunks begin with different bytes: chunk 0 with
        // 0, chunk 1 with 1000 % 251 = 247.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>(i % 251);
        files::writeAtomically(file, content);
        chunks = std::make_unique<ClipFileChunks>(file, kSize, kChunk);
        // Has to run before a test changes the file, since the repair compares against these
        // digests.
        for (std::int64_t n = 0; n < chunks->count(); ++n) {
            const Bytes bytes = chunks->read(n);
            digests.push_back(crypto::sha256(bytes.data(), bytes.size()));
        }
        const auto config = worker.config();
        const auto permit =
            *ClipSharePolicy(MeetingPrivacyProfile::privat).uploadPermit(config.baseURL());
        requests = std::make_unique<ClipWorkerRequests>(
            *ClipWorkerRequests::make(permit, config, "Ab3_x-9"));
        sender = std::make_unique<ClipRetryingSender>(
            std::make_shared<URLSessionClipTransport>(worker.transport()),
            ClipStreamTuning(kChunk, 4, 0.02), env);
    }

    // Sends finalize with the fixture's session and digests and returns the body of the worker's
    // final answer; a failure leaves it as an exception.
    std::string finalize() {
        return ClipStreamProtocol::finalize(*sender, *requests, session, *chunks, digests,
                                            R"({"chunks":4})", {}, {});
    }
    std::optional<ClipShareError> failure() {
        return testing::failureOf<ClipShareError>([this] { static_cast<void>(finalize()); });
    }
    // Lists the targets of the whole test in order of arrival, so a test can show which requests
    // were sent and also that no others were.
    std::vector<std::string> targets() const {
        std::vector<std::string> sent;
        for (const auto& request : worker.requests())
            sent.push_back(request.target);
        return sent;
    }

    // env and worker are declared before the sender, so they are destroyed after it.
    testing::PauseRecordingEnv env;
    FakeClipWorker worker;
    std::filesystem::path file;
    std::unique_ptr<ClipFileChunks> chunks;
    std::vector<Bytes> digests;
    std::unique_ptr<ClipWorkerRequests> requests;
    std::unique_ptr<ClipRetryingSender> sender;
    ClipStreamProtocol::Session session{.id = "Ab3_x-9", .uploadToken = "sitzung", .limits = {}};
};

TEST_F(ClipFinalizeStreamTest, MissingChunksAreSentAgainThenFinalizeRepeats) {
    // One reply for each request in turn: the conflict, the chunk sent again, and the repeated
    // finalize.
    worker.script(
        {Reply::with(409, kMissingOne), Reply::with(200), Reply::with(200, "{\"ok\":1}")});
    EXPECT_EQ(finalize(), "{\"ok\":1}");
    const auto sent = worker.requests();
    ASSERT_EQ(targets(), (std::vector<std::string>{"/api/clips/stream/Ab3_x-9/finalize",
                                                   "/api/clips/stream/Ab3_x-9/chunk/1",
                                                   "/api/clips/stream/Ab3_x-9/finalize"}));
    // Matching the digest shows that the bytes of chunk 1 went out, not just its number in the
    // path.
    EXPECT_EQ(sent[1].bodySha256, hexLower(digests[1]));
    // The repeated finalize carries the same body as the first.
    EXPECT_EQ(sent[0].bodySha256, sent[2].bodySha256);
    // The session's upload token is used here, not the token of the worker configuration.
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sitzung");
}

TEST_F(ClipFinalizeStreamTest, ThreeMissingChunkRepliesEndWithoutAFourthFinalize) {
    // Answers by path and without end, so the client's own limit has to stop the exchange.
    worker.setDefault([](const FakeClipWorker::Request& request) {
        return request.path.ends_with("finalize") ? Reply::with(409, kMissingOne)
                                                  : Reply::with(200);
    });
    EXPECT_EQ(failure(), ClipShareError::badRequest("missing_chunks"));
    // The third conflict still has its chunk sent again before the error is raised, so there are
    // as many chunk requests as finalize requests.
    EXPECT_EQ(targets(), (std::vector<std::string>{
                             "/api/clips/stream/Ab3_x-9/finalize",
                             "/api/clips/stream/Ab3_x-9/chunk/1",
                             "/api/clips/stream/Ab3_x-9/finalize",
                             "/api/clips/stream/Ab3_x-9/chunk/1",
                             "/api/clips/stream/Ab3_x-9/finalize",
                             "/api/clips/stream/Ab3_x-9/chunk/1",
                         }));
}

TEST_F(ClipFinalizeStreamTest, ConflictsWithoutAUsableListAreBadRequests) {
    // With four chunks an index must be a whole number from 0 to 3, so 7, -1 and 1.5 spoil the
    // list, as does an empty or absent one. The text is the worker's error name, or the status 409
    // if the body gives none, even when a usable list is present.
    const struct {
        std::string body;
        std::string text;
    } cases[] = {
        {R"({"error":"missing_chunks","missing":[7]})", "missing_chunks"},
        {R"({"error":"missing_chunks","missing":[-1]})", "missing_chunks"},
        {R"({"error":"missing_chunks","missing":[]})", "missing_chunks"},
        {R"({"error":"missing_chunks","missing":[1.5]})", "missing_chunks"},
        {R"({"error":"missing_chunks"})", "missing_chunks"},
        {R"({"error":"session_closed"})", "session_closed"},
        {R"({"missing":[1]})", "409"},
        {"<html>", "409"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        worker.script({Reply::with(409, c.body)});
        EXPECT_EQ(failure(), ClipShareError::badRequest(c.text));
    }
    // Covers the requests of all rows: no chunk was sent for a list that could not be used.
    for (const auto& target : targets())
        EXPECT_TRUE(target.ends_with("/finalize"));
}

TEST_F(ClipFinalizeStreamTest, ChunkChangedBeforeItsRepairIsAMismatch) {
    {
        // Opening for both reading and writing keeps the existing content, where writing alone
        // would empty the file. The block closes the stream, so the byte is on file before
        // finalize reads it.
        std::fstream export_(file, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 1010 lies in chunk 1, which spans 1000 to 1999. The old byte there is 1010 % 251
        // = 6, so 'x' does change it.
        export_.seekp(kChunk + 10);
        export_.put('x');  // same length, other bytes in chunk 1
    }
    worker.script({Reply::with(409, kMissingOne)});
    EXPECT_EQ(failure(), ClipShareError(ClipShareError::Code::exportMismatch));
    // The digest is checked before sending, so the altered chunk never reaches the worker.
    EXPECT_EQ(targets(), (std::vector<std::string>{"/api/clips/stream/Ab3_x-9/finalize"}));
}

}  // namespace
}  // namespace varn
