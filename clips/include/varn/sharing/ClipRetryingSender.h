// Sends one request to the clip worker again and again until an attempt counts: the retry
// rules of the uploads (which statuses and transport failures a new attempt may cure, the
// growing back-off, the worker's "Retry-After"). The pauses wait on the Env's monotonic clock,
// so tests move time instead of sleeping. Holds the transport and the tuning it was given; a
// read-only value once made: any thread, several sends at once. The Env must outlive it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/Env.h"
#include "varn/sharing/ClipHTTPBody.h"
#include "varn/sharing/ClipHTTPRequest.h"
#include "varn/sharing/ClipHTTPTransport.h"
#include "varn/sharing/ClipStreamTuning.h"

namespace varn {

class ClipRetryingSender {
public:
    // Which failures a send repeats: chunks, finalize and poster repeat every server error;
    // the init request, which opens a session on the worker, only 429 and 503.
    enum class ServerErrors { retried, notRetried };

    ClipRetryingSender(std::shared_ptr<ClipHTTPTransport> transport, ClipStreamTuning tuning,
                       Env& env = Env::system());

    ClipHTTPTransport& transport() const { return *transport_; }
    const ClipStreamTuning& tuning() const { return tuning_; }

    // Sends up to `tuning().maxAttempts()` times: a status in `passing` or 2xx is returned;
    // 429 and server errors (all 5xx, or only 503 with `notRetried`) and transport failures
    // that a new attempt may cure are repeated after retryBase × 2^(attempt − 1) seconds, or a
    // "Retry-After" of at most 30 s; everything else becomes a ClipShareError. `check` runs
    // before every attempt and its failure ends the send. Blocks for the attempts and pauses.
    // Throws ClipShareError, CancellationError, or what `check` throws.
    ClipHTTPTransport::Reply send(const ClipHTTPRequest& request, const ClipHTTPBody& body,
                                  const std::set<int>& passing, ServerErrors serverErrors,
                                  const std::function<void()>& check, std::stop_token stop) const;

    // A client failure that a new attempt may cure (no network, host not found or unreachable,
    // connection lost, time-out, TLS handshake failed). Never fails.
    static bool isRetryableURLError(const std::exception& error);
    // Only those that arise before the request can reach the worker. Never fails.
    static bool isUnreachedURLError(const std::exception& error);
    // A "Retry-After" value in seconds: a decimal number and nothing else (no blank before or
    // after it, no date); not-a-number counts as no value. Never fails.
    static std::optional<double> retryAfterSeconds(std::string_view value);

private:
    // Waits `seconds` unless stopped first; throws CancellationError once stopped.
    void pause(double seconds, std::stop_token stop) const;

    std::shared_ptr<ClipHTTPTransport> transport_;
    ClipStreamTuning tuning_;
    Env& env_;
};

}  // namespace varn
