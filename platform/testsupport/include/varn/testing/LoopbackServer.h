// Test support: a small HTTP/1.1 server on 127.0.0.1 (plain, or TLS with a TlsFixture) that
// records every request as it arrived on the wire (method, target, headers in their order,
// body length and SHA-256 hashed while the body arrives) and answers with scripted replies.
// It answers one request per connection and then closes it, unless keep-alive is on. A reply can
// also stall (hold the connection open without answering until the client gives up or the server
// stops) or close the connection without a reply. Headers are recorded in wire order, which is why
// this is not cpp-httplib (it keeps headers sorted by name).
//
// The handler runs on the connection's own thread; it must be thread-safe when requests
// overlap. Stopping (or destroying) the server wakes every stalled connection and joins all
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::testing {

class TlsFixture;

class LoopbackServer {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Request {
        std::string method;
        std::string target;  // as sent: path and query
        std::string path;
        std::optional<std::string> query;
        Headers headers;  // in wire order
        std::uint64_t bodyLength = 0;
        std::string bodySha256;  // lower-case hex
        std::string body;        // the first keptBodyBytes() bytes

        // The first value of a header, names compared without case.
        std::optional<std::string> header(std::string_view name) const;
        std::size_t headerCount(std::string_view name) const;
    };

    struct Reply {
        enum class Action { respond, stall, close };
        int status = 200;
        Headers headers;  // Content-Length is added unless given
        std::string body;
        Action action = Action::respond;

        static Reply with(int status, std::string body = {}, Headers headers = {}) {
            Reply reply;
            reply.status = status;
            reply.body = std::move(body);
            reply.headers = std::move(headers);
            return reply;
        }
        static Reply stalling() {
            Reply reply;
            reply.action = Action::stall;
            return reply;
        }
        static Reply closing() {
            Reply reply;
            reply.action = Action::close;
            return reply;
        }
    };

    using Handler = std::function<Reply(const Request&)>;

    // Starts listening on 127.0.0.1 at a free port: TLS with the fixture's certificate when
    // `tls` is given (it must outlive the server). No handler answers 200 with no body.
    explicit LoopbackServer(Handler handler = {}, const TlsFixture* tls = nullptr);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "https://127.0.0.1:<port>/x" (or http); `host` may name another loopback host.
    std::string url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

    std::vector<Request> requests() const;
    // Connections accepted, including those that never sent a request.
    std::size_t connectionCount() const;
    // Bodies longer than this are hashed and counted but not kept (default 1 MiB).
    void setKeptBodyBytes(std::size_t bytes);
    // Keeps each connection open after a reply (no "Connection: close") and answers the next
    // request on it, until the client closes it. Off by default.
    void setKeepAlive(bool keepAlive);
    void setHandler(Handler handler);

    // Stops accepting, wakes stalled connections and joins every thread. Idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace varn::testing
