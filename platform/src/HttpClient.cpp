/*
 * Performs one HTTP request at a time per call, blocking the caller, on a libcurl easy handle
 * driven by a multi handle of its own. perform() checks the headers, opens the body, sets the
 * options and then loops between letting curl work and polling. The callbacks share one Exchange
 * on perform()'s stack: they collect the reply, feed the body, note activity and record why the
 * client itself ended the transfer. That recorded reason takes precedence over curl's result code
 * when the failure is thrown. A reply with an HTTP error status is not a failure here; it is
 * returned with its status.
 */
#include "varn/platform/HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "varn/platform/Files.h"

namespace varn {

namespace {

using Code = HttpClient::Failure::Code;
using SteadyClock = std::chrono::steady_clock;

// The longest a poll waits before the idle limit and the stop token are looked at again.
constexpr int kMaxPollMs = 1000;
// Upload buffer: large enough that a streamed file keeps the connection busy.
constexpr long kUploadBufferBytes = 512 * 1024;
// Response header lines beyond this many bytes make the reply too large.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// The static local runs the global setup once, even when several threads make their first request
// together; later calls only read the flag.
void globalInit() {
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// The user text of each failure: the platform's wording, never the URL or a header.
std::string describeHttpFailure(Code code) {
    switch (code) {
        case Code::invalidRequest:
            return "Die Anfrage ist ungültig";
        case Code::cannotFindHost:
            return "Es wurde kein Server mit dem angegebenen Hostnamen gefunden";
        case Code::cannotConnect:
            return "Es konnte keine Verbindung zum Server hergestellt werden";
        case Code::addressRefused:
            return "Die Adresse des Servers ist nicht erlaubt";
        case Code::timedOut:
            return "Zeitüberschreitung bei der Anforderung";
        case Code::connectionLost:
            return "Die Netzwerkverbindung wurde unterbrochen";
        case Code::secureConnectionFailed:
            return "Es ist ein SSL-Fehler aufgetreten und eine sichere Verbindung zum Server "
                   "kann nicht hergestellt werden";
        case Code::certificateUntrusted:
            return "Das Zertifikat für diesen Server ist ungültig";
        case Code::cancelled:
            return "Abgebrochen";
        case Code::replyTooLarge:
            return "Die Antwort des Servers ist zu groß";
        case Code::fileUnreadable:
            return "Die Datei konnte nicht gelesen werden";
        case Code::other:
            break;
    }
    return "Ein unbekannter Netzwerkfehler ist aufgetreten";
}

// The one mapping from libcurl's result codes to the client's failure codes.
Code mapCurlCode(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_BAD_FUNCTION_ARGUMENT:
            return Code::invalidRequest;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return Code::cannotConnect;
        case CURLE_OPERATION_TIMEDOUT:
            return Code::timedOut;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_WEIRD_SERVER_REPLY:
            return Code::connectionLost;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Code::certificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
            return Code::secureConnectionFailed;
        case CURLE_ABORTED_BY_CALLBACK:
            return Code::cancelled;
        case CURLE_FILESIZE_EXCEEDED:
            return Code::replyTooLarge;
        case CURLE_READ_ERROR:
            return Code::fileUnreadable;
        default:
            return Code::other;
    }
}

// A CR or LF inside a name or value would start a new header line on the wire. The explicit length
// 3 is needed because the NUL would otherwise end the search set after two characters.
bool validHeaderText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Spaces and tabs go at both ends, but CR and LF only at the back, where curl leaves the line
// ending on each header line.
std::string_view trimOWS(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only ('A' is 65, plus 32 gives 'a'), so the result does not depend on the
// locale as tolower() would.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Everything the callbacks touch during one exchange.
struct Exchange {
    const HttpClient::Request* request = nullptr;
    HttpClient::Response response;
    std::size_t headerBytes = 0;
    std::size_t replyBytes = 0;

    // Body source.
    std::span<const std::uint8_t> memory;
    // If this holds a descriptor, onRead takes the body from it; otherwise the body is the memory
    // span above, which borrows the request's bytes.
    files::UniqueFd file;
    curl_off_t bodySize = 0;
    curl_off_t bodyOffset = 0;

    // Activity, for the idle limit.
    SteadyClock::time_point lastActivity = SteadyClock::now();
    curl_off_t lastUp = 0;
    curl_off_t lastDown = 0;

    // Why the exchange ended, when the client ended it.
    std::optional<Code> reason;
    std::string reasonText;
    // A flag and not a fail(), because curl may go on to another address of the same host and
    // succeed; a recorded reason would make perform() throw even then.
    bool vetoed = false;

    void touch() { lastActivity = SteadyClock::now(); }
    // The first reason stays: a later one is often only a consequence of it. An empty text means
    // that perform() uses the general wording for the code.
    void fail(Code code, std::string text = {}) {
        if (!reason) {
            reason = code;
            reasonText = std::move(text);
        }
    }
};

// curl calls this once per header line, with data that is not NUL-terminated. Returning anything
// but the length given makes curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.touch();
    // The count is not reset when a new status line arrives, so the limit covers the headers of
    // all replies in this exchange together.
    exchange.headerBytes += length;
    if (exchange.headerBytes > kMaxHeaderBytes) {
        exchange.fail(Code::replyTooLarge);
        return 0;
    }
    std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
        // A new reply (after "100 Continue", for instance): its headers replace the earlier.
        exchange.response.headers.clear();
        return length;
    }
    line = trimOWS(line);
    // The blank line that ends the headers and lines without a colon are passed over without an
    // error.
    if (line.empty()) return length;
    // Only the first colon separates, so "Date: 10:20" gives the value "10:20".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    exchange.response.headers.emplace_back(std::string(trimOWS(line.substr(0, colon))),
                                           std::string(trimOWS(line.substr(colon + 1))));
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    exchange.touch();
    // A discarded body is neither stored nor counted, so maxReplyBytes does not apply to it.
    if (exchange.request->replyBody == HttpClient::ReplyBody::discard) return length;
    exchange.replyBytes += length;
    // The check comes before the append, so the stored body stays within the limit. With a limit
    // of 100 and 90 bytes received, a block of 20 makes 110 and ends the transfer; exactly 100 is
    // still accepted.
    if (exchange.replyBytes > exchange.request->maxReplyBytes) {
        exchange.fail(Code::replyTooLarge);
        return 0;
    }
    exchange.response.body.append(data, length);
    return length;
}

