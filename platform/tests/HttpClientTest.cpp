/*
 * Runs HttpClient::perform against LoopbackServer instances and checks both ends of each exchange:
 * the response or Failure code the caller gets, and the requests and connections the server
 * recorded. The fixture's request() builds a TLS request that trusts the shared test authority,
 * and each test then changes the fields it is about. Where a call must be refused early, a
 * connection count of zero is the proof that nothing reached the network. Failures are compared by
 * code through failureOf(), except where the message text matters too. The later tests share an
 * HttpConnectionPool between requests and read reuse from the same connection counts.
 */
#include "varn/platform/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <atomic>
#include <thread>

#include "varn/platform/Crypto.h"
#include "varn/testing/LoopbackServer.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TlsFixture.h"

namespace varn {
namespace {

using testing::LoopbackServer;
using testing::TlsFixture;
using Code = HttpClient::Failure::Code;

// Short limits keep the failure paths fast.
constexpr double kShortIdle = 0.3;

class HttpClientTest : public testing::SandboxTest {
protected:
    // The trusted authority is that of TlsFixture::shared(), so a server built with
    // TlsFixture::other() fails verification unless a test replaces caFile. The idle limit of 5
    // seconds is a default that the timeout and stop tests override.
    HttpClient::Request request(const LoopbackServer& server, std::string path = "/") {
        HttpClient::Request r;
        r.url = server.url(path);
        r.caFile = TlsFixture::shared().caFile();
        r.idleTimeout = 5;
        return r;
    }

    // Performs the request on a fresh client, not on the fixture's. A call that succeeds is
    // recorded as a test failure here, and the returned Code::other then also misses the
    // comparison in the caller, since no test expects that code. Exceptions of other types pass
    // through and fail the test in gtest.
    static Code failureOf(const HttpClient::Request& r) {
        try {
            (void)HttpClient().perform(r);
        } catch (const HttpClient::Failure& failure) {
            return failure.code();
        }
        ADD_FAILURE() << "no failure";
        return Code::other;
    }

    HttpClient client;
};

TEST_F(HttpClientTest, SendsHeadersInOrderAndTheBodyAsGiven) {
    LoopbackServer server(
        [](const LoopbackServer::Request&) {
            // The header is sent twice so that the lookup below shows two rules: names match
            // regardless of case, and the first of several values is returned.
            return LoopbackServer::Reply::with(201, "done", {{"X-Reply", "a"}, {"X-Reply", "b"}});
        },
        &TlsFixture::shared());
    const std::string body(100'000, 'x');
    auto r = request(server, "/upload/abc?teil=meta");
    r.method = "PUT";
    // X-B stands before X-A so that a client which sorted its headers would be noticed. The empty
    // value checks that such a header is still sent, not dropped.
    r.headers = {{"Content-Type", "application/json"}, {"X-B", "2"}, {"X-A", "1"}, {"X-Empty", ""}};
    r.body = HttpClient::Body::memory(body);
    const auto response = client.perform(r);
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "done");
    EXPECT_EQ(response.header("x-reply"), "a");

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "PUT");
    EXPECT_EQ(seen[0].path, "/upload/abc");
    EXPECT_EQ(seen[0].query, "teil=meta");
    // Length and hash together show that all 100,000 bytes arrived unchanged, without the server
    // having to keep the body.
    EXPECT_EQ(seen[0].bodyLength, body.size());
    EXPECT_EQ(seen[0].bodySha256, hexLower(crypto::sha256(body)));
    // The client must not add these two headers on its own; the request above sets neither.
    EXPECT_EQ(seen[0].headerCount("Expect"), 0u);
    EXPECT_EQ(seen[0].headerCount("Accept"), 0u);
    std::vector<std::string> names;
    for (const auto& [name, value] : seen[0].headers) {
        // Keeps the headers the test set, in the order of arrival, and skips those the client adds
        // itself, such as Host. rfind with position 0 looks at the start alone, so it is a prefix
        // test.
        if (name.rfind("X-", 0) == 0 || name == "Content-Type") names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "X-B", "X-A", "X-Empty"}));
    EXPECT_EQ(seen[0].header("X-Empty"), "");
}

