#include "varn/testing/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "varn/testing/TlsFixture.h"

namespace varn::testing {

namespace {

// Bounds a request head, and one chunk-size or trailer line. It is checked before a read, so a
// buffer can pass it by up to one read block.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kReadBlock = 64 * 1024;
// Limits only the stored body; its length and hash still cover every byte received.
constexpr std::size_t kDefaultKeptBodyBytes = 1024 * 1024;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters: tolower on a negative char is undefined, and header bytes above 0x7F
        // may be negative.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

const char* reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            // Clients go by the number, so an unlisted code such as 304 simply goes out as "304
            // Status".
            return "Status";
    }
}

// One accepted connection, plain or TLS.
class Connection {
public:
    // Owns the TLS session but not the socket: the destructor frees `ssl`, while serve() closes
    // `fd`.
    Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    ~Connection() {
        if (ssl_ != nullptr) SSL_free(ssl_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Bytes read, 0 at end of stream or on any failure.
    std::size_t read(char* buffer, std::size_t size) {
        if (ssl_ != nullptr) {
            const int got = SSL_read(ssl_, buffer, static_cast<int>(size));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        for (;;) {
            const ssize_t got = ::recv(fd_, buffer, size, 0);
            if (got < 0 && errno == EINTR) continue;
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        }
    }
    // Loops until all of `data` is out, since a send may take only a part: 600 of 1000 bytes
    // leaves a view of the last 400. False as soon as the connection fails.
    bool write(std::string_view data) {
        while (!data.empty()) {
            if (ssl_ != nullptr) {
                const int put = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
                if (put <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(put));
            } else {
                // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE. SSL_write has no such
                // flag and relies on the constructor ignoring the signal.
                const ssize_t put = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) return false;
                data.remove_prefix(static_cast<std::size_t>(put));
            }
        }
        return true;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    SSL* ssl_;
};

// Hashes a body piece by piece, so its size does not matter. hex() finalises the context: call it
// once, after the last update().
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(ctx_); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx_, digest, &length);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first: the byte 0x3A becomes "3a".
            out.push_back(kDigits[digest[i] >> 4]);
            out.push_back(kDigits[digest[i] & 0x0F]);
        }
        return out;
    }

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace

std::optional<std::string> LoopbackServer::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // The first match wins; headerCount() tells whether the name was repeated.
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

std::size_t LoopbackServer::Request::headerCount(std::string_view name) const {
    std::size_t count = 0;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) ++count;
    }
    return count;
}

struct LoopbackServer::State {
    const TlsFixture* tls = nullptr;
    SSL_CTX* ssl = nullptr;
    int listenFd = -1;
    int wakeFd = -1;
    std::uint16_t port = 0;
    std::thread acceptor;

    // Guards the fields below. The descriptors and TLS context above need no lock: they are set
    // before the acceptor starts and released after the threads are joined.
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    Handler handler;
    std::size_t keptBodyBytes = kDefaultKeptBodyBytes;
    bool keepAlive = false;
    std::vector<Request> requests;
    std::size_t connections = 0;
    // The sockets stop() has to shut down. A worker erases and closes its own under one lock, so
    // stop() cannot hit a descriptor number that was already reused.
    std::set<int> openFds;
    std::vector<std::thread> workers;

    void acceptLoop();
    void serve(int fd);
    // Answers one request; true when the connection stays open for the next one, whose
    // first bytes (read with this request) are left in `buffer`.
    bool handle(Connection& connection, std::string& buffer);
    void stall(Connection& connection);
};

