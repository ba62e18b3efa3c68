/*
 * Sends webhook requests over real sockets to loopback servers and checks the outcome: a status
 * code when a server answers, or a WebhookTransportError code when the target is blocked, the time
 * runs out or the network fails. Each sender gets the CA file of the shared TLS fixture, so
 * servers using that fixture are accepted and one using the other fixture is not. The servers
 * record requests and count connections, which lets a test prove that nothing reached them.
 */
#include "varn/webhooks/URLSessionWebhookTransport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "varn/testing/FailureOf.h"
#include "varn/testing/LoopbackServer.h"
#include "varn/testing/TlsFixture.h"
#include "webhooks/WebhookTransportError.h"

namespace varn {
namespace {

using testing::LoopbackServer;
using testing::TlsFixture;
using Code = WebhookTransportError::Code;

URLSessionWebhookTransport transport(double timeout = 5, std::vector<std::string> resolve = {}) {
    return URLSessionWebhookTransport({.caFile = TlsFixture::shared().caFile(),
                                       .timeout = timeout,
                                       .resolveOverride = std::move(resolve)});
}

// Only the thrown code matters here, so the response is discarded.
std::optional<Code> sendFailure(URLSessionWebhookTransport sender, const WebhookRequest& request) {
    return testing::codeOf<WebhookTransportError>([&] { (void)sender.send(request); });
}

TEST(URLSessionWebhookTransport, PostsTheBodyWithTheGivenHeaders) {
    LoopbackServer server([](const auto&) { return LoopbackServer::Reply::with(202, "ignored"); },
                          &TlsFixture::shared());
    // The slash inside the JSON body shows that the bytes go out as given, without being escaped
    // or encoded again.
    const WebhookRequest request{.url = server.url("/hook", "localhost"),
                                 .headers = {{"Content-Type", "application/json; charset=utf-8"},
                                             {"User-Agent", "Varn-Webhooks/1"}},
                                 .body = R"({"a":"b/c"})"};
    EXPECT_EQ(transport().send(request).statusCode, 202);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/hook");
    EXPECT_EQ(seen[0].body, R"({"a":"b/c"})");
    EXPECT_EQ(seen[0].header("User-Agent"), "Varn-Webhooks/1");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");

    // Plain http to a loopback name is allowed.
    LoopbackServer plain;
    EXPECT_EQ(transport().send({.url = plain.url(), .headers = {}, .body = ""}).statusCode, 200);
}

TEST(URLSessionWebhookTransport, RedirectsAreTheResult) {
    // Declared before the redirecting server, whose handler holds a reference to it; destruction
    // runs in reverse order, so the reference stays valid.
    LoopbackServer target({}, &TlsFixture::shared());
    LoopbackServer redirecting(
        [&target](const auto&) {
            return LoopbackServer::Reply::with(301, "", {{"Location", target.url("/moved")}});
        },
        &TlsFixture::shared());
    EXPECT_EQ(transport().send({.url = redirecting.url(), .headers = {}, .body = "x"}).statusCode,
              301);
    // No connection here proves that the Location header was not followed.
    EXPECT_EQ(target.connectionCount(), 0u);
}

TEST(URLSessionWebhookTransport, RefusedTargetsSendNothing) {
    // Refused by the URL check: no resolution, no connection.
    for (const char* url : {"https://169.254.169.254/latest/meta-data", "http://192.168.1.2/",
                            "https://127.0.0.2/", "not a url"}) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(sendFailure(transport(), {.url = url, .headers = {}, .body = ""}),
                  Code::blockedTarget)
            << url;
        // The bound lies well below the default timeout of 5, so an address that was really tried
        // and left hanging would show up as a slow refusal.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
    // A name that resolves to loopback at send time is refused at the connection.
    LoopbackServer server({}, &TlsFixture::shared());
    // The override has the form host:port:address and has to carry the server's actual port to
    // match the URL. The host name itself gives no hint of loopback, so only the resolved address
    // can cause the refusal.
    const std::string port = std::to_string(server.port());
    EXPECT_EQ(
        sendFailure(transport(5, {"hooks.example.test:" + port + ":127.0.0.1"}),
                    {.url = "https://hooks.example.test:" + port + "/", .headers = {}, .body = ""}),
        Code::blockedTarget);
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST(URLSessionWebhookTransport, TimeoutsAndNetworkFailures) {
    LoopbackServer stalled([](const auto&) { return LoopbackServer::Reply::stalling(); },
                           &TlsFixture::shared());
    // The short timeout keeps the test quick, since this server never completes its reply.
    EXPECT_EQ(sendFailure(transport(0.3), {.url = stalled.url(), .headers = {}, .body = "x"}),
              Code::timeout);

    LoopbackServer otherCA({}, &TlsFixture::other());
    // A certificate from an unknown CA has no code of its own; it is reported as a network
    // failure, like the refused connection below.
    EXPECT_EQ(sendFailure(transport(), {.url = otherCA.url(), .headers = {}, .body = ""}),
              Code::network);
    // The inner scope destroys the server before the request is sent, which leaves a port number
    // that was just in use but has no listener.
    std::uint16_t closedPort;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    EXPECT_EQ(
        sendFailure(transport(), {.url = "http://127.0.0.1:" + std::to_string(closedPort) + "/",
                                  .headers = {},
                                  .body = ""}),
        Code::network);
}

TEST(URLSessionWebhookTransport, SystemResolveOfLocalhost) {
    // Name resolution of "localhost" reads the hosts file; no query leaves the machine.
    const auto addresses = systemWebhookResolve("localhost");
    ASSERT_FALSE(addresses.empty());
    // Hosts files differ: localhost may give the IPv4 address, the IPv6 one or both, so neither is
    // required by itself.
    for (const auto& address : addresses)
        EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
    // A literal address comes back unchanged as the single result.
    EXPECT_EQ(systemWebhookResolve("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
}

}  // namespace
}  // namespace varn