TEST_F(HttpClientTest, StreamsAFileBodyAndSendsNoBodyForNone) {
    LoopbackServer server({}, &TlsFixture::shared());
    const auto path = root() / "body.bin";
    // 3 MiB plus 17 bytes, 3,145,745 in all, is no multiple of a usual buffer size, so the last
    // read of the file comes up short.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // As 31 is odd, each run of 256 bytes holds every byte value once, starting 0, 31, 62. The
    // zero bytes would expose any handling of the file as a C string.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31);
    testing::writeFile(path, content);

    auto upload = request(server);
    upload.method = "POST";
    upload.body = HttpClient::Body::file(path);
    EXPECT_EQ(client.perform(upload).status, 200);

    // A PUT without a body that states its own length. The client must pass the header on once,
    // neither dropping it nor adding a second.
    auto probe = request(server);
    probe.method = "PUT";
    probe.headers = {{"Content-Length", "0"}};
    EXPECT_EQ(client.perform(probe).status, 200);

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(content.size()));
    EXPECT_EQ(seen[0].bodySha256, hexLower(crypto::sha256(content)));
    EXPECT_EQ(seen[1].method, "PUT");
    EXPECT_EQ(seen[1].headerCount("Content-Length"), 1u);
    EXPECT_EQ(seen[1].header("Content-Length"), "0");
    EXPECT_EQ(seen[1].bodyLength, 0u);
}

TEST_F(HttpClientTest, AVanishedFileFailsWithTheFileErrorBeforeAnyConnection) {
    LoopbackServer server({}, &TlsFixture::shared());
    auto r = request(server);
    r.method = "PUT";
    // The sandbox never holds this file, so opening it fails.
    r.body = HttpClient::Body::file(root() / "gone.mp4");
    try {
        (void)client.perform(r);
        FAIL() << "no failure";
    } catch (const HttpClient::Failure& failure) {
        EXPECT_EQ(failure.code(), Code::fileUnreadable);
        // The message must carry the system's own wording for the missing file, not just the code.
        EXPECT_NE(std::string(failure.what()).find("No such file or directory"), std::string::npos);
    }
    // Shows the order inside perform: the file is opened before the server is contacted, so a
    // missing file costs no connection.
    EXPECT_EQ(server.connectionCount(), 0u);
}

TEST_F(HttpClientTest, TrustsOnlyTheGivenAuthority) {
    LoopbackServer ours({}, &TlsFixture::shared());
    // Differs from the first server in its TLS fixture alone, so the refusal below can come only
    // from the authority.
    LoopbackServer theirs({}, &TlsFixture::other());
    EXPECT_EQ(client.perform(request(ours)).status, 200);
    EXPECT_EQ(client.perform(request(ours, "/")).status, 200);
    // The same server reached by name instead of by address; verification has to accept both
    // forms.
    auto byName = request(ours);
    byName.url = ours.url("/", "localhost");
    EXPECT_EQ(client.perform(byName).status, 200);

    EXPECT_EQ(failureOf(request(theirs)), Code::certificateUntrusted);
    // The connection itself is made, since the certificate arrives over it, so the check is on
    // requests: the handshake ends before one is sent.
    EXPECT_TRUE(theirs.requests().empty());
}

TEST_F(HttpClientTest, ProtocolsArePerCall) {
    // Without a TLS fixture the server speaks plain HTTP.
    LoopbackServer plain;
    HttpClient::Request r;
    r.url = plain.url();
    // A request that leaves protocols at its default refuses an http URL as invalid, before
    // connecting. The same request passes once it allows both protocols, so the permission belongs
    // to the request and not to the client.
    EXPECT_EQ(failureOf(r), Code::invalidRequest);
    EXPECT_EQ(plain.connectionCount(), 0u);
    r.protocols = HttpClient::Protocols::httpAndHttps;
    EXPECT_EQ(client.perform(r).status, 200);
}

