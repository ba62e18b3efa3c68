/*
 * Builds the HTTP requests that upload a clip to the configured worker or revoke it; sending them
 * is left to the caller. make() checks profile, host and remote id once, and the member functions
 * then rely on the stored permit, config and id. There are two upload forms: single PUT requests
 * under /upload, and a stream made of init, chunks, finalize and poster. The static functions work
 * without an instance, so streamInit() repeats the profile and host checks itself.
 */
#include "varn/sharing/ClipWorkerRequests.h"

#include <cmath>

#include "varn/clips/ClipRemoteID.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Text.h"
#include "varn/platform/Time.h"
#include "varn/platform/Url.h"

namespace varn {

std::optional<ClipWorkerRequests> ClipWorkerRequests::make(ClipUploadPermit permit,
                                                           ClipWorkerConfig config,
                                                           std::string remoteID) {
    // A local-only profile gets no request builder at all, so an upload cannot be built from one
    // through an instance.
    if (isLocalOnly(permit.profile())) return std::nullopt;
    // The match is exact, so the permit must carry the host as ClipWorkerConfig::host() gives it:
    // lowercase and without the port.
    if (config.host() != permit.host()) return std::nullopt;
    if (!ClipRemoteID::isValid(remoteID)) return std::nullopt;
    return ClipWorkerRequests(std::move(permit), std::move(config), std::move(remoteID));
}

// Keeps the scheme, host and port of the base URL and replaces everything after them.
std::string ClipWorkerRequests::urlWithPath(const ClipWorkerConfig& config, const std::string& path,
                                            std::optional<std::string> query) {
    auto url = Url::parse(config.baseURL());
    // If the base does not parse, the pieces are joined as plain text, so the caller gets a string
    // in either case.
    if (!url) return config.baseURL() + path + (query ? "?" + *query : std::string());
    url->path = path;
    // An empty optional also clears a query that the base URL may carry.
    url->query = std::move(query);
    url->fragment.reset();
    return url->text();
}

// Without a part the URL addresses the video itself; the part "poster" gives the same path
// followed by "?teil=poster".
std::string ClipWorkerRequests::uploadURL(const ClipWorkerConfig& config, std::string_view remoteID,
                                          std::optional<std::string_view> part) {
    // A valid id holds only unreserved characters; encoding keeps any other id inside the path.
    return urlWithPath(
        config, "/upload/" + percentEncode(remoteID),
        part ? std::optional<std::string>("teil=" + percentEncode(*part)) : std::nullopt);
}

// The token is a parameter because the stream uses two: streamInit() passes the one from the
// config, while chunks, finalize and poster pass the upload token. The privacy header comes from
// the permit, so each stream step states the profile that was permitted.
ClipHTTPRequest ClipWorkerRequests::streamRequest(const ClipWorkerConfig& config,
                                                  const ClipUploadPermit& permit,
                                                  std::string method, const std::string& path,
                                                  std::string_view token, std::string contentType) {
    ClipHTTPRequest request;
    request.method = std::move(method);
    request.url = urlWithPath(config, path);
    request.timeout = kUploadTimeout;
    request.setHeader("Authorization", "Bearer " + std::string(token));
    request.setHeader("X-Varn-Privacy", std::string(rawValue(permit.profile())));
    request.setHeader("Content-Type", std::move(contentType));
    return request;
}

// Needs no remote id, unlike the later stream steps, which put it in their path. An empty result
// means the profile is local-only or the permit is for another host.
std::optional<ClipHTTPRequest> ClipWorkerRequests::streamInit(const ClipUploadPermit& permit,
                                                              const ClipWorkerConfig& config,
                                                              std::string_view idempotencyKey) {
    if (isLocalOnly(permit.profile())) return std::nullopt;
    if (config.host() != permit.host()) return std::nullopt;
    auto request = streamRequest(config, permit, "POST", "/api/clips/stream/init", config.token(),
                                 "application/json");
    // A retry of the same upload should pass the same key, so that the server can recognise the
    // repeat.
    request.setHeader("Idempotency-Key", std::string(idempotencyKey));
    return request;
}

// The index goes into the path as a decimal number without a range check, and the caller has to
// supply the chunk's bytes.
ClipHTTPRequest ClipWorkerRequests::streamChunk(std::int64_t index,
                                                std::string_view uploadToken) const {
    return streamRequest(
        config_, permit_, "PUT",
        "/api/clips/stream/" + percentEncode(remoteID_) + "/chunk/" + std::to_string(index),
        uploadToken, "application/octet-stream");
}

ClipHTTPRequest ClipWorkerRequests::streamFinalize(std::string_view uploadToken) const {
    return streamRequest(config_, permit_, "POST",
                         "/api/clips/stream/" + percentEncode(remoteID_) + "/finalize", uploadToken,
                         "application/json");
}

ClipHTTPRequest ClipWorkerRequests::streamPoster(std::string_view uploadToken) const {
    return streamRequest(config_, permit_, "PUT",
                         "/api/clips/stream/" + percentEncode(remoteID_) + "/poster", uploadToken,
                         "image/jpeg");
}

// Common base for video(), poster() and meta(), which add the content type and the privacy header
// themselves. It uses the config's token, not an upload token.
ClipHTTPRequest ClipWorkerRequests::put(std::optional<std::string_view> part) const {
    ClipHTTPRequest request;
    request.method = "PUT";
    request.url = uploadURL(config_, remoteID_, part);
    request.timeout = kUploadTimeout;
    request.setHeader("Authorization", "Bearer " + config_.token());
    return request;
}

// Not-a-number, infinite, zero and negative lengths give 0. Halves round up, so 12.5 gives 13 and
// 12.4 gives 12, and a value too large for the type stops at its maximum.
std::int64_t ClipWorkerRequests::wholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return numeric::saturating<std::int64_t>(seconds, numeric::Rounding::halfAwayFromZero);
}

