/*
 * Publishes a package's share export on the configured worker, takes shares back and tests the
 * connection. An upload sends either the whole file with separate poster and meta requests, or
 * chunks closed by a finalize; the chunked way falls back to the other when the worker does not
 * offer it. Both run the same checks first, write a pending link before the clip's data goes out,
 * and end in goLive or in rollBack, so the link file tracks what may exist on the worker. Uploads,
 * revokes and deletes go through the shared operation lane, keyed by the package's path.
 */
#include "varn/sharing/ClipUploader.h"

#include <cstdint>
#include <filesystem>
#include <future>

#include <sys/stat.h>

#include "ClipOperationLane.h"
#include "sharing/ClipCancellation.h"
#include "sharing/ClipChunkPipeline.h"
#include "sharing/ClipQueueWork.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipRemoteID.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/clips/ClipThumbnail.h"
#include "varn/platform/CancellationError.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/HttpClient.h"
#include "varn/platform/Json.h"
#include "varn/platform/SerialQueue.h"
#include "varn/platform/Text.h"
#include "varn/platform/Url.h"
#include "varn/platform/Uuid.h"
#include "varn/recorder/ClipExporter.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipShareStatus.h"
#include "varn/sharing/ClipStreamProtocol.h"
#include "varn/sharing/ClipWorkerMeta.h"
#include "varn/sharing/ClipWorkerRequests.h"