TEST_F(HttpClientTest, ReturnsARedirectWithoutFollowingIt) {
    // Declared before the redirecting server, whose handler refers to it, so that it is destroyed
    // after that server.
    LoopbackServer target({}, &TlsFixture::shared());
    LoopbackServer redirecting(
        [&target](const LoopbackServer::Request&) {
            return LoopbackServer::Reply::with(301, "", {{"Location", target.url("/new")}});
        },
        &TlsFixture::shared());
    const auto response = client.perform(request(redirecting));
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(response.header("Location"), target.url("/new"));
    // The 301 alone would not rule out a probe of the new address; the count does.
    EXPECT_EQ(target.connectionCount(), 0u);
}

TEST_F(HttpClientTest, IgnoresProxiesFromTheEnvironment) {
    // An ordinary server stands in for the proxy, so any request routed through it would raise its
    // connection count.
    LoopbackServer proxy;
    LoopbackServer server({}, &TlsFixture::shared());
    testing::ScopedEnv https("HTTPS_PROXY", proxy.url());
    testing::ScopedEnv httpsLower("https_proxy", proxy.url());
    testing::ScopedEnv all("ALL_PROXY", proxy.url());
    testing::ScopedEnv http("http_proxy", proxy.url());
    EXPECT_EQ(client.perform(request(server)).status, 200);
    // A second call over plain HTTP is needed because http_proxy applies to http URLs and
    // HTTPS_PROXY to https ones.
    auto plain = request(server);
    LoopbackServer plainServer;
    plain.url = plainServer.url();
    plain.protocols = HttpClient::Protocols::httpAndHttps;
    EXPECT_EQ(client.perform(plain).status, 200);
    // Status 200 alone proves nothing for the plain call, since the proxy is itself a server that
    // would answer 200.
    EXPECT_EQ(proxy.connectionCount(), 0u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(HttpClientTest, TimesOutOnAStalledServer) {
    LoopbackServer server(
        [](const LoopbackServer::Request&) { return LoopbackServer::Reply::stalling(); },
        &TlsFixture::shared());
    // The server takes the request and never answers, so no bytes flow and the idle limit of 0.3
    // seconds runs out.
    auto idle = request(server);
    idle.idleTimeout = kShortIdle;
    EXPECT_EQ(failureOf(idle), Code::timedOut);

    // Here idleTimeout stays at 5 seconds, so the total limit of 0.3 is due first. Both limits
    // report the same code.
    auto total = request(server);
    total.totalTimeout = kShortIdle;
    EXPECT_EQ(failureOf(total), Code::timedOut);
}

TEST_F(HttpClientTest, AVetoRefusesTheAddressBeforeAByteIsSent) {
    LoopbackServer server({}, &TlsFixture::shared());
    std::vector<std::string> asked;
    auto r = request(server);
    // Called with the address about to be connected to; true refuses it. An address that is not
    // IPv4 would be noted as an empty string and fail the comparison below.
    r.addressVeto = [&asked](const sockaddr* address, socklen_t) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(address);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        }
        asked.emplace_back(text);
        return true;
    };
    EXPECT_EQ(failureOf(r), Code::addressRefused);
    // One entry means the veto was asked once, and that a refusal does not lead to another try.
    EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(server.connectionCount(), 0u);

    // The same request passes with a veto that allows the address, so the refusal above came from
    // the veto and nothing else.
    r.addressVeto = [](const sockaddr*, socklen_t) { return false; };
    EXPECT_EQ(client.perform(r).status, 200);
}