void LoopbackServer::State::acceptLoop() {
    for (;;) {
        // Waits without a timeout for a client or for stop(), which makes wakeFd readable.
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before accepting, so a stop wins over a client that is already waiting.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex);
        // Tested under the same lock that adds the socket to openFds: either stop() finds the
        // socket there, or it is closed here. Otherwise a worker could block on a socket nobody
        // shuts down.
        if (stopping) {
            ::close(fd);
            return;
        }
        ++connections;
        openFds.insert(fd);
        workers.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackServer::State::serve(int fd) {
    SSL* session = nullptr;
    if (ssl != nullptr) {
        session = SSL_new(ssl);
        SSL_set_fd(session, fd);
        // The handshake runs on the worker, so a slow client does not hold up the acceptor. A
        // client that refuses the certificate ends here: it counts as a connection but leaves no
        // request.
        if (SSL_accept(session) != 1) {
            SSL_free(session);
            session = nullptr;
            std::lock_guard lock(mutex);
            openFds.erase(fd);
            ::close(fd);
            return;
        }
    }
    {
        // The inner scope frees the TLS session before the socket under it is closed.
        Connection connection(fd, session);
        try {
            std::string buffer;
            while (handle(connection, buffer)) {
            }
        } catch (const std::exception&) {
            // A malformed request ends its connection; the test sees it in the client.
        }
        if (session != nullptr) SSL_shutdown(session);
    }
    std::lock_guard lock(mutex);
    openFds.erase(fd);
    ::close(fd);
}

bool LoopbackServer::State::handle(Connection& connection, std::string& buffer) {
    std::size_t headEnd = std::string::npos;
    char block[kReadBlock];
    // With keep-alive, `buffer` may already hold the whole next head, in which case nothing is
    // read.
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes) return false;
        const std::size_t got = connection.read(block, sizeof block);
        if (got == 0) return false;
        buffer.append(block, got);
    }
    Request request;
    std::string_view head(buffer.data(), headEnd);
    const std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    // Needs two different spaces. "GET /a?b=1 HTTP/1.1" gives the method "GET", the target
    // "/a?b=1", the path "/a" and the query "b=1".
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
    request.method = std::string(line.substr(0, firstSpace));
    request.target = std::string(line.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    std::string_view rest =
        lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    // `head` ends before the blank line, so the last header has no line break after it; finding
    // none empties `rest` and ends the loop.
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        std::string_view headerLine = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const std::size_t colon = headerLine.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(headerLine.substr(0, colon)),
                                     std::string(trim(headerLine.substr(colon + 1))));
    }
    // Such a client holds its body back until it gets this interim answer, so it must go out
    // before the body is read.
    if (auto expect = request.header("Expect");
        expect && equalsIgnoringCase(*expect, "100-continue")) {
        if (!connection.write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }

    std::size_t kept;
    bool persistent;
    {
        // Copied once per request: a setting changed while the body arrives applies from the next
        // request on.
        std::lock_guard lock(mutex);
        kept = keptBodyBytes;
        persistent = keepAlive;
    }
    Sha256 hash;
    // The last read may have gone past the head; those bytes begin the body or, without one, the
    // next request.
    std::string pending = buffer.substr(headEnd + 4);
    buffer.clear();
    auto take = [&](const char* data, std::size_t size) {
        hash.update(data, size);
        request.bodyLength += size;
        // Also keeps the subtraction from wrapping. With 10 bytes to keep and 8 stored, a piece of
        // 5 adds 2.
        if (request.body.size() < kept) {
            request.body.append(data, std::min(size, kept - request.body.size()));
        }
    };
    // Reads exactly `size` body bytes, first from what is pending.
    auto readBody = [&](std::uint64_t size) {
        while (size > 0) {
            if (pending.empty()) {
                const std::size_t got = connection.read(block, sizeof block);
                if (got == 0) return false;
                pending.assign(block, got);
            }
            // Takes no more than the body still lacks: with 5 bytes to go and 8 pending, 3 stay
            // for whatever follows.
            const auto part =
                static_cast<std::size_t>(std::min<std::uint64_t>(size, pending.size()));
            take(pending.data(), part);
            pending.erase(0, part);
            size -= part;
        }
        return true;
    };
    // Gives the next line without its CRLF and leaves the bytes after it in `pending`. False at
    // end of stream or when the line grows too long.
    auto readLine = [&](std::string& out) {
        for (;;) {
            const std::size_t end = pending.find("\r\n");
            if (end != std::string::npos) {
                out = pending.substr(0, end);
                pending.erase(0, end + 2);
                return true;
            }
            if (pending.size() > kMaxHeadBytes) return false;
            const std::size_t got = connection.read(block, sizeof block);
            if (got == 0) return false;
            pending.append(block, got);
        }
    };
    // Chunked encoding takes precedence over a Content-Length. With neither header the body is
    // empty, and the hash is that of no bytes.
    if (auto encoding = request.header("Transfer-Encoding");
        encoding && equalsIgnoringCase(*encoding, "chunked")) {
        for (;;) {
            std::string sizeLine;
            if (!readLine(sizeLine)) return false;
            // Sizes are hexadecimal: "1a" means 26 bytes. Parsing stops at a ";", which skips
            // chunk extensions; text that is no number throws, and serve() ends the connection.
            const std::uint64_t size = std::stoull(sizeLine, nullptr, 16);
            if (size == 0) {
                std::string trailer;
                // Trailer fields are read and dropped up to the blank line that ends the message,
                // else they would be taken for the next request.
                while (readLine(trailer) && !trailer.empty()) {
                }
                break;
            }
            if (!readBody(size)) return false;
            // The line break after a chunk's data is not part of its size.
            std::string crlf;
            if (!readLine(crlf)) return false;
        }
    } else if (auto length = request.header("Content-Length")) {
        if (!readBody(std::stoull(*length))) return false;
    }
    request.bodySha256 = hash.hex();

    Handler current;
    {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so the test also sees requests that are then stalled
        // or dropped.
        requests.push_back(request);
        // The handler is called on a copy, without the lock, so it may itself call requests() or
        // setHandler().
        current = handler;
    }
    Reply reply = current ? current(request) : Reply{};
    // The client sees the connection end without a single reply byte.
    if (reply.action == Reply::Action::close) return false;
    if (reply.action == Reply::Action::stall) {
        stall(connection);
        return false;
    }
    std::string out =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        // A length set by the handler is sent as it stands, even when it differs from the body,
        // which lets a test announce more than it sends.
        hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
        out += name + ": " + value + "\r\n";
    }
    // These statuses carry no body by the rules of HTTP, so neither a body nor a computed length
    // is sent; a client would take stray bytes for the next reply.
    const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
    if (!hasLength && !bodyless)
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += persistent ? "\r\n" : "Connection: close\r\n\r\n";
    // A HEAD reply still names the length of the body it leaves out.
    if (request.method != "HEAD" && !bodyless) out += reply.body;
    if (!connection.write(out) || !persistent) return false;
    // What was read beyond this request starts the next one; losing it would break pipelined
    // requests.
    buffer = std::move(pending);
    return true;
}