// Supplies the next part of the body at bodyOffset. Returning 0 tells curl that the body is
// complete.
std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const auto wanted = static_cast<curl_off_t>(size * count);
    const curl_off_t left = exchange.bodySize - exchange.bodyOffset;
    // With 1000 bytes in all, 900 already sent and room for 512, the block is 100. A file that has
    // grown since it was opened is therefore sent only up to the length announced.
    const auto chunk = static_cast<std::size_t>(std::min(wanted, left));
    if (chunk == 0) return 0;
    if (!exchange.file) {
        std::memcpy(buffer, exchange.memory.data() + exchange.bodyOffset, chunk);
        exchange.bodyOffset += static_cast<curl_off_t>(chunk);
        return chunk;
    }
    ssize_t got;
    do {
        // pread takes its position from bodyOffset and ignores the descriptor's own, so onSeek has
        // only that one number to change.
        got = ::pread(exchange.file.get(), buffer, chunk, exchange.bodyOffset);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        const int error = errno;
        exchange.fail(Code::fileUnreadable,
                      FileError(error, exchange.request->body.path(), "read").what());
        // curl reports this abort as CURLE_ABORTED_BY_CALLBACK, which would map to `cancelled`;
        // the reason recorded just before keeps the real cause.
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        // The file became shorter than the length already announced.
        exchange.fail(Code::fileUnreadable,
                      FileError(EIO, exchange.request->body.path(), "read").what());
        return CURL_READFUNC_ABORT;
    }
    exchange.bodyOffset += got;
    return static_cast<std::size_t>(got);
}

// curl rewinds the body this way when it has to send it again, for example after a reused
// connection turns out to be closed. An offset equal to the size is valid and means that nothing
// is left.
int onSeek(void* user, curl_off_t offset, int origin) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (origin != SEEK_SET || offset < 0 || offset > exchange.bodySize) return CURL_SEEKFUNC_FAIL;
    exchange.bodyOffset = offset;
    return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& exchange = *static_cast<Exchange*>(user);
    // curl also calls this when nothing has moved, so only a changed counter counts as activity;
    // touching on each call would keep the idle limit from ever being reached.
    if (downloaded != exchange.lastDown || uploaded != exchange.lastUp) {
        exchange.lastDown = downloaded;
        exchange.lastUp = uploaded;
        exchange.touch();
    }
    if (exchange.request->stop.stop_requested()) {
        exchange.fail(Code::cancelled);
        // Any value other than 0 makes curl abort the transfer.
        return 1;
    }
    return 0;
}

// Runs after name resolution and before connecting, so the veto judges the actual address and not
// the host name.
curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && exchange.request->addressVeto) {
        bool refused = true;
        try {
            refused = exchange.request->addressVeto(&address->addr, address->addrlen);
        } catch (...) {
            // An exception must not travel through curl's C code. A veto that throws counts as a
            // refusal.
            refused = true;
        }
        if (refused) {
            exchange.vetoed = true;
            return CURL_SOCKET_BAD;
        }
    }
    // SOCK_CLOEXEC keeps the connection from being inherited by programs started meanwhile.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// 2.5 seconds give 2500. The floor of 1 matters because curl reads 0 as "use the default", so