TEST_F(HttpClientTest, ResolveOverrideMapsANameForTests) {
    LoopbackServer server({}, &TlsFixture::shared());
    auto r = request(server);
    r.url = server.url("/", "localhost");
    // Each entry has the form name:port:address, for example localhost:40123:127.0.0.1. The port
    // must be the one in the URL for the entry to apply.
    r.resolveOverride = {"localhost:" + std::to_string(server.port()) + ":127.0.0.1"};
    std::string seen;
    // Used here as a probe: it notes the address and allows it. The veto therefore sees the
    // address the override gave, not the name.
    r.addressVeto = [&seen](const sockaddr* address, socklen_t) {
        char text[INET6_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        if (address->sa_family == AF_INET) inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        seen = text;
        return false;
    };
    EXPECT_EQ(client.perform(r).status, 200);
    EXPECT_EQ(seen, "127.0.0.1");
}

TEST_F(HttpClientTest, CapsTheReplyOrDiscardsIt) {
    LoopbackServer server(
        [](const LoopbackServer::Request&) {
            return LoopbackServer::Reply::with(200, std::string(5000, 'r'));
        },
        &TlsFixture::shared());
    auto r = request(server);
    // The limit is inclusive. A reply of 5000 bytes is too large for 4999 and fits exactly into
    // 5000.
    r.maxReplyBytes = 4999;
    EXPECT_EQ(failureOf(r), Code::replyTooLarge);
    r.maxReplyBytes = 5000;
    EXPECT_EQ(client.perform(r).body.size(), 5000u);
    // With the body discarded the limit does not apply: 5000 bytes pass under a limit of 1, and
    // the body comes back empty.
    r.maxReplyBytes = 1;
    r.replyBody = HttpClient::ReplyBody::discard;
    const auto discarded = client.perform(r);
    EXPECT_EQ(discarded.status, 200);
    EXPECT_TRUE(discarded.body.empty());
}

TEST_F(HttpClientTest, AStopEndsTheExchangeAtOnce) {
    LoopbackServer server(
        [](const LoopbackServer::Request&) { return LoopbackServer::Reply::stalling(); },
        &TlsFixture::shared());
    std::stop_source source;
    auto r = request(server);
    // Far above the 5 seconds allowed below, so that an idle timeout cannot be what ends the call.
    r.idleTimeout = 30;
    r.stop = source.get_token();
    // Waits until the server has recorded the request, so the stop meets an exchange in progress
    // and not one that has yet to start.
    std::jthread stopper([&source, &server] {
        while (server.requests().empty())
            std::this_thread::yield();
        source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(r), Code::cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // A token stopped beforehand must end the call before it connects, hence the unchanged
    // connection count.
    std::stop_source already;
    already.request_stop();
    r.stop = already.get_token();
    const auto before = server.connectionCount();
    EXPECT_EQ(failureOf(r), Code::cancelled);
    EXPECT_EQ(server.connectionCount(), before);
}

TEST_F(HttpClientTest, APoolCarriesRequestsOverOneConnection) {
    LoopbackServer server({}, &TlsFixture::shared());
    // Reuse needs a server that leaves its connections open after a reply.
    server.setKeepAlive(true);
    const std::string body(300'000, 'c');
    auto put = request(server, "/upload/a");
    put.method = "PUT";
    put.body = HttpClient::Body::memory(body);

    // Without a pool every request opens its own connection.
    EXPECT_EQ(client.perform(put).status, 200);
    EXPECT_EQ(client.perform(put).status, 200);
    EXPECT_EQ(server.connectionCount(), 2u);

    // The pool is held by shared_ptr in each request, so requests to different paths, and even
    // different servers below, can use the same one.
    put.connections = std::make_shared<HttpConnectionPool>();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.perform(put).status, 200);
    auto get = request(server, "/b");
    get.connections = put.connections;
    EXPECT_EQ(client.perform(get).status, 200);
    // Two connections from the calls without a pool plus one for the four calls with it, three
    // PUTs and a GET.
    EXPECT_EQ(server.connectionCount(), 3u);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 6u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(seen[i].bodySha256, hexLower(crypto::sha256(body))) << i;
    // The GET follows 300,000-byte uploads on the same connection and must carry nothing over from
    // them.
    EXPECT_EQ(seen[5].bodyLength, 0u);

    // A server that closes after each reply still gets every request, each on a new
    // connection.
    LoopbackServer closing({}, &TlsFixture::shared());
    auto once = request(closing);
    once.connections = put.connections;
    EXPECT_EQ(client.perform(once).status, 200);
    EXPECT_EQ(client.perform(once).status, 200);
    EXPECT_EQ(closing.connectionCount(), 2u);
}

TEST_F(HttpClientTest, APooledConnectionIsNeverReusedUnderOtherTrustOrAfterAStop) {
    LoopbackServer server(
        [](const LoopbackServer::Request& r) {
            // One server plays both parts, since the stalled request must be able to take the
            // pooled connection that the normal one opened.
            return r.path == "/stall" ? LoopbackServer::Reply::stalling()
                                      : LoopbackServer::Reply::with(200);
        },
        &TlsFixture::shared());
    server.setKeepAlive(true);
    const auto pool = std::make_shared<HttpConnectionPool>();
    auto trusted = request(server);
    trusted.connections = pool;
    EXPECT_EQ(client.perform(trusted).status, 200);
    // The open connection was verified against another authority: it must not carry a
    // request that trusts only the other one.
    auto other = trusted;
    other.caFile = TlsFixture::other().caFile();
    EXPECT_EQ(failureOf(other), Code::certificateUntrusted);

    std::stop_source source;
    auto stalled = request(server, "/stall");
    stalled.connections = pool;
    stalled.stop = source.get_token();
    std::jthread stopper([&source, &server] {
        // The first request is the trusted one and the second is the stalled one. The call with
        // the other authority fails in verification and never counts as a request.
        while (server.requests().size() < 2)
            std::this_thread::yield();
        source.request_stop();
    });
    EXPECT_EQ(failureOf(stalled), Code::cancelled);
    stopper.join();
    const auto before = server.connectionCount();
    EXPECT_EQ(client.perform(trusted).status, 200);
    // The cancelled exchange left its connection waiting for a reply. Reusing it could hand that
    // reply to the next request, so the connection is dropped and exactly one new one is opened.
    EXPECT_EQ(server.connectionCount(), before + 1);
}

TEST_F(HttpClientTest, APoolIsSharedByThreadsAtOnce) {
    LoopbackServer server({}, &TlsFixture::shared());
    server.setKeepAlive(true);
    const auto pool = std::make_shared<HttpConnectionPool>();
    // Atomic because four threads add to it; it is compared after they have ended.
    std::atomic<int> passed = 0;
    {
        // Leaving this scope destroys the vector, which joins the threads, so the count is final
        // when it is read below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                auto r = request(server);
                r.connections = pool;
                for (int i = 0; i < 5; ++i) {
                    // Each call has its own client, so the pool is the only client-side state the
                    // threads share.
                    if (HttpClient().perform(r).status == 200) ++passed;
                }
            });
        }
    }
    EXPECT_EQ(passed, 20);
    // Four threads with five requests each make 20. Fewer connections than that proves some reuse;
    // the exact number depends on how the threads overlap.
    EXPECT_LT(server.connectionCount(), 20u);
}

