/*
 * Runs the connection test of ClipUploader against a fake worker on the loopback address and
 * checks which status comes out. Address and token are judged first; if they hold, one empty PUT
 * goes out as a probe and the answer, or the way the connection fails, is turned into a status.
 * The fake worker is scripted with one reply per case and records the requests, so the probe
 * itself can be checked too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeClipWorker.h"
#include "varn/sharing/ClipUploader.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using Reply = FakeClipWorker::Reply;
using Kind = ClipConnectionStatus::Kind;

class ClipConnectionTestTest : public testing::SandboxTest {
protected:
    // The short idle time-out ends the stalling case quickly; the others get a long one, so
    // that a busy machine does not turn their answers into time-outs.
    static constexpr double kShortIdle = 0.5;
    static constexpr double kLongIdle = 10;

    // Builds a new transport for each call, so the idle time-out can differ from case to case.
    ClipConnectionStatus test(std::string_view address, std::string_view token,
                              double idleTimeout = kShortIdle) {
        return ClipUploader::testConnection(
            address, token,
            std::make_shared<URLSessionClipTransport>(worker.transport(idleTimeout)));
    }
    // GoogleTest makes a new fixture for each test, so the list of recorded requests starts empty.
    FakeClipWorker worker;
};

TEST_F(ClipConnectionTestTest, InputIsCheckedBeforeAnyRequest) {
    // A token of blanks alone counts as not entered. A line break inside the token is not trimmed
    // away and is refused, under the same kind as a bad address.
    const struct {
        std::string address;
        std::string token;
        Kind kind;
    } cases[] = {
        {"", "t", Kind::notConfigured},
        {"clips.example.org", " \n", Kind::notConfigured},
        {"http://clips.example.org", "t", Kind::insecure},
        {"ftp://clips.example.org", "t", Kind::insecure},
        {"https://", "t", Kind::invalidAddress},
        {"clips.example.org", "a\nb", Kind::invalidAddress},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address + "/" + c.token);
        EXPECT_EQ(test(c.address, c.token).kind(), c.kind);
    }
    EXPECT_TRUE(worker.requests().empty());
}

TEST_F(ClipConnectionTestTest, WorkerAnswersBecomeStatuses) {
    const std::string authority = "127.0.0.1:" + std::to_string(worker.server().port());
    // The probe uses an id that a worker must refuse, so success is a 400 with the error
    // invalid_id. A 200, or a 400 with another error, means that something else answered. A
    // redirect is reported with or without a Location.
    const struct {
        Reply reply;
        ClipConnectionStatus status;
    } cases[] = {
        {Reply::with(400, R"({"error":"invalid_id"})"), ClipConnectionStatus::ok(authority)},
        {Reply::with(400, R"({"error":"other"})"), ClipConnectionStatus::notAWorker(400)},
        {Reply::with(404), ClipConnectionStatus::notAWorker(404)},
        {Reply::with(200), ClipConnectionStatus::notAWorker(200)},
        {Reply::with(401), ClipConnectionStatus(Kind::unauthorized)},
        {Reply::with(403), ClipConnectionStatus(Kind::forbidden)},
        {Reply::with(301, "", {{"Location", "https://127.0.0.1:1/"}}),
         ClipConnectionStatus(Kind::redirected)},
        {Reply::with(307), ClipConnectionStatus(Kind::redirected)},
        {Reply::with(502), ClipConnectionStatus::server(502)},
        {Reply::stalling(), ClipConnectionStatus(Kind::timeout)},
        {Reply::closing(), ClipConnectionStatus(Kind::offline)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.message());
        worker.script({c.reply});
        // Blanks around address and token must be trimmed, and the path /ignored dropped: the
        // target below holds the upload path alone.
        const auto status = test(" " + worker.base() + "/ignored\n",
                                 " " + std::string(FakeClipWorker::kToken) + " ",
                                 c.status.kind() == Kind::timeout ? kShortIdle : kLongIdle);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(status.tokenProblem(), c.status.kind() == Kind::unauthorized);
        // Requests pile up over the loop, so the last one belongs to this case.
        const auto probe = worker.requests().back();
        EXPECT_EQ(probe.method, "PUT");
        EXPECT_EQ(probe.target, "/upload/varn.probe");
        EXPECT_EQ(probe.header("Authorization"), "Bearer " + std::string(FakeClipWorker::kToken));
        // The empty body needs an explicit length, and the header must not appear twice.
        EXPECT_EQ(probe.headerCount("Content-Length"), 1U);
        EXPECT_EQ(probe.bodyLength, 0U);
    }
}

TEST_F(ClipConnectionTestTest, FailedHandshakeIsNetworkWithThePlatformText) {
    // This server presents another TLS identity, which the transport made for the fake worker does
    // not accept.
    testing::LoopbackServer stranger({}, &testing::TlsFixture::other());
    std::string base = stranger.url("/");
    // Takes off the trailing slash and leaves scheme, host and port.
    base.pop_back();
    const auto status = test(base, "t");
    EXPECT_EQ(status.kind(), Kind::network);
    // The text comes from the platform and can differ between systems, so it just has to be there.
    // std::get throws if the status holds no string.
    EXPECT_FALSE(std::get<std::string>(status.payload()).empty());
}

TEST_F(ClipConnectionTestTest, ProbeRequestAndUnconfiguredUploader) {
    const auto config = *ClipWorkerConfig::make("clips.example.org:8443", "t");
    const auto probe = ClipUploader::probeRequest(config);
    // An address without a scheme gets https, and its port is kept.
    EXPECT_EQ(probe.url, "https://clips.example.org:8443/upload/varn.probe");
    // The same 15 seconds that the time-out message names to the user.
    EXPECT_EQ(probe.timeout, 15);
    EXPECT_EQ(probe.headers,
              (ClipHTTPRequest::Headers{{"Authorization", "Bearer t"}, {"Content-Length", "0"}}));
    const ClipUploader unconfigured(
        std::nullopt, std::make_shared<URLSessionClipTransport>(worker.transport()), "de");
    // The transport would work, but without a configuration the answer is given at once.
    EXPECT_EQ(unconfigured.testConnection(), ClipConnectionStatus(Kind::notConfigured));
}

}  // namespace
}  // namespace varn
