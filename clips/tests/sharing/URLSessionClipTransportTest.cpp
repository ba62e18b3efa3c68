/*
 * Sends requests through the clip transport to servers running inside the test process, then
 * checks both what the caller gets and what the server recorded. A reply of whatever status comes
 * back as a value, so those tests call send directly. An exchange that breaks off throws, and
 * failureOf turns the exception into the share error that a test compares. Tests script their
 * server before sending, and each builds its own servers and transport, so connection and request
 * counts start at zero.
 */
#include "varn/sharing/URLSessionClipTransport.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "FakeClipWorker.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/HttpClient.h"
#include "varn/sharing/ClipShareStatus.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using testing::LoopbackServer;
using Reply = FakeClipWorker::Reply;

// The body is no part of the request but goes to send separately, so one request can be sent again
// with another body.
ClipHTTPRequest put(const std::string& url) {
    ClipHTTPRequest request;
    request.method = "PUT";
    request.url = url;
    request.setHeader("Authorization", "Bearer t");
    return request;
}

// The share error of whatever the transport throws.
ClipShareError failureOf(ClipHTTPTransport& transport, const ClipHTTPRequest& request,
                         const ClipHTTPBody& body, std::stop_token stop = {}) {
    try {
        // The reply is dropped on purpose: only a throw is of interest here.
        static_cast<void>(transport.send(request, body, stop));
    } catch (const std::exception& error) {
        return ClipShareStatus::ofFailure(error);
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned. No caller expects badResponse, so its own comparison fails as well.
    ADD_FAILURE() << "no failure";
    return ClipShareError(ClipShareError::Code::badResponse);
}

class URLSessionClipTransportTest : public testing::SandboxTest {};

TEST_F(URLSessionClipTransportTest, ReturnsStatusHeadersAndBodyOfAnyReply) {
    FakeClipWorker worker;
    // Scripted replies are used up in order: the first send gets the 201, the second the 503.
    worker.script(
        {Reply::with(201, R"({"url":"x"})", {{"X-Antwort", "ja"}}), Reply::with(503, "kaputt")});
    auto transport = worker.transport();
    auto reply =
        transport.send(put(worker.base() + "/upload/abc123"), ClipHTTPBody::data(Bytes{'a', 'b'}));
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.body, R"({"url":"x"})");
    // The server sent "X-Antwort"; the lower-case lookup shows that header names match regardless
    // of case.
    EXPECT_EQ(reply.header("x-antwort"), "ja");
    reply = transport.send(put(worker.base() + "/upload/abc123"), ClipHTTPBody::none());
    // An error status does not throw. Judging it is left to ClipShareStatus::ofReply.
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.body, "kaputt");
}

TEST_F(URLSessionClipTransportTest, RedirectIsReturnedAndItsTargetNeverContacted) {
    FakeClipWorker target;
    FakeClipWorker worker;
    worker.script({Reply::with(301, "", {{"Location", target.base() + "/upload/abc123"}})});
    auto transport = worker.transport();
    const auto reply =
        transport.send(put(worker.base() + "/upload/abc123"), ClipHTTPBody::data(Bytes(10, 1)));
    EXPECT_EQ(reply.status, 301);
    EXPECT_EQ(reply.header("Location"), target.base() + "/upload/abc123");
    // Counts connections rather than requests, so even a connection opened and dropped without a
    // request would show.
    EXPECT_EQ(target.server().connectionCount(), 0U);
    EXPECT_EQ(ClipShareStatus::ofReply(reply.status, reply.body),
              Unexpected(ClipShareError(ClipShareError::Code::badResponse)));
}

TEST_F(URLSessionClipTransportTest, CertificateFromAnotherAuthorityFailsAsNetwork) {
    // The server presents the other fixture's certificate while the transport is given the shared
    // fixture's CA file, so the TLS handshake cannot succeed.
    LoopbackServer stranger({}, &testing::TlsFixture::other());
    URLSessionClipTransport transport({.caFile = testing::TlsFixture::shared().caFile()});
    const auto error =
        failureOf(transport, put(stranger.url("/upload/abc123")), ClipHTTPBody::data(Bytes{1}));
    EXPECT_EQ(error.code(), ClipShareError::Code::network);
    // The handshake comes before any HTTP, so the request with its bearer token must not have
    // arrived.
    EXPECT_TRUE(stranger.requests().empty());
}