// 0.0004 seconds would otherwise lift the limit and not tighten it.
long milliseconds(double seconds) {
    return static_cast<long>(std::max(1.0, seconds * 1000.0));
}

void checkCurl(CURLcode code) {
    if (code != CURLE_OK)
        throw HttpClient::Failure(mapCurlCode(code), describeHttpFailure(mapCurlCode(code)));
}

}  // namespace

// Returns the first match when a name occurs more than once; the others remain reachable in
// `headers`.
std::optional<std::string> HttpClient::Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Returns the reply or throws a Failure. All handles and lists belong to this call, so calls share
// nothing through the client itself; only `connections`, if given, is shared between requests.
HttpClient::Response HttpClient::perform(const Request& request) const {
    globalInit();
    if (request.stop.stop_requested())
        throw Failure(Code::cancelled, describeHttpFailure(Code::cancelled));

    // Declared before the curl handles, and thus destroyed after them, because curl keeps raw
    // pointers to it. The same holds for the header and resolve lists.
    Exchange exchange;
    exchange.request = &request;

    // Headers exactly as given; curl's own "Expect" and "Accept" are suppressed unless the
    // caller sets them.
    ListPtr headers;
    auto append = [&headers](const std::string& line) {
        // For a list that is not empty curl returns the same head, so the old pointer must be
        // released before the reset or the list would be freed while still in use. On failure the
        // list so far stays owned and is freed.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) throw Failure(Code::other, describeHttpFailure(Code::other));
        (void)headers.release();
        headers.reset(grown);
    };
    bool hasExpect = false;
    bool hasAccept = false;
    for (const auto& [name, value] : request.headers) {
        // A colon in the name would shift the border between name and value, so "A:B" is refused
        // like an empty name.
        if (name.empty() || !validHeaderText(name) || !validHeaderText(value) ||
            name.find(':') != std::string::npos) {
            throw Failure(Code::invalidRequest, describeHttpFailure(Code::invalidRequest));
        }
        hasExpect = hasExpect || equalsIgnoringCase(name, "Expect");
        hasAccept = hasAccept || equalsIgnoringCase(name, "Accept");
        // "Name;" is libcurl's way of sending a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // A name with a colon and no value tells curl to leave out the header that it would add by
    // itself.
    if (!hasExpect) append("Expect:");
    if (!hasAccept) append("Accept:");

    switch (request.body.kind()) {
        case Body::Kind::none:
            break;
        case Body::Kind::memory:
            exchange.memory = request.body.bytes();
            exchange.bodySize = static_cast<curl_off_t>(exchange.memory.size());
            break;
        case Body::Kind::file: {
            const auto& path = request.body.path();
            files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                const int error = errno;
                throw Failure(Code::fileUnreadable, FileError(error, path, "open").what());
            }
            // Type and size are taken from the open descriptor, so they belong to the very file
            // that onRead reads, even if the path is replaced meanwhile.
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0) {
                const int error = errno;
                throw Failure(Code::fileUnreadable, FileError(error, path, "fstat").what());
            }
            if (!S_ISREG(info.st_mode)) {
                throw Failure(Code::fileUnreadable, FileError(EINVAL, path, "open").what());
            }
            exchange.file = std::move(fd);
            // This size is announced as the length of the body; onRead keeps to it and treats a
            // shorter file as an error.
            exchange.bodySize = static_cast<curl_off_t>(info.st_size);
            break;
        }
    }

    // Entries in curl's own format for CURLOPT_RESOLVE, which answer a name lookup without asking
    // DNS. The list grows in the same way as the headers.
    ListPtr resolve;
    for (const auto& entry : request.resolveOverride) {
        curl_slist* grown = curl_slist_append(resolve.get(), entry.c_str());
        if (grown == nullptr) throw Failure(Code::other, describeHttpFailure(Code::other));
        (void)resolve.release();
        resolve.reset(grown);
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw Failure(Code::other, describeHttpFailure(Code::other));
    CURL* e = easy.get();

    checkCurl(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    checkCurl(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR,
                               request.protocols == Protocols::httpsOnly ? "https" : "http,https"));
    // Without this curl may use signals for timeouts during name lookup, which does not go
    // together with several threads.
    checkCurl(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    // A redirect is returned to the caller as an ordinary reply with its 3xx status and Location
    // header.
    checkCurl(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    // An empty proxy turns off every proxy, those named by the environment included.
    checkCurl(curl_easy_setopt(e, CURLOPT_PROXY, ""));
    checkCurl(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    checkCurl(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    // The value 2 demands that the certificate names the host; checking the chain alone would
    // accept a valid certificate of another host.
    checkCurl(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // The given file replaces the default certificates. The folder is cleared as well, since curl
    // would otherwise accept authorities from there too.
    if (request.caFile) {
        checkCurl(curl_easy_setopt(e, CURLOPT_CAINFO, request.caFile->c_str()));
        checkCurl(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
    }
    checkCurl(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()));
    checkCurl(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader));
    checkCurl(curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange));
    checkCurl(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody));
    checkCurl(curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange));
    checkCurl(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    checkCurl(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress));
    checkCurl(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange));
    checkCurl(curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket));
    checkCurl(curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &exchange));
    // Zero or less sets no limit on the whole exchange.
    if (request.totalTimeout > 0) {
        checkCurl(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, milliseconds(request.totalTimeout)));
    }
    // The idle time also bounds the connection phase; otherwise curl's own default would apply
    // there.
    if (request.idleTimeout > 0) {
        checkCurl(
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.idleTimeout)));
    }
    if (resolve) checkCurl(curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get()));
    if (request.connections) {
        checkCurl(
            curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(request.connections->share())));
    }

    if (request.body.kind() == Body::Kind::none) {
        // NOBODY both sends HEAD and keeps curl from waiting for a body that the reply will not
        // have. As a custom method, HEAD would lack the second part.
        if (request.method == "HEAD") {
            checkCurl(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
        } else if (request.method != "GET") {
            checkCurl(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
    } else {
        // Upload mode makes the request a PUT with a streamed body. For POST and the others only
        // the method word is replaced below, while the body still flows through onRead.
        checkCurl(curl_easy_setopt(e, CURLOPT_UPLOAD, 1L));
        checkCurl(curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, exchange.bodySize));
        checkCurl(curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead));
        checkCurl(curl_easy_setopt(e, CURLOPT_READDATA, &exchange));
        checkCurl(curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek));
        checkCurl(curl_easy_setopt(e, CURLOPT_SEEKDATA, &exchange));
        checkCurl(curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes));
        if (request.method != "PUT") {
            checkCurl(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
        }
    }

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        throw Failure(Code::other, describeHttpFailure(Code::other));
    }
    // The easy handle must leave the multi handle before either is cleaned up. Being declared
    // after both, this runs first, also when an exception is thrown.
    struct Detach {
        CURLM* multi;
        CURL* easy;
        ~Detach() { curl_multi_remove_handle(multi, easy); }
    } detach{multi.get(), e};
    // A stop request wakes the poll below at once.
    std::stop_callback wake(request.stop, [m = multi.get()] { curl_multi_wakeup(m); });

    const auto idleLimit = std::chrono::duration<double>(request.idleTimeout);
    std::optional<CURLcode> result;
    // Each round lets curl do what it can without blocking, collects a finished result, checks the
    // stop token and the idle limit, and then sleeps until there is traffic, a wake-up or the end
    // of the wait.
    while (!result) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            throw Failure(Code::other, describeHttpFailure(Code::other));
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) result = message->data.result;
        }
        // No running transfer and no result leaves `result` empty, which is reported as `other`
        // below.
        if (result || running == 0) break;
        if (request.stop.stop_requested()) {
            exchange.fail(Code::cancelled);
            break;
        }
        int waitMs = kMaxPollMs;
        if (request.idleTimeout > 0) {
            const auto idle = SteadyClock::now() - exchange.lastActivity;
            if (idle >= idleLimit) {
                exchange.fail(Code::timedOut);
                break;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - idle).count();
            // After 29.5 of 30 idle seconds 500 ms are left and the wait is 501; after 10 seconds
            // the 20001 is cut to kMaxPollMs. The added 1 makes up for the truncation, so that 0.4
            // ms left does not become a wait of 0 and a busy loop.
            waitMs = static_cast<int>(std::clamp<long long>(left + 1, 1, kMaxPollMs));
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK) {
            throw Failure(Code::other, describeHttpFailure(Code::other));
        }
    }

    // Looked at before curl's result, because curl knows an abort by a callback only as a general
    // write or abort error.
    if (exchange.reason) {
        const Code code = *exchange.reason;
        throw Failure(
            code, exchange.reasonText.empty() ? describeHttpFailure(code) : exchange.reasonText);
    }
    if (!result) throw Failure(Code::other, describeHttpFailure(Code::other));
    if (*result != CURLE_OK) {
        Code code = mapCurlCode(*result);
        // A refused socket looks to curl like a failed connection. Any other code means that the
        // exchange failed for a different reason, so the veto is not blamed for it.
        if (exchange.vetoed && code == Code::cannotConnect) code = Code::addressRefused;
        throw Failure(code, describeHttpFailure(code));
    }
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    // The reply is a member and not a local variable, so without std::move the body would be
    // copied.
    return std::move(exchange.response);
}

}  // namespace varn