ClipHTTPRequest ClipWorkerRequests::video(const ClipManifest& manifest, double seconds,
                                          std::int64_t width, std::int64_t height,
                                          std::string_view lang) const {
    ClipHTTPRequest request = put(std::nullopt);
    request.setHeader("Content-Type", "video/mp4");
    // The title is cut before it is encoded, so the cut cannot split a percent escape. Encoding is
    // needed because a title may hold line breaks or non-ASCII text, which a header cannot carry
    // as they are.
    request.setHeader("X-Varn-Title", percentEncode(text::graphemePrefix(manifest.displayTitle(),
                                                                         kMaxTitleCharacters)));
    request.setHeader("X-Varn-Lang", std::string(lang));
    request.setHeader("X-Varn-Seconds", std::to_string(wholeSeconds(seconds)));
    request.setHeader("X-Varn-Recorded", iso8601::format(manifest.createdAt));
    request.setHeader("X-Varn-Width", std::to_string(width));
    request.setHeader("X-Varn-Height", std::to_string(height));
    request.setHeader("X-Varn-Privacy", std::string(rawValue(permit_.profile())));
    return request;
}

ClipHTTPRequest ClipWorkerRequests::poster() const {
    ClipHTTPRequest request = put("poster");
    request.setHeader("Content-Type", "image/jpeg");
    request.setHeader("X-Varn-Privacy", std::string(rawValue(permit_.profile())));
    return request;
}

ClipHTTPRequest ClipWorkerRequests::meta() const {
    ClipHTTPRequest request = put("meta");
    request.setHeader("Content-Type", "application/json");
    request.setHeader("X-Varn-Privacy", std::string(rawValue(permit_.profile())));
    return request;
}

ClipHTTPRequest ClipWorkerRequests::revoke() const {
    return revoke(config_, remoteID_);
}

// Needs no permit, so a clip can still be revoked when only the config and its id are at hand.
ClipHTTPRequest ClipWorkerRequests::revoke(const ClipWorkerConfig& config,
                                           std::string_view remoteID) {
    ClipHTTPRequest request;
    request.method = "DELETE";
    request.url = uploadURL(config, remoteID, std::nullopt);
    request.timeout = kRevokeTimeout;
    request.setHeader("Authorization", "Bearer " + config.token());
    return request;
}

std::string ClipWorkerRequests::percentEncode(std::string_view text) {
    // The namespace qualifier matters: an unqualified call would find this member first and
    // recurse without end.
    return varn::percentEncode(text);
}

}  // namespace varn
