// Shares a clip on the user's clip worker and takes the share back: the worker settings, the
// transport, the language reported to the worker and the tuning of the streamed upload, with
// the operations built on them (policy check, retrying send, stream messages, roll-back,
// revoke and delete, connection test) and the status mapping and reply reading used by all of
// them. Operations block the calling thread; a stop request on their token cancels them, and
// operations on one clip run one after another in the clip's operation lane. A read-only value
// once set up: any thread, several calls at once.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Enum.h"
#include "varn/sharing/ClipConnectionStatus.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipHTTPTransport.h"
#include "varn/sharing/ClipStreamTuning.h"
#include "varn/sharing/ClipWorkerConfig.h"
#include "varn/sharing/ClipWorkerMeta.h"
#include "varn/sharing/ClipWorkerRequests.h"

namespace varn {

class ClipUploader {
public:
    // What an upload reports while it runs.
    enum class Step { video, poster, meta, revoke };
    // Which failures a retrying send repeats: chunks, finalize and poster repeat every server
    // error; the init request, which opens a session on the worker, only 429 and 503.
    enum class ServerErrors { retried, notRetried };
    // Waits `seconds` on the monotonic clock, returning early when `stop` is requested.
    using Sleeper = std::function<void(double seconds, std::stop_token stop)>;

    // The reserved clip id of the connection test; the full stop makes every worker refuse it.
    static constexpr std::string_view probeID = "varn.probe";
    static constexpr double probeTimeout = ClipConnectionStatus::kProbeTimeoutSeconds;
    static constexpr std::size_t kMaxUploadTokenCharacters = 256;

    // The worker's answer to the stream init request.
    struct StreamSession {
        std::string id;  // the clip's remote id
        std::string uploadToken;
        ClipStreamTuning::WorkerLimits limits;
        bool operator==(const StreamSession&) const = default;
    };

    // `lang` is "en" when it is exactly "en", else "de".
    ClipUploader(std::optional<ClipWorkerConfig> config,
                 std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                 ClipStreamTuning tuning = ClipStreamTuning::standard());

    const std::optional<ClipWorkerConfig>& config() const { return config_; }
    ClipHTTPTransport& transport() const { return *transport_; }
    const std::string& lang() const { return lang_; }
    const ClipStreamTuning& tuning() const { return tuning_; }

    // Tests only: called once the checks before any network traffic have passed.
    std::function<void()> afterPolicyCheckForTesting;
    // The back-off pause of the retrying send; the default sleeps on the monotonic clock.
    Sleeper sleeper;

    // --- Policy ---
    // The package's profile, when it may go to the worker: a cloud-capable profile, the package
    // reloads from disk with the same id and profile, and its seal allows the cloud link with
    // the named files matching. Throws ClipShareError (privacyLocalOnly, missingFile).
    MeetingPrivacyProfile checkPolicy(const ClipPackage& package, const ClipStore& store,
                                      const std::vector<std::string>& files) const;

    // --- Retrying send ---
    // Sends up to `tuning().maxAttempts()` times: a status in `passing` or 2xx is returned;
    // 429 and server errors (all 5xx, or only 503 with `notRetried`) and transport failures
    // that a new attempt may cure are repeated after retryBase × 2^(attempt − 1) seconds, or a
    // "Retry-After" of at most 30 s; everything else becomes a ClipShareError. `check` runs
    // before every attempt and its failure ends the send. Throws ClipShareError,
    // CancellationError, or what `check` throws.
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

    // --- Stream messages ---
    // The init reply as a session; nothing when it breaks a rule (not an object, "ok" not
    // true, invalid id, token not 1…256 printable ASCII characters). Limits default to 8 MiB,
    // 900 and 1 GiB, are raised to at least 1, the chunk limit lowered to 8 MiB. Never fails.
    static std::optional<StreamSession> streamSession(std::string_view body);
    // {"contentType","height","privacy","width"}, compact, sorted, slashes escaped.
    static std::string initBody(MeetingPrivacyProfile profile, const ClipManifest& shared);
    // The metadata encoded within 523,264 bytes with "bytes", "chunks", "duration" (0.1 s),
    // "height", "recorded" and "width" added; sorted keys, slashes unescaped. Throws
    // ClipShareError (metaTooLarge, badResponse) or JsonError.
    static std::string finalizeBody(const ClipWorkerMeta& meta, std::int64_t chunks,
                                    std::int64_t bytes, const ClipManifest& manifest);
    // Sends the finalize request (409 handed back, not retried) and, while the worker names
    // chunks it is missing, sends those again (each compared with the digest of its first
    // read) and repeats finalize with the same body, three finalize requests at most. Returns
    // the accepted finalize reply's body. Throws ClipShareError (badRequest for a 409 without
    // a usable list or after the third, exportMismatch for a chunk that changed),
    // CancellationError, FileError, or what `check` throws.
    std::string finalizeStream(const ClipWorkerRequests& requests, const StreamSession& session,
                               ClipFileChunks& chunks, const std::vector<Bytes>& digests,
                               const std::string& body, const std::function<void()>& check,
                               std::stop_token stop) const;
    // One DELETE of the session's clip, no retry, no policy check; the reply when it is 2xx.
    // Never fails.
    std::optional<ClipHTTPTransport::Reply> abandonSession(
        const ClipWorkerRequests& requests) const;
    // Takes a failed upload back: DELETE of its clip; on 2xx the package's link file is removed,
    // otherwise the link is written again as pending. Runs to its end whatever the upload's
    // stop says. Never fails.
    void rollBack(const ClipWorkerRequests& requests, const ClipShareLink& link,
                  const ClipPackage& package, const ClipStore& store) const;

