#include "varn/sharing/ClipUploader.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <span>

#include <sys/stat.h>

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
#include "varn/platform/Time.h"
#include "varn/platform/Url.h"
#include "varn/platform/Uuid.h"
#include "varn/sharing/ClipOperationLane.h"

namespace varn {

std::optional<ClipShareError> ClipUploader::shareError(int status, std::string_view body) {
    if (status >= 200 && status <= 299) return std::nullopt;
    switch (status) {
        case 401:
            return ClipShareError(ClipShareError::Code::unauthorized);
        case 403:
            return ClipShareError(ClipShareError::Code::rejectedByWorker);
        case 410:
            return ClipShareError(ClipShareError::Code::gone);
        case 413:
            return ClipShareError(ClipShareError::Code::tooLarge);
        case 429:
            return ClipShareError(ClipShareError::Code::quotaExceeded);
        default:
            break;
    }
    if (status >= 400 && status <= 499) {
        const auto reply = json::parse(body);
        if (reply && reply->is_object()) {
            const auto error = reply->find("error");
            if (error != reply->end() && error->is_string()) {
                return ClipShareError::badRequest(error->get<std::string>());
            }
        }
        return ClipShareError::badRequest(std::to_string(status));
    }
    if (status >= 500 && status <= 599) return ClipShareError::server(status);
    return ClipShareError(ClipShareError::Code::badResponse);
}

ClipShareError ClipUploader::shareError(const std::exception& error) {
    if (const auto* share = dynamic_cast<const ClipShareError*>(&error)) return *share;
    if (const auto* failure = dynamic_cast<const HttpClient::Failure*>(&error)) {
        switch (failure->code()) {
            case HttpClient::Failure::Code::cannotFindHost:
            case HttpClient::Failure::Code::cannotConnect:
            case HttpClient::Failure::Code::connectionLost:
                return ClipShareError(ClipShareError::Code::offline);
            case HttpClient::Failure::Code::timedOut:
                return ClipShareError(ClipShareError::Code::timeout);
            default:
                break;
        }
    }
    return ClipShareError::network(error.what());
}

std::optional<std::string> ClipUploader::replyURL(std::string_view body, std::string_view host) {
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

std::string ClipUploader::fallbackURL(std::string_view base, std::string_view remoteID) {
    const std::string path = "/c/" + varn::percentEncode(remoteID);
    auto url = Url::parse(base);
    if (!url) return std::string(base) + path;
    url->path = path;
    url->query.reset();
    url->fragment.reset();
    return url->text();
}

namespace {

constexpr std::string_view kProfileMismatch =
    "Profil des Clips passt nicht zum Paket auf diesem Mac.";
constexpr std::string_view kStaysHere = "Dieser Clip bleibt auf diesem Mac.";
constexpr std::string_view kLinkNotRemoved = "link.json ließ sich nicht entfernen";
constexpr std::string_view kSealMismatch =
    "Dateien im Clip-Paket passen nicht zum Siegel dieses Macs, der Clip bleibt hier.";
constexpr int kRetriedByInit = 503;
constexpr int kTooManyRequests = 429;

using Failure = HttpClient::Failure;

const Failure* clientFailure(const std::exception& error) {
    return dynamic_cast<const Failure*>(&error);
}

bool isCancellation(const std::exception& error) {
    if (dynamic_cast<const CancellationError*>(&error) != nullptr) return true;
    const auto* failure = clientFailure(error);
    return failure != nullptr && failure->code() == Failure::Code::cancelled;
}

// The value of an integer member, else the default; then at least 1 (and at most `cap`).
std::int64_t limit(const Json& limits, std::string_view key, std::int64_t fallback,
                   std::int64_t cap) {
    std::int64_t value = fallback;
    const auto member = limits.find(key);
    if (member != limits.end() && member->is_number_integer()) {
        value = member->is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                          member->get<std::uint64_t>(),
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                    : member->get<std::int64_t>();
    }
    return std::clamp(value, std::int64_t{1}, cap);
}

// 1 to 256 characters, each printable ASCII (no white space, no line break, no control).
bool isUsableUploadToken(std::string_view token) {
    if (token.empty() || token.size() > ClipUploader::kMaxUploadTokenCharacters) return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

constexpr int kConflict = 409;
// Finalize is asked at most three times; the chunks the third reply names are still sent.
constexpr int kMaxRepairPasses = 2;

// The chunk indices of a missing-chunks reply: "error" "missing_chunks" and a non-empty array
// of integers each inside the upload. Nothing for any other body.
std::optional<std::vector<std::int64_t>> missingChunks(std::string_view body, std::int64_t count) {
    const auto reply = json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto error = reply->find("error");
    if (error == reply->end() || *error != "missing_chunks") return std::nullopt;
    const auto missing = reply->find("missing");
    if (missing == reply->end() || !missing->is_array() || missing->empty()) return std::nullopt;
    std::vector<std::int64_t> indices;
    for (const auto& entry : *missing) {
        if (!entry.is_number_integer()) return std::nullopt;
        if (entry.is_number_unsigned() &&
            entry.get<std::uint64_t>() >= static_cast<std::uint64_t>(count))
            return std::nullopt;
        const auto index = entry.get<std::int64_t>();
        if (index < 0 || index >= count) return std::nullopt;
        indices.push_back(index);
    }
    return indices;
}

// A 409 that names no chunks to send again.
ClipShareError conflictError(std::string_view body) {
    if (const auto reply = json::parse(body); reply && reply->is_object()) {
        const auto error = reply->find("error");
        if (error != reply->end() && error->is_string()) {
            return ClipShareError::badRequest(error->get<std::string>());
        }
    }
    return ClipShareError::badRequest("409");
}

void defaultSleep(double seconds, std::stop_token stop) {
    if (!(seconds > 0)) return;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, std::chrono::duration<double>(seconds), [] { return false; });
}

}  // namespace

ClipUploader::ClipUploader(std::optional<ClipWorkerConfig> config,
                           std::shared_ptr<ClipHTTPTransport> transport, std::string_view lang,
                           ClipStreamTuning tuning)
    : sleeper(defaultSleep),
      config_(std::move(config)),
      transport_(std::move(transport)),
      lang_(lang == "en" ? "en" : "de"),
      tuning_(tuning) {}

MeetingPrivacyProfile ClipUploader::checkPolicy(const ClipPackage& package, const ClipStore& store,
                                                const std::vector<std::string>& files) const {
    const MeetingPrivacyProfile profile = package.manifest.profile;
    if (isLocalOnly(profile)) {
        throw ClipShareError::privacyLocalOnly(
            ClipSharePolicy(profile).lockReason().value_or(std::string(kStaysHere)));
    }
    const auto reloaded = store.load(package.url);
    if (!reloaded) throw ClipShareError::missingFile("manifest.json");
    std::vector<std::string_view> names(files.begin(), files.end());
    if (auto denial =
            ClipProfileSeal::denial(*reloaded, ClipSharePolicy::Destination::cloudLink, names)) {
        throw ClipShareError::privacyLocalOnly(std::move(*denial));
    }
    if (reloaded->manifest.id != package.manifest.id || reloaded->manifest.profile != profile) {
        throw ClipShareError::privacyLocalOnly(std::string(kProfileMismatch));
    }
    return profile;
}

bool ClipUploader::isRetryableURLError(const std::exception& error) {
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

bool ClipUploader::isUnreachedURLError(const std::exception& error) {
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

std::optional<double> ClipUploader::retryAfterSeconds(std::string_view value) {
    // strtod would skip leading blanks, which the header may not have.
    if (value.empty() || std::isspace(static_cast<unsigned char>(value.front()))) {
        return std::nullopt;
    }
    const std::string text(value);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    if (std::isnan(seconds)) return std::nullopt;
    return seconds;
}

void ClipUploader::pause(double seconds, std::stop_token stop) const {
    if (seconds > 0) sleeper(seconds, stop);
    if (stop.stop_requested()) throw CancellationError();
}

ClipHTTPTransport::Reply ClipUploader::send(const ClipHTTPRequest& request,
                                            const ClipHTTPBody& body, const std::set<int>& passing,
                                            ServerErrors serverErrors,
                                            const std::function<void()>& check,
                                            std::stop_token stop) const {
    const auto retriedStatus = [serverErrors](int status) {
        if (status == kTooManyRequests) return true;
        if (serverErrors == ServerErrors::retried) return status >= 500 && status <= 599;
        return status == kRetriedByInit;
    };
    for (std::int64_t attempt = 1;; ++attempt) {
        if (stop.stop_requested()) throw CancellationError();
        if (check) check();
        const double backOff =
            tuning_.retryBase() * std::pow(2.0, static_cast<double>(attempt - 1));
        std::optional<ClipHTTPTransport::Reply> reply;
        try {
            reply = transport_->send(request, body, stop);
        } catch (const std::exception& error) {
            if (isCancellation(error)) throw CancellationError();
            const bool cured = serverErrors == ServerErrors::retried ? isRetryableURLError(error)
                                                                     : isUnreachedURLError(error);
            if (!cured || attempt >= tuning_.maxAttempts()) throw shareError(error);
            pause(backOff, stop);
            continue;
        }
        if (passing.contains(reply->status)) return std::move(*reply);
        if (!retriedStatus(reply->status) || attempt >= tuning_.maxAttempts()) {
            if (auto error = shareError(reply->status, reply->body)) throw std::move(*error);
            return std::move(*reply);
        }
        double delay = backOff;
        if (const auto header = reply->header("Retry-After")) {
            if (const auto seconds = retryAfterSeconds(*header)) {
                if (*seconds > ClipStreamTuning::maxRetryAfter) {
                    if (auto error = shareError(reply->status, reply->body)) {
                        throw std::move(*error);
                    }
                    throw ClipShareError(ClipShareError::Code::badResponse);
                }
                delay = *seconds;
            }
        }
        pause(delay, stop);
    }
}

std::optional<ClipUploader::StreamSession> ClipUploader::streamSession(std::string_view body) {
    const auto reply = json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto ok = reply->find("ok");
    if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    const auto id = reply->find("id");
    if (id == reply->end() || !id->is_string() ||
        !ClipRemoteID::isValid(id->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    const auto token = reply->find("uploadToken");
    if (token == reply->end() || !token->is_string() ||
        !isUsableUploadToken(token->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    const auto limitsMember = reply->find("limits");
    const Json limits =
        limitsMember != reply->end() && limitsMember->is_object() ? *limitsMember : Json::object();
    constexpr auto kNoCap = std::numeric_limits<std::int64_t>::max();
    using Limits = ClipStreamTuning::WorkerLimits;
    return StreamSession{
        .id = id->get<std::string>(),
        .uploadToken = token->get<std::string>(),
        .limits = {
            .maxChunkBytes = limit(limits, "maxChunkBytes", ClipStreamTuning::maxChunkBytes,
                                   ClipStreamTuning::maxChunkBytes),
            .maxChunks = limit(limits, "maxChunks", Limits::kDefaultMaxChunks, kNoCap),
            .maxClipBytes = limit(limits, "maxClipBytes", Limits::kDefaultMaxClipBytes, kNoCap)}};
}

std::string ClipUploader::initBody(MeetingPrivacyProfile profile, const ClipManifest& shared) {
    return json::dump(Json{{"contentType", "video/mp4"},
                           {"height", shared.pixelHeight},
                           {"privacy", rawValue(profile)},
                           {"width", shared.pixelWidth}},
                      json::Layout::compact, json::Slashes::escaped);
}

std::string ClipUploader::finalizeBody(const ClipWorkerMeta& meta, std::int64_t chunks,
                                       std::int64_t bytes, const ClipManifest& manifest) {
    const std::string encoded = meta.encoded(ClipWorkerMeta::kStreamLimit);
    auto object = json::parse(encoded);
    if (!object || !object->is_object()) throw ClipShareError(ClipShareError::Code::badResponse);
    (*object)["chunks"] = chunks;
    (*object)["bytes"] = bytes;
    (*object)["duration"] = std::round(manifest.duration * 10) / 10;
    (*object)["recorded"] = iso8601::format(manifest.createdAt);
    (*object)["width"] = manifest.pixelWidth;
    (*object)["height"] = manifest.pixelHeight;
    return json::dump(*object);
}

std::string ClipUploader::finalizeStream(const ClipWorkerRequests& requests,
                                         const StreamSession& session, ClipFileChunks& chunks,
                                         const std::vector<Bytes>& digests, const std::string& body,
                                         const std::function<void()>& check,
                                         std::stop_token stop) const {
    const Bytes bodyBytes(body.begin(), body.end());
    for (int pass = 0;; ++pass) {
        auto reply =
            send(requests.streamFinalize(session.uploadToken), ClipHTTPBody::data(bodyBytes),
                 {kConflict}, ServerErrors::retried, check, stop);
        if (reply.status != kConflict) return std::move(reply.body);
        const auto missing = missingChunks(reply.body, chunks.count());
        if (!missing) throw conflictError(reply.body);
        for (const std::int64_t index : *missing) {
            if (stop.stop_requested()) throw CancellationError();
            const Bytes bytes = chunks.read(index);
            // The bytes sent again must be those sent the first time.
            const auto at = static_cast<std::size_t>(index);
            if (at >= digests.size() || crypto::sha256(bytes.data(), bytes.size()) != digests[at]) {
                throw ClipShareError(ClipShareError::Code::exportMismatch);
            }
            static_cast<void>(send(requests.streamChunk(index, session.uploadToken),
                                   ClipHTTPBody::data(bytes), {}, ServerErrors::retried, check,
                                   stop));
        }
        if (pass == kMaxRepairPasses) throw ClipShareError::badRequest("missing_chunks");
    }
}

std::optional<ClipHTTPTransport::Reply> ClipUploader::abandonSession(
    const ClipWorkerRequests& requests) const {
    try {
        auto reply = transport_->send(requests.revoke(), ClipHTTPBody::none());
        if (shareError(reply.status, reply.body)) return std::nullopt;
        return reply;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ClipUploader::rollBack(const ClipWorkerRequests& requests, const ClipShareLink& link,
                            const ClipPackage& package, const ClipStore& store) const {
    // No stop token: a cancelled upload still takes its share back.
    bool deleted = false;
    try {
        const auto reply =
            transport_->send(ClipWorkerRequests::revoke(requests.config(), requests.remoteID()),
                             ClipHTTPBody::none());
        deleted = !shareError(reply.status, reply.body);
    } catch (const std::exception&) {
        deleted = false;
    }
    if (deleted) {
        // The share is gone; a link file that cannot be removed changes nothing here.
        static_cast<void>(store.removeLink(package));
        return;
    }
    ClipShareLink pending = link;
    pending.state = ClipShareLink::State::pending;
    try {
        store.saveLink(pending, package);
    } catch (const std::exception&) {
        // Nothing more can be done here; the upload reports its own failure.
    }
}

namespace {

constexpr int kNoStreamProtocol = 404;
constexpr int kNoStreamMethod = 405;
// A share the worker no longer knows: taken as already deleted where the link must go anyway.
constexpr int kNotFound = 404;
constexpr int kGone = 410;
// The share of the chunks in the progress; the rest belongs to finalize, poster and link.
constexpr double kChunkProgressShare = 0.95;

const std::vector<std::string> kUploadFiles{"clip.mp4", "transcript.json"};

// Removes a share export when the upload ends, however it ends; a file that is not a share
// file of the package is never touched.
class ExportRemoval {
public:
    ExportRemoval(const ClipExporter::Result& exported, bool shareFile)
        : exported_(exported), shareFile_(shareFile) {}
    ~ExportRemoval() {
        if (shareFile_) exported_.discard();
    }
    ExportRemoval(const ExportRemoval&) = delete;
    ExportRemoval& operator=(const ExportRemoval&) = delete;

private:
    const ClipExporter::Result& exported_;
    bool shareFile_;
};

// The export's size from its attributes; missingFile with its name when unreadable or empty.
std::int64_t exportSize(const std::filesystem::path& url) {
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0 || status.st_size < 1) {
        throw ClipShareError::missingFile(url.filename().string());
    }
    return static_cast<std::int64_t>(status.st_size);
}

// The export must still be the file its digest was taken of.
void checkExportDigest(const ClipExporter::Result& exported) {
    if (!exported.sha256) throw ClipShareError(ClipShareError::Code::exportMismatch);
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

void report(const ClipUploader::StepHandler& onStep, ClipUploader::Step step) {
    if (onStep) onStep(step);
}

void report(const ClipUploader::ProgressHandler& onProgress, double fraction) {
    if (onProgress) onProgress(fraction);
}

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Runs `work` on `queue`; its result or failure arrives through the future.
template <class Work>
std::future<std::invoke_result_t<Work&>> later(SerialQueue& queue, Work work) {
    auto task =
        std::make_shared<std::packaged_task<std::invoke_result_t<Work&>()>>(std::move(work));
    auto result = task->get_future();
    queue.async([task] { (*task)(); });
    return result;
}

// Waits for two pieces of work on leaving the scope, also when it is left by a failure.
struct FinishBoth {
    const std::future<void>& first;
    const std::future<Bytes>& second;
    ~FinishBoth() {
        if (first.valid()) first.wait();
        if (second.valid()) second.wait();
    }
};

std::optional<Bytes> posterBesideDigestCheck(const ClipExporter::Result& exported) {
    // The digest is taken on a helper thread while the frame is decoded here: both only read
    // the export, and one after the other they would add the decode's time to every upload.
    // The decode stays on this thread so that its buffers come from a heap that earlier uploads
    // have already grown, not from a fresh one on a new thread each time.
    SerialQueue digest("varn.clips.sha");
    auto checked = later(digest, [&exported] { checkExportDigest(exported); });
    auto poster = ClipUploader::posterJPEG(exported.url);
    checked.get();
    return poster;
}

}  // namespace

std::optional<Bytes> ClipUploader::posterJPEG(const std::filesystem::path& url) {
    // The export's own still frame, so the poster and the app's thumbnail show the same picture.
    for (const double time : kPosterTimes) {
        const auto frame = ClipExporter::thumbnail(url, time, kPosterBox);
        if (!frame) continue;
        if (auto jpeg = ClipThumbnail::jpegData(*frame, kPosterQuality)) return jpeg;
    }
    return std::nullopt;
}

ClipShareLink ClipUploader::upload(const ClipPackage& package, const ClipExporter::Result& exported,
                                   const ClipStore& store, const StepHandler& onStep,
                                   std::stop_token stop) const {
    return ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::cancellable,
        [&](std::stop_token token) {
            return uploadWholeFile(package, exported, store, onStep, std::move(token));
        },
        std::move(stop));
}

ClipShareLink ClipUploader::uploadWholeFile(const ClipPackage& package,
                                            const ClipExporter::Result& exported,
                                            const ClipStore& store, const StepHandler& onStep,
                                            std::stop_token stop) const {
    const bool shareFile = ClipExporter::isShareFile(exported.url, package);
    const ExportRemoval removal(exported, shareFile);
    const MeetingPrivacyProfile profile = checkPolicy(package, store, kUploadFiles);
    if (!config_) throw ClipShareError(ClipShareError::Code::notConfigured);
    const auto permit = ClipSharePolicy(profile).uploadPermit(config_->baseURL());
    if (!permit) throw ClipShareError(ClipShareError::Code::insecureWorker);
    if (!shareFile) throw ClipShareError(ClipShareError::Code::exportMismatch);
    static_cast<void>(exportSize(exported.url));
    const auto poster = posterBesideDigestCheck(exported);
    if (afterPolicyCheckForTesting) afterPolicyCheckForTesting();

    const ClipManifest shared = package.manifest.trimmedForShare();
    const ClipTrim original = package.manifest.trim;
    const auto segments =
        ClipProfileSeal::sealedTranscript(package, ClipSharePolicy::Destination::cloudLink);
    if (!segments) throw ClipShareError::privacyLocalOnly(std::string(kSealMismatch));
    const std::string meta =
        ClipWorkerMeta::make(shared, original, *segments, lang_).encoded(ClipWorkerMeta::maxBytes);

    const auto stored = store.readLink(package);
    const std::string authority = config_->authority();
    const bool storedIDValid = stored && ClipRemoteID::isValid(stored->remoteID);
    if (storedIDValid && !stored->workerHost.empty() && stored->workerHost != authority) {
        throw ClipShareError::otherWorker(stored->workerHost);
    }
    // A share of this worker is replaced under its own id, so its address stays the same.
    const bool reuse = storedIDValid && stored->workerHost == authority;
    const std::string remoteID = reuse ? stored->remoteID : ClipRemoteID::make();
    const auto requests = ClipWorkerRequests::make(*permit, *config_, remoteID);
    if (!requests) throw ClipShareError(ClipShareError::Code::insecureWorker);
    ClipShareLink pending(remoteID, stored ? stored->url : std::nullopt, authority,
                          stored ? stored->createdAt : Clock::system().now(),
                          ClipShareLink::State::pending, original);

    throwIfStopped(stop);
    try {
        store.saveLink(pending, package);
    } catch (const std::exception& error) {
        throw linkNotSaved(error);
    }

    const auto sendPart = [&](const ClipHTTPRequest& request, const ClipHTTPBody& body) {
        const auto reply = transport_->send(request, body, stop);
        if (auto error = shareError(reply.status, reply.body)) throw std::move(*error);
        return reply;
    };
    try {
        report(onStep, Step::video);
        static_cast<void>(checkPolicy(package, store, {}));
        const auto video = sendPart(
            requests->video(shared, shared.duration, shared.pixelWidth, shared.pixelHeight, lang_),
            ClipHTTPBody::file(exported.url));
        pending.url = replyURL(video.body, config_->host())
                          .value_or(fallbackURL(config_->baseURL(), remoteID));
        if (poster) {
            report(onStep, Step::poster);
            static_cast<void>(checkPolicy(package, store, {}));
            static_cast<void>(sendPart(requests->poster(), ClipHTTPBody::data(*poster)));
        }
        report(onStep, Step::meta);
        static_cast<void>(checkPolicy(package, store, {}));
        static_cast<void>(sendPart(requests->meta(), ClipHTTPBody::data(bytesOf(meta))));
        throwIfStopped(stop);
        static_cast<void>(checkPolicy(package, store, {}));
    } catch (const std::exception& error) {
        rollBack(*requests, pending, package, store);
        throw shareError(error);
    }

    ClipShareLink live = pending;
    live.state = ClipShareLink::State::live;
    try {
        store.saveLink(live, package);
    } catch (const std::exception& error) {
        rollBack(*requests, pending, package, store);
        throw linkNotSaved(error);
    }
    return live;
}

ClipShareLink ClipUploader::uploadStreamed(const ClipPackage& package,
                                           const ClipExporter::Result& exported,
                                           const ClipStore& store, const StepHandler& onStep,
                                           const ProgressHandler& onProgress,
                                           std::stop_token stop) const {
    return ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::cancellable,
        [&](std::stop_token token) {
            return streamInLane(package, exported, store, onStep, onProgress, std::move(token));
        },
        std::move(stop));
}

ClipShareLink ClipUploader::streamInLane(const ClipPackage& package,
                                         const ClipExporter::Result& exported,
                                         const ClipStore& store, const StepHandler& onStep,
                                         const ProgressHandler& onProgress,
                                         std::stop_token stop) const {
    const bool shareFile = ClipExporter::isShareFile(exported.url, package);
    const ExportRemoval removal(exported, shareFile);
    const MeetingPrivacyProfile profile = checkPolicy(package, store, kUploadFiles);
    if (!config_) throw ClipShareError(ClipShareError::Code::notConfigured);
    const auto permit = ClipSharePolicy(profile).uploadPermit(config_->baseURL());
    if (!permit) throw ClipShareError(ClipShareError::Code::insecureWorker);
    const auto init =
        ClipWorkerRequests::streamInit(*permit, *config_, text::asciiLowercased(uuid::v4()));
    if (!init) throw ClipShareError(ClipShareError::Code::insecureWorker);
    if (!shareFile) throw ClipShareError(ClipShareError::Code::exportMismatch);
    const std::int64_t size = exportSize(exported.url);
    const auto poster = posterBesideDigestCheck(exported);
    if (afterPolicyCheckForTesting) afterPolicyCheckForTesting();

    const ClipManifest shared = package.manifest.trimmedForShare();
    const ClipTrim original = package.manifest.trim;
    const auto segments =
        ClipProfileSeal::sealedTranscript(package, ClipSharePolicy::Destination::cloudLink);
    if (!segments) throw ClipShareError::privacyLocalOnly(std::string(kSealMismatch));
    const ClipWorkerMeta meta = ClipWorkerMeta::make(shared, original, *segments, lang_);

    const auto stored = store.readLink(package);
    const std::string authority = config_->authority();
    if (stored && !stored->workerHost.empty() && stored->workerHost != authority) {
        throw ClipShareError::otherWorker(stored->workerHost);
    }
    throwIfStopped(stop);

    const auto policy = [&] { static_cast<void>(checkPolicy(package, store, {})); };
    const auto initReply =
        send(*init, ClipHTTPBody::data(bytesOf(initBody(profile, shared))),
             {kNoStreamProtocol, kNoStreamMethod}, ServerErrors::notRetried, policy, stop);
    if (initReply.status == kNoStreamProtocol || initReply.status == kNoStreamMethod) {
        auto link = uploadWholeFile(package, exported, store, onStep, stop);
        report(onProgress, 1.0);
        return link;
    }
    const auto session = streamSession(initReply.body);
    if (!session) throw ClipShareError(ClipShareError::Code::badResponse);
    const auto requests = ClipWorkerRequests::make(*permit, *config_, session->id);
    if (!requests) throw ClipShareError(ClipShareError::Code::insecureWorker);
    ClipShareLink pending(session->id, std::nullopt, authority, Clock::system().now(),
                          ClipShareLink::State::pending, original);

    // Every streamed share makes a new clip on the worker: the one named by the stored link
    // goes first, so no share is left behind that the package no longer knows.
    if (stored && ClipRemoteID::isValid(stored->remoteID)) {
        ClipHTTPTransport::Reply reply;
        try {
            reply = transport_->send(ClipWorkerRequests::revoke(*config_, stored->remoteID),
                                     ClipHTTPBody::none());
        } catch (const std::exception& error) {
            static_cast<void>(abandonSession(*requests));
            throw shareError(error);
        }
        // A share the worker no longer knows (an upload that failed offline never reached it)
        // counts as deleted; else this package could never be shared streamed again.
        const bool alreadyGone = reply.status == kNotFound || reply.status == kGone;
        if (auto error = shareError(reply.status, reply.body); error && !alreadyGone) {
            static_cast<void>(abandonSession(*requests));
            throw std::move(*error);
        }
        static_cast<void>(store.removeLink(package));
    }
    try {
        store.saveLink(pending, package);
    } catch (const std::exception& error) {
        static_cast<void>(abandonSession(*requests));
        throw linkNotSaved(error);
    }

    try {
        const auto plan = tuning_.plan(size, session->limits);
        if (!plan) throw ClipShareError(ClipShareError::Code::tooLarge);
        ClipFileChunks chunks(exported.url, size, plan->chunkBytes);
        report(onStep, Step::video);
        report(onProgress, 0.0);
        crypto::Sha256Stream whole;
        std::vector<Bytes> digests;
        digests.reserve(static_cast<std::size_t>(plan->count));
        std::int64_t sent = 0;
        // Three things happen while chunk n is on its way, each on a helper thread of its
        // own: both its digests are taken, and chunk n + 1 is read into the second buffer.
        // What the loop does with a chunk stays in the order of one chunk after another: a
        // read failure of chunk n + 1 surfaces only once chunk n has been sent and reported.
        // The helpers live as long as the transfer (three new threads per chunk took a tenth
        // of its time), and they are declared after what their work uses: however the loop
        // ends, they finish that work before it goes.
        std::array<Bytes, 2> buffers;
        SerialQueue reader("varn.clips.read");
        SerialQueue runningDigest("varn.clips.sha");
        SerialQueue chunkDigest("varn.clips.sha");
        const auto readChunk = [&](std::int64_t index) {
            return later(reader, [&chunks, &buffers, index] {
                chunks.read(index, buffers[static_cast<std::size_t>(index % 2)]);
            });
        };
        std::future<void> ahead;
        if (plan->count > 0) ahead = readChunk(0);
        for (std::int64_t index = 0; index < plan->count; ++index) {
            throwIfStopped(stop);
            ahead.get();
            if (index + 1 < plan->count) ahead = readChunk(index + 1);
            Bytes& buffer = buffers[static_cast<std::size_t>(index % 2)];
            ClipHTTPBody body = ClipHTTPBody::data(std::move(buffer));
            const std::span<const std::uint8_t> bytes(body.bytes());
            std::future<void> running;
            std::future<Bytes> digest;
            // Waits for both digests however the send ends, before the bytes may go.
            const FinishBoth finish{running, digest};
            running =
                later(runningDigest, [&whole, bytes] { whole.update(bytes.data(), bytes.size()); });
            digest =
                later(chunkDigest, [bytes] { return crypto::sha256(bytes.data(), bytes.size()); });
            static_cast<void>(send(requests->streamChunk(index, session->uploadToken), body, {},
                                   ServerErrors::retried, policy, stop));
            running.get();
            digests.push_back(digest.get());
            sent += static_cast<std::int64_t>(bytes.size());
            buffer = std::move(body).takeBytes();
            report(onProgress,
                   static_cast<double>(sent) / static_cast<double>(size) * kChunkProgressShare);
        }
        // The file may have changed while it was read, even at the same length.
        if (hexLower(whole.finish()) != *exported.sha256) {
            throw ClipShareError(ClipShareError::Code::exportMismatch);
        }
        report(onStep, Step::meta);
        const std::string body = finalizeBody(meta, plan->count, size, shared);
        const std::string accepted =
            finalizeStream(*requests, *session, chunks, digests, body, policy, stop);
        pending.url = replyURL(accepted, text::lowercased(config_->host()))
                          .value_or(fallbackURL(config_->baseURL(), session->id));
        if (poster) {
            report(onStep, Step::poster);
            static_cast<void>(send(requests->streamPoster(session->uploadToken),
                                   ClipHTTPBody::data(*poster), {}, ServerErrors::retried, policy,
                                   stop));
        }
        throwIfStopped(stop);
        policy();
    } catch (const std::exception& error) {
        rollBack(*requests, pending, package, store);
        if (isCancellation(error)) throw CancellationError();
        throw shareError(error);
    }

    ClipShareLink live = pending;
    live.state = ClipShareLink::State::live;
    try {
        store.saveLink(live, package);
    } catch (const std::exception& error) {
        rollBack(*requests, pending, package, store);
        throw linkNotSaved(error);
    }
    report(onProgress, 1.0);
    return live;
}

std::string ClipUploader::laneKey(const ClipPackage& package) {
    auto path = std::filesystem::absolute(package.url).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

void ClipUploader::revokeLink(const ClipPackage& package, const ClipStore& store,
                              GoneShare gone) const {
    const auto link = store.readLink(package);
    if (!link) return;
    static_cast<void>(checkPolicy(package, store, {"clip.mp4", "transcript.json"}));
    if (!config_) throw ClipShareError(ClipShareError::Code::notConfigured);
    if (link->workerHost != config_->authority())
        throw ClipShareError::otherWorker(link->workerHost);
    if (ClipRemoteID::isValid(link->remoteID)) {
        ClipHTTPTransport::Reply reply;
        try {
            reply = transport_->send(ClipWorkerRequests::revoke(*config_, link->remoteID),
                                     ClipHTTPBody::none());
        } catch (const std::exception& error) {
            throw shareError(error);
        }
        const bool alreadyGone = reply.status == 404 || reply.status == 410;
        if (!(gone == GoneShare::counts && alreadyGone)) {
            if (auto error = shareError(reply.status, reply.body)) throw std::move(*error);
        }
    }
    if (!store.removeLink(package)) {
        throw ClipShareError::linkNotSaved(std::string(kLinkNotRemoved));
    }
}

void ClipUploader::revokeInLane(const ClipPackage& package, const ClipStore& store) const {
    revokeLink(package, store, GoneShare::fails);
}

void ClipUploader::revoke(const ClipPackage& package, const ClipStore& store,
                          std::stop_token stop) const {
    ClipOperationLane::shared().run(
        laneKey(package), ClipOperationLane::Cancellation::notCancellable,
        [&](std::stop_token) { revokeInLane(package, store); }, std::move(stop));
}

void ClipUploader::delete_(const ClipPackage& package, const ClipStore& store,
                           std::stop_token stop) const {
    const std::string key = laneKey(package);
    auto& lane = ClipOperationLane::shared();
    lane.cancelRunning(key);
    lane.run(
        key, ClipOperationLane::Cancellation::notCancellable,
        [&](std::stop_token) {
            std::error_code ignored;
            if (std::filesystem::exists(package.linkURL(), ignored)) {
                revokeLink(package, store, GoneShare::counts);
            }
            store.remove(package);
        },
        std::move(stop));
}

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

ClipConnectionStatus ClipUploader::probeStatus(int status, std::string_view body,
                                               std::string host) {
    std::optional<std::string> error;
    if (const auto reply = json::parse(body); reply && reply->is_object()) {
        const auto member = reply->find("error");
        if (member != reply->end() && member->is_string()) error = member->get<std::string>();
    }
    if (status == 400 && error == "invalid_id") return ClipConnectionStatus::ok(std::move(host));
    if (status == 401) return ClipConnectionStatus(ClipConnectionStatus::Kind::unauthorized);
    if (status == 403) return ClipConnectionStatus(ClipConnectionStatus::Kind::forbidden);
    if (status >= 300 && status <= 399) {
        return ClipConnectionStatus(ClipConnectionStatus::Kind::redirected);
    }
    if (status >= 500 && status <= 599) return ClipConnectionStatus::server(status);
    return ClipConnectionStatus::notAWorker(status);
}

ClipConnectionStatus ClipUploader::testConnection(std::stop_token stop) const {
    if (!config_) return ClipConnectionStatus(ClipConnectionStatus::Kind::notConfigured);
    try {
        const auto reply = transport_->send(probeRequest(*config_), ClipHTTPBody::none(), stop);
        return probeStatus(reply.status, reply.body, config_->authority());
    } catch (const std::exception& thrown) {
        const auto error = shareError(thrown);
        switch (error.code()) {
            case ClipShareError::Code::network:
                return ClipConnectionStatus::network(std::get<std::string>(error.payload()));
            case ClipShareError::Code::badResponse:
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

ClipConnectionStatus ClipUploader::testConnection(std::string_view address, std::string_view token,
                                                  std::shared_ptr<ClipHTTPTransport> transport,
                                                  std::stop_token stop) {
    const std::string_view trimmedAddress = text::trimWhitespace(address);
    const std::string_view trimmedToken = text::trimWhitespace(token);
    if (trimmedAddress.empty() || trimmedToken.empty()) {
        return ClipConnectionStatus(ClipConnectionStatus::Kind::notConfigured);
    }
    if (trimmedAddress.find("://") != std::string_view::npos) {
        const auto url = Url::parse(trimmedAddress);
        if (url && text::asciiLowercased(url->scheme) != "https") {
            return ClipConnectionStatus(ClipConnectionStatus::Kind::insecure);
        }
    }
    auto config = ClipWorkerConfig::make(trimmedAddress, trimmedToken);
    if (!config) return ClipConnectionStatus(ClipConnectionStatus::Kind::invalidAddress);
    return ClipUploader(std::move(config), std::move(transport), "de").testConnection(stop);
}

}  // namespace varn