TEST_F(HttpClientTest, RefusedPeersBrokenRepliesAndBadHeaders) {
    std::uint16_t closedPort;
    {
        // Opened and closed again just to learn a port on which nothing listens any more.
        LoopbackServer gone;
        closedPort = gone.port();
    }
    HttpClient::Request r;
    r.url = "https://127.0.0.1:" + std::to_string(closedPort) + "/";
    EXPECT_EQ(failureOf(r), Code::cannotConnect);

    LoopbackServer server({}, &TlsFixture::shared());
    auto injected = request(server);
    // Sent as it stands, the line break would end the header and start a second one, X-Evil. The
    // value is refused before any connection.
    injected.headers = {{"X-Title", "a\r\nX-Evil: 1"}};
    EXPECT_EQ(failureOf(injected), Code::invalidRequest);
    EXPECT_EQ(server.connectionCount(), 0u);

    LoopbackServer closing(
        [](const LoopbackServer::Request&) { return LoopbackServer::Reply::closing(); },
        &TlsFixture::shared());
    // The connection is established and then ends without a reply, which is told apart from a peer
    // that refuses it.
    EXPECT_EQ(failureOf(request(closing)), Code::connectionLost);
}

TEST_F(HttpClientTest, FailureTextsNameNeitherAddressNorHeaders) {
    // The certificate comes from the authority the request does not trust, so the call is sure to
    // fail.
    LoopbackServer server({}, &TlsFixture::other());
    auto r = request(server, "/secret-path");
    r.headers = {{"Authorization", "Bearer token-123"}};
    try {
        (void)client.perform(r);
        FAIL();
    } catch (const HttpClient::Failure& failure) {
        // An error text may end up in logs, so it must hold neither the host address, nor the
        // path, nor a header value.
        const std::string text = failure.what();
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos);
        EXPECT_EQ(text.find("secret-path"), std::string::npos);
        EXPECT_EQ(text.find("token-123"), std::string::npos);
    }
}

}  // namespace
}  // namespace varn