TEST_F(URLSessionClipTransportTest, PlainHttpNeverSeesTheRequest) {
    LoopbackServer plain;
    // url("/") ends in a slash, which substr cuts off; the path appended below brings its own, and
    // both together would give "//upload/abc123".
    const auto config = ClipWorkerConfig::fromJson(
        Json{{"baseURL", plain.url("/").substr(0, plain.url("/").size() - 1)}, {"token", "t"}});
    URLSessionClipTransport transport;
    const auto error = failureOf(transport, put(config.baseURL() + "/upload/abc123"),
                                 ClipHTTPBody::data(Bytes{1}));
    EXPECT_EQ(error.code(), ClipShareError::Code::network);
    EXPECT_EQ(plain.connectionCount(), 0U);
}

TEST_F(URLSessionClipTransportTest, VanishedFileBodyFailsAsNetworkWithTheFileErrorText) {
    FakeClipWorker worker;
    auto transport = worker.transport();
    // Only named, never created, so opening it gives ENOENT.
    const auto missing = root() / "weg.mp4";
    const auto error =
        failureOf(transport, put(worker.base() + "/upload/abc123"), ClipHTTPBody::file(missing));
    EXPECT_EQ(error, ClipShareError::network(FileError(ENOENT, missing, "open").what()));
    EXPECT_TRUE(worker.requests().empty());
}

TEST_F(URLSessionClipTransportTest, FileBodyIsStreamedWithItsLength) {
    FakeClipWorker worker;
    auto transport = worker.transport();
    const auto file = root() / "share.mp4";
    // The size must come back exactly, both as the declared length and as the count of bytes
    // received.
    const std::string content(300'000, 'x');
    files::writeAtomically(file, content);
    static_cast<void>(
        transport.send(put(worker.base() + "/upload/abc123"), ClipHTTPBody::file(file)));
    const auto recorded = worker.requests().at(0);
    EXPECT_EQ(recorded.header("Content-Length"), "300000");
    EXPECT_EQ(recorded.bodyLength, 300'000U);
    // HTTP/1.1 frames a body either by length or by chunks; with a Content-Length there must be no
    // Transfer-Encoding.
    EXPECT_EQ(recorded.headerCount("Transfer-Encoding"), 0U);
}

TEST_F(URLSessionClipTransportTest, PutWithoutBodyCarriesOneZeroLength) {
    FakeClipWorker worker;
    auto transport = worker.transport();
    auto request = put(worker.base() + "/upload/varn.probe");
    static_cast<void>(transport.send(request, ClipHTTPBody::none()));
    // The second send sets the length itself; the transport must not add another beside it.
    request.setHeader("Content-Length", "0");
    static_cast<void>(transport.send(request, ClipHTTPBody::none()));
    for (const auto& recorded : worker.requests()) {
        EXPECT_EQ(recorded.method, "PUT");
        EXPECT_EQ(recorded.headerCount("Content-Length"), 1U);
        EXPECT_EQ(recorded.header("Content-Length"), "0");
        EXPECT_EQ(recorded.bodyLength, 0U);
    }
}

TEST_F(URLSessionClipTransportTest, SilenceLongerThanTheIdleLimitTimesOut) {
    FakeClipWorker worker;
    worker.script({Reply::stalling()});
    auto transport = worker.transport(0.3);
    EXPECT_EQ(failureOf(transport, put(worker.base() + "/x"), ClipHTTPBody::none()),
              ClipShareError(ClipShareError::Code::timeout));
}

TEST_F(URLSessionClipTransportTest, StopEndsTheExchange) {
    FakeClipWorker worker;
    std::stop_source stop;
    // The stop is requested once the server has the request, so it hits an exchange under way and
    // not one still to begin.
    worker.setDefault([&stop](const FakeClipWorker::Request&) {
        stop.request_stop();
        return Reply::stalling();
    });
    // The idle limit is far longer than the stop should take, so a timeout cannot pass for the
    // cancellation.
    auto transport = worker.transport(30);
    // Caught here and not through failureOf, because the client's own failure code is checked
    // before any mapping to a share error.
    try {
        static_cast<void>(
            transport.send(put(worker.base() + "/x"), ClipHTTPBody::none(), stop.get_token()));
        ADD_FAILURE() << "no failure";
    } catch (const HttpClient::Failure& failure) {
        EXPECT_EQ(failure.code(), HttpClient::Failure::Code::cancelled);
    }
}

TEST_F(URLSessionClipTransportTest, ConnectionClosedWithoutReplyIsOffline) {
    FakeClipWorker worker;
    // The server hangs up without a status line, which must be told apart from the silence that
    // counts as a timeout.
    worker.script({Reply::closing()});
    auto transport = worker.transport();
    EXPECT_EQ(failureOf(transport, put(worker.base() + "/x"), ClipHTTPBody::none()),
              ClipShareError(ClipShareError::Code::offline));
}

}  // namespace
}  // namespace varn
