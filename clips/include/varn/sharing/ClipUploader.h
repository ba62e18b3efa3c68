// Shares a clip on the user's clip worker and takes the share back: the whole-file and the
// streamed upload (with the policy check and poster frame both run first), revoke and delete,
// and the connection test. The retry rules live in ClipRetryingSender, the stream's messages in
// ClipStreamProtocol and the reading of replies in ClipShareStatus. Operations block the
// calling thread; a stop request on their token cancels them, and operations on one clip run
// one after another in the clip's operation lane. A read-only value once set up: any thread,
// several calls at once. The Env (clocks and the helper queues' scheduler) must outlive it.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipShareError.h"
#include "varn/clips/ClipShareExport.h"
#include "varn/clips/ClipShareLink.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Env.h"
#include "varn/sharing/ClipConnectionStatus.h"
#include "varn/sharing/ClipHTTPTransport.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/ClipStreamTuning.h"
#include "varn/sharing/ClipWorkerConfig.h"

namespace varn {

class ClipUploader {
public:
    // What an upload reports while it runs.
    enum class Step { video, poster, meta, revoke };
    // Called on the upload's thread; must be safe from any thread and return quickly.
    using StepHandler = std::function<void(Step)>;
    using ProgressHandler = std::function<void(double fraction)>;

    // The poster frame: JPEG quality, the square box it fits in, the instants tried in order.
    static constexpr double kPosterQuality = 0.82;
    static constexpr int kPosterBox = 640;
    static constexpr std::array<double, 2> kPosterTimes{0.2, 0.0};
    // The reserved clip id of the connection test; the full stop makes every worker refuse it.
    static constexpr std::string_view probeID = "varn.probe";
    static constexpr double probeTimeout = ClipConnectionStatus::kProbeTimeoutSeconds;

    struct Options {
        ClipStreamTuning tuning = ClipStreamTuning::standard();
        // Test seam: runs on the upload's thread once the checks before any network traffic
        // have passed (policy, export, poster), so a test can change the package in between.
        std::function<void()> afterPolicyCheck;
    };

    // `lang` is "en" when it is exactly "en", else "de".
    ClipUploader(std::optional<ClipWorkerConfig> config,
                 std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                 ClipStreamTuning tuning = ClipStreamTuning::standard(), Env& env = Env::system());
    ClipUploader(std::optional<ClipWorkerConfig> config,
                 std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                 Options options, Env& env = Env::system());

    const std::optional<ClipWorkerConfig>& config() const { return config_; }
    ClipHTTPTransport& transport() const { return sender_.transport(); }
    const std::string& lang() const { return lang_; }
    const ClipStreamTuning& tuning() const { return sender_.tuning(); }
    // The retrying send every upload request goes through.
    const ClipRetryingSender& sender() const { return sender_; }

    // --- Uploads ---
    // The whole-file upload in the clip's lane, as its cancellable call: the link goes pending,
    // then the video, the poster (when a frame can be taken) and the metadata are sent and the
    // link turns live. A failure after the pending link was written takes the share back first.
    // The export is removed at every end when it is a share file of the package. Returns the
    // live link. Throws ClipShareError, CancellationError (stopped before anything was written
    // or before its turn), or JsonError for metadata that cannot be encoded.
    ClipShareLink upload(const ClipPackage& package, const ClipShareExport& exported,
                         const ClipStore& store, const StepHandler& onStep,
                         std::stop_token stop = {}) const;
    // The same upload outside the lane (the streamed upload's fallback, already in the lane).
    ClipShareLink uploadWholeFile(const ClipPackage& package, const ClipShareExport& exported,
                                  const ClipStore& store, const StepHandler& onStep,
                                  std::stop_token stop) const;
    // The streamed upload in the clip's lane, as its cancellable call: a session opened on the
    // worker, the export sent in numbered chunks, finalized with the metadata (chunks the
    // worker misses are sent again), then the poster; falls back to the whole-file upload when
    // the worker has no streamed protocol. Progress goes 0, then sent ÷ size × 0.95 per chunk,
    // then 1 once the live link is written. Returns the live link. Throws ClipShareError,
    // CancellationError (also after the roll-back), or JsonError.
    ClipShareLink uploadStreamed(const ClipPackage& package, const ClipShareExport& exported,
                                 const ClipStore& store, const StepHandler& onStep,
                                 const ProgressHandler& onProgress,
                                 std::stop_token stop = {}) const;
    // A JPEG still of the export at 0.2 s, else at 0 s, within 640 × 640, at quality 0.82;
    // nothing when neither can be made. Never fails.
    static std::optional<Bytes> posterJPEG(const std::filesystem::path& url);

    // --- Policy ---
    // The package's profile, when it may go to the worker: a cloud-capable profile, the package
    // reloads from disk with the same id and profile, and its seal allows the cloud link with
    // the named files matching. Throws ClipShareError (privacyLocalOnly, missingFile).
    MeetingPrivacyProfile checkPolicy(const ClipPackage& package, const ClipStore& store,
                                      const std::vector<std::string>& files) const;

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

private:
    enum class GoneShare { fails, counts };
    struct PreparedShare;
    class ExportRemoval;

    // The checks and the preparation both uploads run before any network traffic.
    PreparedShare prepareShare(const ClipPackage& package, const ClipShareExport& exported,
                               const ClipStore& store, const ExportRemoval& removal) const;
    ClipShareLink streamInLane(const ClipPackage& package, const ClipShareExport& exported,
                               const ClipStore& store, const StepHandler& onStep,
                               const ProgressHandler& onProgress, std::stop_token stop) const;
    void revokeLink(const ClipPackage& package, const ClipStore& store, GoneShare gone) const;

    std::optional<ClipWorkerConfig> config_;
    std::string lang_;
    ClipRetryingSender sender_;
    std::function<void()> afterPolicyCheck_;
    Env& env_;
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