namespace varn {

namespace {

constexpr std::string_view kProfileMismatch =
    "Profil des Clips passt nicht zum Paket auf diesem Mac.";
constexpr std::string_view kStaysHere = "Dieser Clip bleibt auf diesem Mac.";
constexpr std::string_view kLinkNotRemoved = "link.json ließ sich nicht entfernen";
constexpr std::string_view kSealMismatch =
    "Dateien im Clip-Paket passen nicht zum Siegel dieses Macs, der Clip bleibt hier.";
// As an answer to the init request, this and 405 mean that streaming is not offered, and the
// whole-file upload takes over.
constexpr int kNoStreamProtocol = 404;
constexpr int kNoStreamMethod = 405;
// A share the worker no longer knows: taken as already deleted where the link must go anyway.
constexpr int kNotFound = 404;
// Counts like kNotFound where a share has to go away.
constexpr int kGone = 410;
// The share of the chunks in the progress; the rest belongs to finalize, poster and link.
constexpr double kChunkProgressShare = 0.95;

// Named in full for the check before an upload; the checks repeated between requests pass an empty
// list.
const std::vector<std::string> kUploadFiles{"clip.mp4", "transcript.json"};

using ServerErrors = ClipRetryingSender::ServerErrors;

// Throws the reply's failure; a 2xx reply passes.
void throwUnlessAccepted(const ClipHTTPTransport::Reply& reply) {
    if (auto outcome = ClipShareStatus::ofReply(reply.status, reply.body); !outcome) {
        throw std::move(outcome).error();
    }
}

// The export's size from its attributes; missingFile with its name when unreadable or empty.
std::int64_t exportSize(const std::filesystem::path& url) {
    struct stat status {};
    // Refusing an empty file here gives later steps a size of at least 1: the chunk plan requires
    // it and the progress divides by it.
    if (::stat(url.c_str(), &status) != 0 || status.st_size < 1) {
        throw ClipShareError::missingFile(url.filename().string());
    }
    return static_cast<std::int64_t>(status.st_size);
}

// The export must still be the file its digest was taken of.
void checkExportDigest(const ClipShareExport& exported) {
    // An export without a digest is refused, not let through unchecked; streamInLane later
    // dereferences the digest on the strength of this.
    if (!exported.sha256) throw ClipShareError(ClipShareError::Code::exportMismatch);
    // A file that cannot be hashed counts as a mismatch too.
    const auto digest = crypto::sha256Hex(exported.url);
    if (!digest || *digest != *exported.sha256) {
        throw ClipShareError(ClipShareError::Code::exportMismatch);
    }
}

ClipShareError linkNotSaved(const std::exception& error) {
    return ClipShareError::linkNotSaved(error.what());
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Handlers are optional, and calling an empty std::function would throw.
void report(const ClipUploader::StepHandler& onStep, ClipUploader::Step step) {
    if (onStep) onStep(step);
}

void report(const ClipUploader::ProgressHandler& onProgress, double fraction) {
    if (onProgress) onProgress(fraction);
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Throws the digest check's failure; a missing poster is no failure and comes back empty.
std::optional<Bytes> posterBesideDigestCheck(const ClipShareExport& exported,
                                             std::shared_ptr<QueueScheduler> scheduler) {
    // The digest is taken on a helper queue while the frame is decoded here: both only read
    // the export, and one after the other they would add the decode's time to every upload.
    // The decode stays on this thread so that its buffers come from a heap that earlier uploads
    // have already grown, not from a fresh one on a new thread each time.
    SerialQueue digest("varn.clips.sha", std::move(scheduler));
    auto checked = sharing::later(digest, [&exported] { checkExportDigest(exported); });
    auto poster = ClipUploader::posterJPEG(exported.url);
    // Waits for the helper queue and rethrows what the check threw, so a poster is returned only
    // for an export that matched its digest. The wait also keeps the captured reference to
    // `exported` valid.
    checked.get();
    return poster;
}

// One DELETE of the session's clip, no retry, no policy check; the reply when it is 2xx.
std::optional<ClipHTTPTransport::Reply> abandonSession(ClipHTTPTransport& transport,
                                                       const ClipWorkerRequests& requests) {
    // Used while the caller is already on its way to throw; an exception from here would hide the
    // real cause.
    try {
        auto reply = transport.send(requests.revoke(), ClipHTTPBody::none());
        if (!ClipShareStatus::ofReply(reply.status, reply.body)) return std::nullopt;
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Takes a failed upload back: DELETE of its clip; on 2xx the package's link file is removed,
// otherwise the link is written again as pending. Runs to its end whatever the upload's stop
// says. Never fails.
void rollBack(ClipHTTPTransport& transport, const ClipWorkerRequests& requests,
              const ClipShareLink& link, const ClipPackage& package, const ClipStore& store) {
    // No stop token: a cancelled upload still takes its share back.
    bool deleted = false;
    try {
        const auto reply =
            transport.send(ClipWorkerRequests::revoke(requests.config(), requests.remoteID()),
                           ClipHTTPBody::none());
        // Only a 2xx counts as deleted. A 404 leaves the link pending here, unlike in revokeLink
        // with GoneShare::counts.
        deleted = ClipShareStatus::ofReply(reply.status, reply.body).has_value();
    } catch (const std::exception&) {
        deleted = false;
    }
    if (deleted) {
        // The share is gone; a link file that cannot be removed changes nothing here.
        static_cast<void>(store.removeLink(package));
        return;
    }
    // Keeps the remote id on disk, which a later revoke, delete or upload needs to reach the
    // share.
    ClipShareLink pending = link;
    pending.state = ClipShareLink::State::pending;
    try {
        store.saveLink(pending, package);
    } catch (const std::exception&) {
        // Nothing more can be done here; the upload reports its own failure.
    }
}

// Marks an uploaded share live in the package's link file. A link that cannot be saved takes
// the share back, so that no share stays on the worker without the link that revokes it.
ClipShareLink goLive(ClipHTTPTransport& transport, const ClipWorkerRequests& requests,
                     const ClipShareLink& pending, const ClipPackage& package,
                     const ClipStore& store) {
    // Called after the last request has succeeded and outside the uploads' try blocks, because it
    // does its own roll back.
    ClipShareLink live = pending;
    live.state = ClipShareLink::State::live;
    try {
        store.saveLink(live, package);
    } catch (const std::exception& error) {
        rollBack(transport, requests, pending, package, store);
        throw linkNotSaved(error);
    }
    return live;
}

}  // namespace

// Removes a share export when the upload ends, however it ends; a file that is not a share
// file of the package is never touched.
class ClipUploader::ExportRemoval {
public:
    // Whether the file may be removed is decided once, here, and prepareShare asks for the same
    // answer through isShareFile().
    ExportRemoval(const ClipShareExport& exported, const ClipPackage& package)
        : exported_(exported), shareFile_(ClipShareExport::isShareFile(exported.url, package)) {}
    // Declared first in both upload functions, so it is destroyed last, on return as on an
    // exception, when nothing reads the export any more.
    ~ExportRemoval() {
        if (shareFile_) exported_.discard();
    }
    ExportRemoval(const ExportRemoval&) = delete;
    ExportRemoval& operator=(const ExportRemoval&) = delete;

    bool isShareFile() const { return shareFile_; }

private:
    // Held by reference: the caller's export must outlive the upload.
    const ClipShareExport& exported_;
    bool shareFile_;
};

// What both uploads know once their checks have passed.
struct ClipUploader::PreparedShare {
    MeetingPrivacyProfile profile;
    // Both uploads need it to build their requests; prepareShare fails when the policy grants
    // none.
    ClipUploadPermit permit;
    // In bytes, at least 1.
    std::int64_t size;
    // Empty when no still frame could be made; the upload then leaves out the poster step.
    std::optional<Bytes> poster;
    ClipManifest shared;  // the manifest as the worker gets it
    ClipTrim original;    // the package's own trim
    ClipWorkerMeta meta;
};

ClipUploader::ClipUploader(std::optional<ClipWorkerConfig> config,
                           std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                           ClipStreamTuning tuning, Env& env)
    : ClipUploader(std::move(config), std::move(transport), lang,
                   Options{.tuning = tuning, .afterPolicyCheck = {}}, env) {}

// A language other than "en" becomes "de", so "fr" gives "de". The config may be absent: uploads
// then fail with notConfigured after the policy check.
ClipUploader::ClipUploader(std::optional<ClipWorkerConfig> config,
                           std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                           Options options, Env& env)
    : config_(std::move(config)),
      lang_(lang == "en" ? "en" : "de"),
      sender_(std::move(transport), options.tuning, env),
      afterPolicyCheck_(std::move(options.afterPolicyCheck)),
      env_(env) {}

// Decides whether this package may leave the machine, from the caller's copy and from the one on
// disk. The uploads call it again before their requests, so a package that changes midway stops
// the upload. Returns the profile on which both copies agree.
MeetingPrivacyProfile ClipUploader::checkPolicy(const ClipPackage& package, const ClipStore& store,
                                                const std::vector<std::string>& files) const {
    const MeetingPrivacyProfile profile = package.manifest.profile;
    // Tested before the disk is read, so a local-only clip is refused even if its package can no
    // longer be loaded.
    if (isLocalOnly(profile)) {
        throw ClipShareError::privacyLocalOnly(
            ClipSharePolicy(profile).lockReason().value_or(std::string(kStaysHere)));
    }
    // The caller's package may be stale; the verdict must rest on what the disk holds now.
    const auto reloaded = store.load(package.url);
    if (!reloaded) throw ClipShareError::missingFile("manifest.json");
    std::vector<std::string_view> names(files.begin(), files.end());
    if (auto denial =
            ClipProfileSeal::denial(*reloaded, ClipSharePolicy::Destination::cloudLink, names)) {
        throw ClipShareError::privacyLocalOnly(std::move(*denial));
    }
    // The later steps go on using the caller's manifest, so it must describe the same clip with
    // the same profile as the one just checked.
    if (reloaded->manifest.id != package.manifest.id || reloaded->manifest.profile != profile) {
        throw ClipShareError::privacyLocalOnly(std::string(kProfileMismatch));
    }
    return profile;
}

// Tries the times in order and takes the first frame that both decodes and encodes. An empty
// result is allowed and means an upload without a poster.
std::optional<Bytes> ClipUploader::posterJPEG(const std::filesystem::path& url) {
    // The export's own still frame, so the poster and the app's thumbnail show the same picture.
    for (const double time : kPosterTimes) {
        const auto frame = ClipExporter::thumbnail(url, time, kPosterBox);
        if (!frame) continue;
        if (auto jpeg = ClipThumbnail::jpegData(*frame, kPosterQuality)) return jpeg;
    }
    return std::nullopt;
}

// Everything that can fail without talking to the worker happens here, before a link is written or
// a request sent, so a failure leaves nothing to take back. The policy goes before the config: a
// local-only clip reports its own reason even when no worker is set up.
ClipUploader::PreparedShare ClipUploader::prepareShare(const ClipPackage& package,
                                                       const ClipShareExport& exported,
                                                       const ClipStore& store,
                                                       const ExportRemoval& removal) const {
    const MeetingPrivacyProfile profile = checkPolicy(package, store, kUploadFiles);
    if (!config_) throw ClipShareError(ClipShareError::Code::notConfigured);
    auto permit = ClipSharePolicy(profile).uploadPermit(config_->baseURL());
    if (!permit) throw ClipShareError(ClipShareError::Code::insecureWorker);
    // The export is deleted when the upload ends, so one that is not the package's own share file
    // is turned away.
    if (!removal.isShareFile()) throw ClipShareError(ClipShareError::Code::exportMismatch);
    const std::int64_t size = exportSize(exported.url);
    auto poster = posterBesideDigestCheck(exported, env_.scheduler());
    // Optional hook between the checks and the reading of the transcript.
    if (afterPolicyCheck_) afterPolicyCheck_();

    // The worker gets the manifest trimmed for sharing; the original trim is kept beside it for
    // the meta and the local link.
    ClipManifest shared = package.manifest.trimmedForShare();
    const ClipTrim original = package.manifest.trim;
    // Without segments the upload fails; the clip is not sent without its transcript.
    const auto segments =
        ClipProfileSeal::sealedTranscript(package, ClipSharePolicy::Destination::cloudLink);
    if (!segments) throw ClipShareError::privacyLocalOnly(std::string(kSealMismatch));
    auto meta = ClipWorkerMeta::make(shared, original, *segments, lang_);
    return PreparedShare{.profile = profile,
                         .permit = std::move(*permit),
                         .size = size,
                         .poster = std::move(poster),
                         .shared = std::move(shared),
                         .original = original,
                         .meta = std::move(meta)};
}

// The work gets the lane's token, not `stop`, which is moved into the lane. It is cancellable so
// that delete_ can end it. The lambda captures by reference, which works because run() returns the
// upload's result.
ClipShareLink ClipUploader::upload(const ClipPackage& package, const ClipShareExport& exported,
                                   const ClipStore& store, const StepHandler& onStep,
                                   std::stop_token stop) const {
    return ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::cancellable,
        [&](std::stop_token token) {
            return uploadWholeFile(package, exported, store, onStep, std::move(token));
        },
        std::move(stop));
}

// Must run inside the lane: upload() enters it first, and streamInLane, already in it, calls this
// directly as its fallback.
ClipShareLink ClipUploader::uploadWholeFile(const ClipPackage& package,
                                            const ClipShareExport& exported, const ClipStore& store,
                                            const StepHandler& onStep, std::stop_token stop) const {
    const ExportRemoval removal(exported, package);
    const PreparedShare prepared = prepareShare(package, exported, store, removal);
    const ClipManifest& shared = prepared.shared;
    // Encoded ahead of the link and the first request, so a failure here needs no roll back.
    const std::string meta = prepared.meta.encoded(ClipWorkerMeta::maxBytes);

    const auto stored = store.readLink(package);
    const std::string authority = config_->authority();
    const bool storedIDValid = stored && ClipRemoteID::isValid(stored->remoteID);
    // Overwriting this link would lose the only local record of a share on another worker. A
    // stored link without a usable id or host does not block.
    if (storedIDValid && !stored->workerHost.empty() && stored->workerHost != authority) {
        throw ClipShareError::otherWorker(stored->workerHost);
    }
    // A share of this worker is replaced under its own id, so its address stays the same.
    const bool reuse = storedIDValid && stored->workerHost == authority;
    const std::string remoteID = reuse ? stored->remoteID : ClipRemoteID::make();
    const auto requests = ClipWorkerRequests::make(prepared.permit, *config_, remoteID);
    if (!requests) throw ClipShareError(ClipShareError::Code::insecureWorker);
    // A replaced share keeps its stored address and creation time until the video reply supplies a
    // new address.
    ClipShareLink pending(remoteID, stored ? stored->url : std::nullopt, authority,
                          stored ? stored->createdAt : env_.wallClock().now(),
                          ClipShareLink::State::pending, prepared.original);

    throwIfStopped(stop);
    // Written before the first byte is sent: if the process ends midway, the id needed to delete
    // the share is on disk.
    try {
        store.saveLink(pending, package);
    } catch (const std::exception& error) {
        throw linkNotSaved(error);
    }

    // One try per part, straight through the transport and not the retrying sender; a reply that
    // is not 2xx throws and ends in the roll back below.
    const auto sendPart = [&](const ClipHTTPRequest& request, const ClipHTTPBody& body) {
        const auto reply = transport().send(request, body, stop);
        throwUnlessAccepted(reply);
        return reply;
    };
    try {
        report(onStep, Step::video);
        // Repeated before each part, because the package can change while the previous one is
        // being sent.
        static_cast<void>(checkPolicy(package, store, {}));
        const auto video = sendPart(
            requests->video(shared, shared.duration, shared.pixelWidth, shared.pixelHeight, lang_),
            ClipHTTPBody::file(exported.url));
        // The worker's own link is used if it passes replyURL's checks, otherwise one is built
        // from the base address and the id.
        pending.url = ClipShareStatus::replyURL(video.body, config_->host())
                          .value_or(ClipShareStatus::fallbackURL(config_->baseURL(), remoteID));
        if (prepared.poster) {
            report(onStep, Step::poster);
            static_cast<void>(checkPolicy(package, store, {}));
            static_cast<void>(sendPart(requests->poster(), ClipHTTPBody::data(*prepared.poster)));
        }
        report(onStep, Step::meta);
        static_cast<void>(checkPolicy(package, store, {}));
        static_cast<void>(sendPart(requests->meta(), ClipHTTPBody::data(bytesOf(meta))));
        // A stop or a policy change during the last request must still take the share back, so
        // both are asked once more before it goes live.
        throwIfStopped(stop);
        static_cast<void>(checkPolicy(package, store, {}));
    } catch (const std::exception& error) {
        // With a reused id this deletes the earlier share too, since both live under the same id.
        rollBack(transport(), *requests, pending, package, store);
        throw ClipShareStatus::ofFailure(error);
    }

    return goLive(transport(), *requests, pending, package, store);
}

// Enters the lane the same way as upload(), with the same key, so the two kinds of upload of one
// package share one lane entry.
ClipShareLink ClipUploader::uploadStreamed(const ClipPackage& package,
                                           const ClipShareExport& exported, const ClipStore& store,
                                           const StepHandler& onStep,
                                           const ProgressHandler& onProgress,
                                           std::stop_token stop) const {
    return ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::cancellable,
        [&](std::stop_token token) {
            return streamInLane(package, exported, store, onStep, onProgress, std::move(token));
        },
        std::move(stop));
}

// The order matters: init opens a session, then the old share is deleted, then the pending link is
// saved, and only then do chunks, finalize and poster follow. Each stage undoes exactly what
// exists by then: nothing before the session, the session alone until the link is saved, and after
// that share and link together through rollBack.
ClipShareLink ClipUploader::streamInLane(const ClipPackage& package,
                                         const ClipShareExport& exported, const ClipStore& store,
                                         const StepHandler& onStep,
                                         const ProgressHandler& onProgress,
                                         std::stop_token stop) const {
    const ExportRemoval removal(exported, package);
    const PreparedShare prepared = prepareShare(package, exported, store, removal);
    // Built once, so repeated tries of the init carry the same UUID.
    const auto init = ClipWorkerRequests::streamInit(prepared.permit, *config_,
                                                     text::asciiLowercased(uuid::v4()));
    if (!init) throw ClipShareError(ClipShareError::Code::insecureWorker);

    const auto stored = store.readLink(package);
    const std::string authority = config_->authority();
    if (stored && !stored->workerHost.empty() && stored->workerHost != authority) {
        throw ClipShareError::otherWorker(stored->workerHost);
    }
    throwIfStopped(stop);

    // Given to the sender as its check, so it runs before each try, also after a back-off.
    const auto policy = [&] { static_cast<void>(checkPolicy(package, store, {})); };
    // Not retried after a lost connection or a timeout: the worker may have opened a session
    // already, and a second init could leave that one behind without anyone knowing its id.
    const auto initReply =
        sender_.send(*init,
                     ClipHTTPBody::data(
                         bytesOf(ClipStreamProtocol::initBody(prepared.profile, prepared.shared))),
                     {kNoStreamProtocol, kNoStreamMethod}, ServerErrors::notRetried, policy, stop);
    // At this point no link has been written and no share deleted, so the whole-file upload starts
    // from an untouched package. It reports no fractions, hence the single 1.0 at its end.
    if (initReply.status == kNoStreamProtocol || initReply.status == kNoStreamMethod) {
        auto link = uploadWholeFile(package, exported, store, onStep, stop);
        report(onProgress, 1.0);
        return link;
    }
    const auto session = ClipStreamProtocol::session(initReply.body);
    if (!session) throw ClipShareError(ClipShareError::Code::badResponse);
    const auto requests = ClipWorkerRequests::make(prepared.permit, *config_, session->id);
    if (!requests) throw ClipShareError(ClipShareError::Code::insecureWorker);
    // Starts without an address and with a new creation time, because the clip on the worker is a
    // new one.
    ClipShareLink pending(session->id, std::nullopt, authority, env_.wallClock().now(),
                          ClipShareLink::State::pending, prepared.original);

    // Every streamed share makes a new clip on the worker: the one named by the stored link
    // goes first, so no share is left behind that the package no longer knows.
    if (stored && ClipRemoteID::isValid(stored->remoteID)) {
        ClipHTTPTransport::Reply reply;
        try {
            reply = transport().send(ClipWorkerRequests::revoke(*config_, stored->remoteID),
                                     ClipHTTPBody::none());
        } catch (const std::exception& error) {
            // Drops the new session but leaves the stored link alone, so the package still knows
            // its old share. rollBack would remove or overwrite that link.
            static_cast<void>(abandonSession(transport(), *requests));
            throw ClipShareStatus::ofFailure(error);
        }
        // A share the worker no longer knows (an upload that failed offline never reached it)
        // counts as deleted; else this package could never be shared streamed again.
        const bool alreadyGone = reply.status == kNotFound || reply.status == kGone;
        if (auto outcome = ClipShareStatus::ofReply(reply.status, reply.body);
            !outcome && !alreadyGone) {
            static_cast<void>(abandonSession(transport(), *requests));
            throw std::move(outcome).error();
        }
        // The result can be dropped, as saveLink writes the new link next.
        static_cast<void>(store.removeLink(package));
    }
    try {
        store.saveLink(pending, package);
    } catch (const std::exception& error) {
        // Without a saved link there is only the session to undo.
        static_cast<void>(abandonSession(transport(), *requests));
        throw linkNotSaved(error);
    }

    // From here on the link is on disk, so failures go through rollBack instead of abandonSession.
    try {
        const auto plan = tuning().plan(prepared.size, session->limits);
        // The size is at least 1 and session() keeps the limits at 1 or more, so an absent plan
        // can only mean that the clip does not fit.
        if (!plan) throw ClipShareError(ClipShareError::Code::tooLarge);
        ClipFileChunks chunks(exported.url, prepared.size, plan->chunkBytes);
        report(onStep, Step::video);
        report(onProgress, 0.0);
        // With 50 of 200 bytes sent this reports 0.25 × 0.95 = 0.2375. The full 1.0 follows only
        // after goLive.
        const auto sent = [&](std::int64_t bytes) {
            report(onProgress, static_cast<double>(bytes) / static_cast<double>(prepared.size) *
                                   kChunkProgressShare);
        };
        // Returns the chunk digests, against which finalize checks a chunk it has to read and send
        // again.
        const auto digests = ClipChunkPipeline(sender_, env_.scheduler())
                                 .send(*requests, session->uploadToken, chunks, plan->count,
                                       *exported.sha256, sent, policy, stop);
        report(onStep, Step::meta);
        const std::string body = ClipStreamProtocol::finalizeBody(prepared.meta, plan->count,
                                                                  prepared.size, prepared.shared);
        const std::string accepted = ClipStreamProtocol::finalize(
            sender_, *requests, *session, chunks, digests, body, policy, stop);
        pending.url = ClipShareStatus::replyURL(accepted, text::lowercased(config_->host()))
                          .value_or(ClipShareStatus::fallbackURL(config_->baseURL(), session->id));
        // Sent after finalize and under the session's token, but still inside the try: a poster
        // that fails for good takes the whole share back.
        if (prepared.poster) {
            report(onStep, Step::poster);
            static_cast<void>(sender_.send(requests->streamPoster(session->uploadToken),
                                           ClipHTTPBody::data(*prepared.poster), {},
                                           ServerErrors::retried, policy, stop));
        }
        throwIfStopped(stop);
        policy();
    } catch (const std::exception& error) {
        rollBack(transport(), *requests, pending, package, store);
        // Keeps a cancellation distinct from a failure; ofFailure would turn it into a network
        // error.
        if (sharing::isCancellation(error)) throw CancellationError();
        throw ClipShareStatus::ofFailure(error);
    }

    ClipShareLink live = goLive(transport(), *requests, pending, package, store);
    report(onProgress, 1.0);
    return live;
}

// Different spellings of one path must give one key, or operations on the same package would not
// meet in the lane: "a/./clip/" and "a/clip" give the same. The size test keeps a bare "/" from
// becoming empty.
std::string ClipUploader::laneKey(const ClipPackage& package) {
    auto path = std::filesystem::absolute(package.url).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Deletes the share first and the link file second, so a failed DELETE leaves the link in place
// for another attempt. A package without a link is already done. Must run inside the lane.
void ClipUploader::revokeLink(const ClipPackage& package, const ClipStore& store,
                              GoneShare gone) const {
    const auto link = store.readLink(package);
    if (!link) return;
    static_cast<void>(checkPolicy(package, store, {"clip.mp4", "transcript.json"}));
    if (!config_) throw ClipShareError(ClipShareError::Code::notConfigured);
    // Stricter than the uploads: an empty stored host is refused as well.
    if (link->workerHost != config_->authority())
        throw ClipShareError::otherWorker(link->workerHost);
    // A link whose id is not valid names nothing that could be deleted, so only its file is
    // removed.
    if (ClipRemoteID::isValid(link->remoteID)) {
        ClipHTTPTransport::Reply reply;
        try {
            reply = transport().send(ClipWorkerRequests::revoke(*config_, link->remoteID),
                                     ClipHTTPBody::none());
        } catch (const std::exception& error) {
            throw ClipShareStatus::ofFailure(error);
        }
        const bool alreadyGone = reply.status == kNotFound || reply.status == kGone;
        // With GoneShare::fails a 404 or 410 throws and the link stays; with GoneShare::counts it
        // is taken as deleted.
        if (!(gone == GoneShare::counts && alreadyGone)) throwUnlessAccepted(reply);
    }
    // Unlike in rollBack, a link file that stays is an error here, as the caller would go on
    // seeing a share that is gone.
    if (!store.removeLink(package)) {
        throw ClipShareError::linkNotSaved(std::string(kLinkNotRemoved));
    }
}

void ClipUploader::revokeInLane(const ClipPackage& package, const ClipStore& store) const {
    revokeLink(package, store, GoneShare::fails);
}

// The work ignores the lane's token, so a DELETE that has begun is not cut off; `stop` goes to the
// lane alone.
void ClipUploader::revoke(const ClipPackage& package, const ClipStore& store,
                          std::stop_token stop) const {
    ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::notCancellable,
        [&](std::stop_token) { revokeInLane(package, store); }, std::move(stop));
}

// Takes the share back before the local files go, because the link file holds the id that is
// needed for it.
void ClipUploader::delete_(const ClipPackage& package, const ClipStore& store,
                           std::stop_token stop) const {
    const std::string key = laneKey(package);
    auto& lane = ClipOperationLane::shared();
    // Comes before run(), so an upload of this package is told to stop before the delete asks for
    // the lane.
    lane.cancelRunning(key);
    lane.run(
        key, ClipOperationLane::Cancellation::notCancellable,
        [&](std::stop_token) {
            std::error_code ignored;
            if (std::filesystem::exists(package.linkURL(), ignored)) {
                // If this throws, remove() is not reached and the package keeps its link. A share
                // that is already gone does not stand in the way.
                revokeLink(package, store, GoneShare::counts);
            }
            store.remove(package);
        },
        std::move(stop));
}

// Sends an upload without content under the fixed probe id, with the real token. probeStatus
// expects the worker to refuse the id, which shows both that it is a worker and that it took the
// token.
ClipHTTPRequest ClipUploader::probeRequest(const ClipWorkerConfig& config) {
    ClipHTTPRequest request;
    request.method = "PUT";
    auto url = Url::parse(config.baseURL());
    if (url) {
        url->path = "/upload/" + std::string(probeID);
        url->query.reset();
        url->fragment.reset();
        request.url = url->text();
    } else {
        request.url = config.baseURL() + "/upload/" + std::string(probeID);
    }
    request.timeout = probeTimeout;
    request.setHeader("Authorization", "Bearer " + config.token());
    request.setHeader("Content-Length", "0");
    return request;
}

// Success is a refusal: only a 400 with the error "invalid_id" is ok. A plain 200 ends as
// notAWorker(200), since any web server might answer that.
ClipConnectionStatus ClipUploader::probeStatus(int status, std::string_view body,
                                               std::string host) {
    std::optional<std::string> error;
    if (const auto reply = json::parse(body); reply && reply->is_object()) {
        const auto member = reply->find("error");
        if (member != reply->end() && member->is_string()) error = member->get<std::string>();
    }
    // An empty optional compares unequal to the text, so a body without an error string cannot
    // pass.
    if (status == 400 && error == "invalid_id") return ClipConnectionStatus::ok(std::move(host));
    if (status == 401) return ClipConnectionStatus(ClipConnectionStatus::Kind::unauthorized);
    if (status == 403) return ClipConnectionStatus(ClipConnectionStatus::Kind::forbidden);
    if (status >= 300 && status <= 399) {
        return ClipConnectionStatus(ClipConnectionStatus::Kind::redirected);
    }
    if (status >= 500 && status <= 599) return ClipConnectionStatus::server(status);
    return ClipConnectionStatus::notAWorker(status);
}

// Reports through its return value: an absent config and exceptions from the request become a
// status. Sent once, without retries.
ClipConnectionStatus ClipUploader::testConnection(std::stop_token stop) const {
    if (!config_) return ClipConnectionStatus(ClipConnectionStatus::Kind::notConfigured);
    try {
        const auto reply = transport().send(probeRequest(*config_), ClipHTTPBody::none(), stop);
        return probeStatus(reply.status, reply.body, config_->authority());
    } catch (const std::exception& thrown) {
        // Mapped to ClipShareError first, so that one switch covers client failures and other
        // exceptions alike.
        const auto error = ClipShareStatus::ofFailure(thrown);
        switch (error.code()) {
            case ClipShareError::Code::network:
                return ClipConnectionStatus::network(std::get<std::string>(error.payload()));
            case ClipShareError::Code::badResponse:
                // 0 stands in because no HTTP status is at hand when the request threw.
                return ClipConnectionStatus::notAWorker(0);
            case ClipShareError::Code::timeout:
                return ClipConnectionStatus(ClipConnectionStatus::Kind::timeout);
            case ClipShareError::Code::offline:
                return ClipConnectionStatus(ClipConnectionStatus::Kind::offline);
            default:
                return ClipConnectionStatus::network(thrown.what());
        }
    }
}

// Tests values that need not be stored yet. Each step rules out one cause before the next, so an
// empty field, an http address and a malformed one give different answers, and none of them sends
// a request.
ClipConnectionStatus ClipUploader::testConnection(std::string_view address, std::string_view token,
                                                  std::shared_ptr<ClipHTTPTransport> transport,
                                                  std::stop_token stop) {
    const std::string_view trimmedAddress = text::trimWhitespace(address);
    const std::string_view trimmedToken = text::trimWhitespace(token);
    if (trimmedAddress.empty() || trimmedToken.empty()) {
        return ClipConnectionStatus(ClipConnectionStatus::Kind::notConfigured);
    }
    // An address without a scheme skips this test and goes straight to ClipWorkerConfig::make, as
    // does one that does not parse.
    if (trimmedAddress.find("://") != std::string_view::npos) {
        const auto url = Url::parse(trimmedAddress);
        if (url && text::asciiLowercased(url->scheme) != "https") {
            return ClipConnectionStatus(ClipConnectionStatus::Kind::insecure);
        }
    }
    auto config = ClipWorkerConfig::make(trimmedAddress, trimmedToken);
    if (!config) return ClipConnectionStatus(ClipConnectionStatus::Kind::invalidAddress);
    // The language has no effect, as the probe does not use it.
    return ClipUploader(std::move(config), std::move(transport), "de").testConnection(stop);
}

}  // namespace varn
