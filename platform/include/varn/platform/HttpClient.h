// The one HTTP client of the system, on libcurl. Every request is sent exactly as given: the
// caller's headers in order (no "Expect:", no default "Accept"), the body from memory, from a
// file (streamed, with its length) or none. Redirects are never followed (a 3xx reply is the
// result), cookies and caches are off, proxies from the environment are ignored, TLS peer and
// host verification are always on (a request may name its own CA file), and the reply body is
// capped. The URL text goes to libcurl unchanged; callers check it with their own parser
// before (libcurl's parser rewrites numeric hosts).
//
// A client holds no state (open connections live in a request's HttpConnectionPool); `perform`
// may run on many threads at once. It blocks the calling thread; a stop request on the
// request's stop token ends it at once with `cancelled`.
// Failure texts never contain the URL, a header or a token.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/platform/Error.h"
#include "varn/platform/HttpConnectionPool.h"

namespace varn {

class HttpClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    static constexpr std::size_t kDefaultMaxReplyBytes = 1024 * 1024;

    enum class Protocols { httpsOnly, httpAndHttps };
    // `discard` reads the whole reply and keeps none of it (no cap applies).
    enum class ReplyBody { keep, discard };

    // What is sent as the request body. A memory body is a view: the bytes must outlive the
    // call. A file body is opened when the request starts and streamed with its size then.
    class Body {
    public:
        enum class Kind { none, memory, file };
        static Body none() { return Body(); }
        static Body memory(std::span<const std::uint8_t> bytes) {
            Body body;
            body.kind_ = Kind::memory;
            body.bytes_ = bytes;
            return body;
        }
        static Body memory(std::string_view text) {
            return memory(
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        }
        static Body file(std::filesystem::path path) {
            Body body;
            body.kind_ = Kind::file;
            body.path_ = std::move(path);
            return body;
        }
        Kind kind() const { return kind_; }
        std::span<const std::uint8_t> bytes() const { return bytes_; }
        const std::filesystem::path& path() const { return path_; }

    private:
        Kind kind_ = Kind::none;
        std::span<const std::uint8_t> bytes_;
        std::filesystem::path path_;
    };

    // Called for every address a connection is about to be opened to; true refuses it, and
    // no byte reaches that address.
    using AddressVeto = std::function<bool(const sockaddr* address, socklen_t length)>;

    struct Request {
        std::string method = "GET";
        std::string url;
        Headers headers;  // sent in this order; a name or value with CR, LF or NUL is refused
        Body body;
        Protocols protocols = Protocols::httpsOnly;
        std::optional<std::filesystem::path> caFile;  // else the system's trust store
        double idleTimeout = 0;                       // seconds without a byte moving; 0: no limit
        double totalTimeout = 0;                      // seconds for the whole exchange; 0: no limit
        ReplyBody replyBody = ReplyBody::keep;
        std::size_t maxReplyBytes = kDefaultMaxReplyBytes;
        AddressVeto addressVeto;
        // Connections to keep open for the next request that names the same pool; without
        // one, every request opens its own connection and closes it at the end. A reused
        // connection was checked by the address veto of the request that opened it, so the
        // requests of one pool use the same veto and resolve entries.
        std::shared_ptr<HttpConnectionPool> connections;
        // Tests only: "host:port:address" entries that replace name resolution.
        std::vector<std::string> resolveOverride;
        std::stop_token stop;
    };

    struct Response {
        int status = 0;
        Headers headers;  // of the final reply, in order as received
        std::string body;

        // The first value of a header, names compared without case.
        std::optional<std::string> header(std::string_view name) const;
    };

    class Failure : public Error {
    public:
        enum class Code {
            invalidRequest,          // malformed URL, protocol not allowed, bad header
            cannotFindHost,          // name resolution failed
            cannotConnect,           // no connection could be opened
            addressRefused,          // the address veto refused every address
            timedOut,                // idle or total limit reached
            connectionLost,          // the connection broke during the exchange
            secureConnectionFailed,  // TLS handshake failed
            certificateUntrusted,    // the peer's certificate did not verify
            cancelled,               // the stop token was triggered
            replyTooLarge,           // the reply exceeded `maxReplyBytes`
            fileUnreadable,          // the file body could not be opened or read to its end
            other,
        };
        Failure(Code code, std::string message) : Error(std::move(message)), code_(code) {}
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // Sends the request and returns the reply, whatever its status. Throws Failure.
    Response perform(const Request& request) const;
};

}  // namespace varn
