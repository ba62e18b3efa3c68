// Builds the requests of one clip on one clip worker: the whole-file upload (video, poster,
// metadata) and the revoke under "/upload/" + the remote id, and the streamed upload (init,
// chunks, finalize, poster) under "/api/clips/stream/". Every request carries
// "Authorization: Bearer " + the worker's token (the stream session's token for chunks,
// finalize and poster). Made only when the permit's
// profile may reach the network, the worker's host is the permitted one and the remote id is
// valid. An immutable value; any thread. The builders never fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipUploadPermit.h"
#include "varn/sharing/ClipHTTPRequest.h"
#include "varn/sharing/ClipWorkerConfig.h"

namespace varn {

class ClipWorkerRequests {
public:
    static constexpr double kUploadTimeout = 60;
    static constexpr double kRevokeTimeout = 30;
    // User-perceived characters of the display title sent as "X-Varn-Title".
    static constexpr std::size_t kMaxTitleCharacters = 300;

    // Nothing for a local-only profile, a worker host (lower-cased, empty when none) other than
    // the permit's, or an invalid remote id.
    static std::optional<ClipWorkerRequests> make(ClipUploadPermit permit, ClipWorkerConfig config,
                                                  std::string remoteID);

    const ClipUploadPermit& permit() const { return permit_; }
    const ClipWorkerConfig& config() const { return config_; }
    const std::string& remoteID() const { return remoteID_; }

    // PUT of the share video: "Content-Type" video/mp4, then "X-Varn-Title" (display title cut
    // to 300 characters, percent-encoded), "X-Varn-Lang", "X-Varn-Seconds" (rounded half away
    // from zero, at least 0; not finite gives 0, beyond 64 bits saturates), "X-Varn-Recorded",
    // "X-Varn-Width", "X-Varn-Height", then "X-Varn-Privacy".
    ClipHTTPRequest video(const ClipManifest& manifest, double seconds, std::int64_t width,
                          std::int64_t height, std::string_view lang) const;
    // PUT ?teil=poster, image/jpeg.
    ClipHTTPRequest poster() const;
    // PUT ?teil=meta, application/json.
    ClipHTTPRequest meta() const;
    // DELETE of the upload path, 30 s, no body and no privacy header.
    ClipHTTPRequest revoke() const;
    static ClipHTTPRequest revoke(const ClipWorkerConfig& config, std::string_view remoteID);

    // POST /api/clips/stream/init with "Idempotency-Key"; nothing for a local-only profile or
    // a worker host other than the permit's.
    static std::optional<ClipHTTPRequest> streamInit(const ClipUploadPermit& permit,
                                                     const ClipWorkerConfig& config,
                                                     std::string_view idempotencyKey);
    // PUT /api/clips/stream/<id>/chunk/<index>, application/octet-stream.
    ClipHTTPRequest streamChunk(std::int64_t index, std::string_view uploadToken) const;
    // POST /api/clips/stream/<id>/finalize, application/json.
    ClipHTTPRequest streamFinalize(std::string_view uploadToken) const;
    // PUT /api/clips/stream/<id>/poster, image/jpeg.
    ClipHTTPRequest streamPoster(std::string_view uploadToken) const;

    // The UTF-8 bytes with every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as "%"
    // and two upper-case hex digits.
    static std::string percentEncode(std::string_view text);

    // "X-Varn-Seconds" of a duration.
    static std::int64_t wholeSeconds(double seconds);

private:
    ClipWorkerRequests(ClipUploadPermit permit, ClipWorkerConfig config, std::string remoteID)
        : permit_(std::move(permit)), config_(std::move(config)), remoteID_(std::move(remoteID)) {}

    // The base of every upload request: PUT, 60 s, "Authorization"; `part` becomes ?teil=<part>.
    ClipHTTPRequest put(std::optional<std::string_view> part) const;
    // `config`'s base address with the path "/upload/<id>" and the query.
    static std::string uploadURL(const ClipWorkerConfig& config, std::string_view remoteID,
                                 std::optional<std::string_view> part);
    // `config`'s base address with `path`.
    static std::string urlWithPath(const ClipWorkerConfig& config, const std::string& path,
                                   std::optional<std::string> query = std::nullopt);
    // The shared base of the stream requests.
    static ClipHTTPRequest streamRequest(const ClipWorkerConfig& config,
                                         const ClipUploadPermit& permit, std::string method,
                                         const std::string& path, std::string_view token,
                                         std::string contentType);

    ClipUploadPermit permit_;
    ClipWorkerConfig config_;
    std::string remoteID_;
};

}  // namespace varn