void LoopbackServer::State::stall(Connection& connection) {
    // Holds the connection until the client closes it or the server stops (which shuts the
    // socket down and so wakes the poll).
    char block[kReadBlock];
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
        }
        pollfd fds[1] = {{connection.fd(), POLLIN, 0}};
        if (::poll(fds, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Whatever the client still sends is thrown away; only the end of the stream counts.
        if (connection.read(block, sizeof block) == 0) return;
    }
}

LoopbackServer::LoopbackServer(Handler handler, const TlsFixture* tls)
    : state_(std::make_unique<State>()) {
    // A client that goes away mid-reply must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    state_->handler = std::move(handler);
    state_->tls = tls;
    if (tls != nullptr) {
        state_->ssl = SSL_CTX_new(TLS_server_method());
        if (state_->ssl == nullptr ||
            SSL_CTX_use_certificate_chain_file(state_->ssl, tls->certificateFile().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(state_->ssl, tls->keyFile().c_str(), SSL_FILETYPE_PEM) !=
                1) {
            throw std::runtime_error("LoopbackServer: TLS set-up failed");
        }
    }
    state_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state_->listenFd < 0) throw std::runtime_error("LoopbackServer: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, so parallel tests do not collide; getsockname() then
    // reads back which it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(state_->listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(state_->listenFd, 64) != 0 ||
        ::getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("LoopbackServer: bind failed");
    }
    state_->port = ntohs(address.sin_port);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (state_->wakeFd < 0) throw std::runtime_error("LoopbackServer: eventfd failed");
    // Started last, because the loop reads the sockets and the TLS context without a lock.
    state_->acceptor = std::thread([state = state_.get()] { state->acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    stop();
    if (state_->ssl != nullptr) SSL_CTX_free(state_->ssl);
    if (state_->listenFd >= 0) ::close(state_->listenFd);
    if (state_->wakeFd >= 0) ::close(state_->wakeFd);
}

void LoopbackServer::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(state_->mutex);
        // A later call, such as the destructor's after an explicit stop(), has nothing left to do.
        if (state_->stopping) return;
        state_->stopping = true;
        // Shuts down rather than closes: this wakes workers blocked in a read or poll, and each
        // then closes its own descriptor.
        for (int fd : state_->openFds)
            ::shutdown(fd, SHUT_RDWR);
    }
    // An eventfd takes an 8-byte count. Nobody reads it back, so wakeFd stays readable from here
    // on.
    const std::uint64_t one = 1;
    (void)!::write(state_->wakeFd, &one, sizeof one);
    // Joined before the workers are collected: once it has ended, no new worker can appear.
    if (state_->acceptor.joinable()) state_->acceptor.join();
    {
        std::lock_guard lock(state_->mutex);
        // Moved out so the joins happen without the lock. Each worker takes it at its end to
        // remove its socket, so joining under it would deadlock.
        workers.swap(state_->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

std::uint16_t LoopbackServer::port() const {
    return state_->port;
}

std::string LoopbackServer::url(std::string_view path, std::string_view host) const {
    const bool literal6 = host.find(':') != std::string_view::npos;
    std::string out = state_->tls != nullptr ? "https://" : "http://";
    out += literal6 ? "[" + std::string(host) + "]" : std::string(host);
    out += ":" + std::to_string(state_->port);
    out += path;
    return out;
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const {
    std::lock_guard lock(state_->mutex);
    // A copy, so the caller can look through it while workers add more.
    return state_->requests;
}

std::size_t LoopbackServer::connectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}

void LoopbackServer::setKeptBodyBytes(std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->keptBodyBytes = bytes;
}

void LoopbackServer::setKeepAlive(bool keepAlive) {
    std::lock_guard lock(state_->mutex);
    state_->keepAlive = keepAlive;
}

void LoopbackServer::setHandler(Handler handler) {
    std::lock_guard lock(state_->mutex);
    // A call already running finishes on its own copy of the old handler.
    state_->handler = std::move(handler);
}

}  // namespace varn::testing
