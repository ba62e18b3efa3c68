/*
 * Translates between the worker's HTTP answers and the errors and links the app uses. ofReply
 * judges a status with its body and ofFailure judges an exception, so senders end in
 * ClipShareError on both paths. The two link functions work as a pair: callers take replyURL when
 * the worker's link passes its checks and otherwise build one with fallbackURL. None of them keeps
 * state.
 */
#include "varn/sharing/ClipShareStatus.h"

#include "varn/platform/HttpClient.h"
#include "varn/platform/Json.h"
#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn::ClipShareStatus {

// Success is 2xx alone; statuses outside 200 to 599 and all 3xx end as badResponse.
Expected<void, ClipShareError> ofReply(int status, std::string_view body) {
    if (status >= 200 && status <= 299) return {};
    switch (status) {
        case 401:
            return Unexpected(ClipShareError(ClipShareError::Code::unauthorized));
        case 403:
            return Unexpected(ClipShareError(ClipShareError::Code::rejectedByWorker));
        case 410:
            return Unexpected(ClipShareError(ClipShareError::Code::gone));
        case 413:
            return Unexpected(ClipShareError(ClipShareError::Code::tooLarge));
        case 429:
            return Unexpected(ClipShareError(ClipShareError::Code::quotaExceeded));
        default:
            break;
    }
    // For the 4xx codes without a case above: a 404 with {"error":"unknown"} gives
    // badRequest("unknown"), one without a usable body gives badRequest("404").
    if (status >= 400 && status <= 499) {
        const auto reply = json::parse(body);
        if (reply && reply->is_object()) {
            const auto error = reply->find("error");
            if (error != reply->end() && error->is_string()) {
                return Unexpected(ClipShareError::badRequest(error->get<std::string>()));
            }
        }
        return Unexpected(ClipShareError::badRequest(std::to_string(status)));
    }
    if (status >= 500 && status <= 599) return Unexpected(ClipShareError::server(status));
    return Unexpected(ClipShareError(ClipShareError::Code::badResponse));
}

// A ClipShareError comes back as it is, so an error mapped once can pass through here again.
ClipShareError ofFailure(const std::exception& error) {
    if (const auto* share = dynamic_cast<const ClipShareError*>(&error)) return *share;
    if (const auto* failure = dynamic_cast<const HttpClient::Failure*>(&error)) {
        switch (failure->code()) {
            case HttpClient::Failure::Code::cannotFindHost:
            case HttpClient::Failure::Code::cannotConnect:
            case HttpClient::Failure::Code::connectionLost:
                return ClipShareError(ClipShareError::Code::offline);
            case HttpClient::Failure::Code::timedOut:
                return ClipShareError(ClipShareError::Code::timeout);
            // Other client failures, such as secureConnectionFailed, become a network error with
            // their own text.
            default:
                break;
        }
    }
    return ClipShareError::network(error.what());
}

// The reply's link, or nothing unless it is https on the expected host. Only the link's host is
// lowercased; `host` is compared as given.
std::optional<std::string> replyURL(std::string_view body, std::string_view host) {
    const auto reply = json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto member = reply->find("url");
    if (member == reply->end() || !member->is_string()) return std::nullopt;
    const auto& text = member->get_ref<const std::string&>();
    const auto url = Url::parse(text);
    // The scheme exactly as written: a worker that answers "HTTPS" is not trusted to mean it.
    if (!url || url->scheme != "https" || !url->host) return std::nullopt;
    if (text::lowercased(*url->host) != host) return std::nullopt;
    return text;
}

// A path, query or fragment in `base` is dropped, not extended; a base that does not parse gets
// the path appended as text.
std::string fallbackURL(std::string_view base, std::string_view remoteID) {
    const std::string path = "/c/" + varn::percentEncode(remoteID);
    auto url = Url::parse(base);
    if (!url) return std::string(base) + path;
    url->path = path;
    url->query.reset();
    url->fragment.reset();
    return url->text();
}

}  // namespace varn::ClipShareStatus