    // --- Revoke and delete ---
    // Deletes the clip's share on the worker, then its link file; in the clip's lane, not
    // cancellable. No link: nothing is sent. A link with an invalid remote id is removed
    // without a request. Throws ClipShareError (the link stays on every failure),
    // CancellationError when stopped before its turn.
    void revoke(const ClipPackage& package, const ClipStore& store,
                std::stop_token stop = {}) const;
    void revokeInLane(const ClipPackage& package, const ClipStore& store) const;
    // Stops a running upload of the clip, then, in the lane, revokes its share when it has a
    // link file (a share the worker no longer knows, 404 or 410, counts as revoked) and removes
    // the package. Throws ClipShareError (nothing removed) or FileError.
    void delete_(const ClipPackage& package, const ClipStore& store,
                 std::stop_token stop = {}) const;
    // The lane key of a package: its folder path, standardised.
    static std::string laneKey(const ClipPackage& package);

    // --- Connection test ---
    // Checks the typed address and token, then probes the worker. Never fails.
    static ClipConnectionStatus testConnection(std::string_view address, std::string_view token,
                                               std::shared_ptr<ClipHTTPTransport> transport,
                                               std::stop_token stop = {});
    ClipConnectionStatus testConnection(std::stop_token stop = {}) const;
    // PUT /upload/varn.probe, 15 s, "Content-Length: 0", no body.
    static ClipHTTPRequest probeRequest(const ClipWorkerConfig& config);
    // 400 with "error" "invalid_id": ok(host); 401 unauthorized; 403 forbidden; 3xx
    // redirected; 5xx server; anything else notAWorker.
    static ClipConnectionStatus probeStatus(int status, std::string_view body, std::string host);

    // --- Status mapping ---
    // Nothing for 2xx. 401 unauthorized, 403 rejectedByWorker, 410 gone, 413 tooLarge, 429
    // quotaExceeded, other 4xx badRequest (the body's JSON "error" text, else the status),
    // 5xx server, anything else (1xx, 3xx since redirects are never followed, 600+) badResponse.
    // Never fails.
    static std::optional<ClipShareError> shareError(int status, std::string_view body);
    // A ClipShareError as it is; a client failure that says the worker is out of reach (cannot
    // find or connect to the host, connection lost) is offline, a time-out is timeout; every
    // other error (an untrusted certificate and a cancelled request included) is network with
    // the error's own text. Never fails.
    static ClipShareError shareError(const std::exception& error);
    // The body's JSON "url" text when it is an https URL (scheme exactly "https") whose host,
    // lower-cased, is `host`; any port. Nothing otherwise. Never fails.
    static std::optional<std::string> replyURL(std::string_view body, std::string_view host);
    // The base address with the path "/c/" + the remote id. Never fails.
    static std::string fallbackURL(std::string_view base, std::string_view remoteID);

private:
    enum class GoneShare { fails, counts };
    void revokeLink(const ClipPackage& package, const ClipStore& store, GoneShare gone) const;
    void pause(double seconds, std::stop_token stop) const;

    std::optional<ClipWorkerConfig> config_;
    std::shared_ptr<ClipHTTPTransport> transport_;
    std::string lang_;
    ClipStreamTuning tuning_;
};

template <>
struct EnumTraits<ClipUploader::Step> {
    static constexpr std::string_view name = "Step";
    static constexpr std::array cases{
        EnumCase{ClipUploader::Step::video, "video"},
        EnumCase{ClipUploader::Step::poster, "poster"},
        EnumCase{ClipUploader::Step::meta, "meta"},
        EnumCase{ClipUploader::Step::revoke, "revoke"},
    };
};

}  // namespace varn
