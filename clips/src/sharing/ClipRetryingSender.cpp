/*
 * Sends one HTTP request until an outcome is final or the tuning's attempt limit is reached. A try
 * ends either in an exception from the transport or in a reply, and both paths share one attempt
 * counter and one doubling back-off; a reply can replace its wait through Retry-After. Which
 * failures earn another try depends on the caller's ServerErrors choice, and statuses in the
 * caller's `passing` set come back unjudged. ClipShareStatus turns what remains into the error
 * thrown. Stop token and caller's check are consulted before each try, so a wait cannot outlive
 * either.
 */
#include "varn/sharing/ClipRetryingSender.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "clips/Milliseconds.h"
#include "sharing/ClipCancellation.h"
#include "varn/clips/ClipShareError.h"
#include "varn/platform/CancellationError.h"
#include "varn/platform/HttpClient.h"
#include "varn/sharing/ClipShareStatus.h"

namespace varn {

namespace {

// The one 5xx status that is repeated even when the caller did not choose ServerErrors::retried.
constexpr int kRetriedByInit = 503;
constexpr int kTooManyRequests = 429;

using Failure = HttpClient::Failure;

// Null for an exception of any other type; the pointer is good only while `error` lives.
const Failure* clientFailure(const std::exception& error) {
    return dynamic_cast<const Failure*>(&error);
}

// The reply's own failure; a reply that maps to none still ends the send as unexpected.
ClipShareError refusal(const ClipHTTPTransport::Reply& reply) {
    auto outcome = ClipShareStatus::ofReply(reply.status, reply.body);
    if (!outcome) return std::move(outcome).error();
    return ClipShareError(ClipShareError::Code::badResponse);
}

}  // namespace

ClipRetryingSender::ClipRetryingSender(std::shared_ptr<ClipHTTPTransport> transport,
                                       ClipStreamTuning tuning, Env& env)
    : transport_(std::move(transport)), tuning_(tuning), env_(env) {}

// The wider set, used under ServerErrors::retried. It includes connectionLost and timedOut, after
// which the server may already have acted, so the request must bear being carried out twice.
bool ClipRetryingSender::isRetryableURLError(const std::exception& error) {
    const auto* failure = clientFailure(error);
    if (failure == nullptr) return false;
    switch (failure->code()) {
        case Failure::Code::cannotFindHost:
        case Failure::Code::cannotConnect:
        case Failure::Code::connectionLost:
        case Failure::Code::timedOut:
        case Failure::Code::secureConnectionFailed:
            return true;
        default:
            return false;
    }
}

// Leaves out connectionLost and timedOut: there the request may have arrived, and repeating one
// that creates something could create it twice.
bool ClipRetryingSender::isUnreachedURLError(const std::exception& error) {
    const auto* failure = clientFailure(error);
    if (failure == nullptr) return false;
    switch (failure->code()) {
        case Failure::Code::cannotFindHost:
        case Failure::Code::cannotConnect:
        case Failure::Code::secureConnectionFailed:
            return true;
        default:
            return false;
    }
}

// Takes a plain number and nothing else: "120" gives 120, while a date gives nothing and leaves
// the back-off in force. Negative and infinite values pass; send() then does not wait, or gives
// up.
std::optional<double> ClipRetryingSender::retryAfterSeconds(std::string_view value) {
    // strtod would skip leading blanks, which the header may not have.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front()))) {
        return std::nullopt;
    }
    const std::string text(value);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12s" ends early and is refused as a
    // whole.
    if (end != text.c_str() + text.size()) return std::nullopt;
    // strtod also reads "nan", which compares false with any limit and would turn into a retry
    // without a wait.
    if (std::isnan(seconds)) return std::nullopt;
    return seconds;
}

// A zero or negative wait skips the clock but still honours the stop.
void ClipRetryingSender::pause(double seconds, std::stop_token stop) const {
    if (seconds > 0) {
        const MonotonicClock& clock = env_.monotonicClock();
        clock.waitUntil(clock.nowMs() + seconds * detail::kMillisecondsPerSecond, stop);
    }
    if (stop.stop_requested()) throw CancellationError();
}

// Returns a 2xx reply or one whose status is in `passing`; every other end is an exception.
ClipHTTPTransport::Reply ClipRetryingSender::send(
    const ClipHTTPRequest& request, const ClipHTTPBody& body, const std::set<int>& passing,
    ServerErrors serverErrors, const std::function<void()>& check, std::stop_token stop) const {
    const auto retriedStatus = [serverErrors](int status) {
        if (status == kTooManyRequests) return true;
        if (serverErrors == ServerErrors::retried) return status >= 500 && status <= 599;
        return status == kRetriedByInit;
    };
    // Has no bound of its own: it ends because the tuning keeps maxAttempts at 1 or more and both
    // failure paths compare against it.
    for (std::int64_t attempt = 1;; ++attempt) {
        if (stop.stop_requested()) throw CancellationError();
        // Runs before each try, so a change during the wait prevents the next one. It stands
        // outside the try block: what it throws leaves at once, neither retried nor mapped.
        if (check) check();
        // With a base of 0.5 the waits are 0.5, 1, 2 and 4 seconds.
        const double backOff =
            tuning_.retryBase() * std::pow(2.0, static_cast<double>(attempt - 1));
        std::optional<ClipHTTPTransport::Reply> reply;
        try {
            reply = transport_->send(request, body, stop);
        } catch (const std::exception& error) {
            // Must come before the retry decision, or a cancelled request would be reported as a
            // network failure.
            if (sharing::isCancellation(error)) throw CancellationError();
            const bool cured = serverErrors == ServerErrors::retried ? isRetryableURLError(error)
                                                                     : isUnreachedURLError(error);
            if (!cured || attempt >= tuning_.maxAttempts()) throw ClipShareStatus::ofFailure(error);
            pause(backOff, stop);
            continue;
        }
        // Goes first, so a status that is also retryable is handed back without a wait.
        if (passing.contains(reply->status)) return std::move(*reply);
        // A 2xx reply comes through here too: it is not retried, and ofReply accepts it.
        if (!retriedStatus(reply->status) || attempt >= tuning_.maxAttempts()) {
            if (auto outcome = ClipShareStatus::ofReply(reply->status, reply->body); !outcome) {
                throw std::move(outcome).error();
            }
            return std::move(*reply);
        }
        double delay = backOff;
        if (const auto header = reply->header("Retry-After")) {
            if (const auto seconds = retryAfterSeconds(*header)) {
                // Too long a wait is not shortened; the send ends with the reply's own error.
                if (*seconds > ClipStreamTuning::maxRetryAfter) throw refusal(*reply);
                delay = *seconds;
            }
        }
        pause(delay, stop);
    }
}

}  // namespace varn
