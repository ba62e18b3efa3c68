/*
 * Builds the request bodies of a chunked upload and reads the worker's answers to them. initBody
 * opens the upload, session() checks the answer and yields the id, token and limits that the later
 * steps depend on, and finalizeBody describes the finished clip. finalize() closes the upload
 * through the retrying sender and, when the worker names missing chunks, reads these from the file
 * again, compares them with the digests of the first sending and sends them before it asks once
 * more. Replies are treated as unchecked input: a malformed member yields a default, nothing, or
 * an error.
 */
#include "varn/sharing/ClipStreamProtocol.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "varn/clips/ClipRemoteID.h"
#include "varn/clips/ClipShareError.h"
#include "varn/platform/CancellationError.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn::ClipStreamProtocol {

namespace {

// Given to the sender as a passing status, so that finalize() can read the body instead of getting
// an exception.
constexpr int kConflict = 409;
// Finalize is asked at most three times; the chunks the third reply names are still sent.
constexpr int kMaxRepairPasses = 2;

// The value of an integer member, else the default; then at least 1 (and at most `cap`).
std::int64_t limit(const Json& limits, std::string_view key, std::int64_t fallback,
                   std::int64_t cap) {
    std::int64_t value = fallback;
    const auto member = limits.find(key);
    if (member != limits.end() && member->is_number_integer()) {
        // An unsigned value may exceed the signed range and would turn negative in the cast, then
        // be clamped to 1; it is cut to the signed maximum first.
        value = member->is_number_unsigned()
                    ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                          member->get<std::uint64_t>(),
                          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
                    : member->get<std::int64_t>();
    }
    // A 0 or negative limit becomes 1, which keeps the later divisions by chunk size and chunk
    // count defined.
    return std::clamp(value, std::int64_t{1}, cap);
}

// 1 to 256 characters, each printable ASCII (no white space, no line break, no control).
bool isUsableUploadToken(std::string_view token) {
    if (token.empty() || token.size() > kMaxUploadTokenCharacters) return false;
    // Bytes from 0x80 up fail whether char is signed or not: signed they are negative and fail the
    // first test, unsigned they fail the second.
    return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// The chunk indices of a missing-chunks reply: "error" "missing_chunks" and a non-empty array
// of integers each inside the upload. Nothing for any other body.
std::optional<std::vector<std::int64_t>> missingChunks(std::string_view body, std::int64_t count) {
    // One bad entry discards the whole list, and finalize() then reports the conflict instead of
    // repairing part of it.
    const auto reply = json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto error = reply->find("error");
    if (error == reply->end() || *error != "missing_chunks") return std::nullopt;
    const auto missing = reply->find("missing");
    if (missing == reply->end() || !missing->is_array() || missing->empty()) return std::nullopt;
    std::vector<std::int64_t> indices;
    for (const auto& entry : *missing) {
        if (!entry.is_number_integer()) return std::nullopt;
        // Compared as unsigned first, so a value beyond the signed range is refused before it is
        // converted.
        if (entry.is_number_unsigned() &&
            entry.get<std::uint64_t>() >= static_cast<std::uint64_t>(count))
            return std::nullopt;
        const auto index = entry.get<std::int64_t>();
        if (index < 0 || index >= count) return std::nullopt;
        // Order and duplicates are kept: with [3, 3] chunk 3 is sent twice.
        indices.push_back(index);
    }
    return indices;
}

// A 409 that names no chunks to send again.
ClipShareError conflictError(std::string_view body) {
    // Uses the worker's error text if it is a string, else the bare status.
    if (const auto reply = json::parse(body); reply && reply->is_object()) {
        const auto error = reply->find("error");
        if (error != reply->end() && error->is_string()) {
            return ClipShareError::badRequest(error->get<std::string>());
        }
    }
    return ClipShareError::badRequest("409");
}

}  // namespace

// Needs ok, id and uploadToken; if one is absent or malformed there is no session. The limits are
// optional.
std::optional<Session> session(std::string_view body) {
    const auto reply = json::parse(body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const auto ok = reply->find("ok");
    // Only the JSON value true counts, not 1 or "true".
    if (ok == reply->end() || !ok->is_boolean() || !ok->get<bool>()) return std::nullopt;
    const auto id = reply->find("id");
    // The id becomes part of later requests and of the stored link, so its form is checked before
    // anything uses it.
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
    // Absent limits, or limits that are not an object, read as an empty object, so each limit
    // falls back to its default.
    const Json limits =
        limitsMember != reply->end() && limitsMember->is_object() ? *limitsMember : Json::object();
    constexpr auto kNoCap = std::numeric_limits<std::int64_t>::max();
    using Limits = ClipStreamTuning::WorkerLimits;
    // For maxChunkBytes the default is also the cap, so the worker can lower it but not raise it;
    // the other two may go above their defaults.
    return Session{
        .id = id->get<std::string>(),
        .uploadToken = token->get<std::string>(),
        .limits = {
            .maxChunkBytes = limit(limits, "maxChunkBytes", ClipStreamTuning::maxChunkBytes,
                                   ClipStreamTuning::maxChunkBytes),
            .maxChunks = limit(limits, "maxChunks", Limits::kDefaultMaxChunks, kNoCap),
            .maxClipBytes = limit(limits, "maxClipBytes", Limits::kDefaultMaxClipBytes, kNoCap)}};
}

// Only frame size, content type and profile; duration, date and totals follow in finalizeBody.
std::string initBody(MeetingPrivacyProfile profile, const ClipManifest& shared) {
    return json::dump(Json{{"contentType", "video/mp4"},
                           {"height", shared.pixelHeight},
                           {"privacy", rawValue(profile)},
                           {"width", shared.pixelWidth}},
                      json::Layout::compact, json::Slashes::escaped);
}

// Parses the encoded meta back and sets the upload's totals in it, replacing members of the same
// name. The duration is rounded to tenths: 12.34 becomes 123.4, then 123, then 12.3.
std::string finalizeBody(const ClipWorkerMeta& meta, std::int64_t chunks, std::int64_t bytes,
                         const ClipManifest& manifest) {
    // The limit is applied before the six members below are added, so it does not count them.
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

// Returns the body of the accepting reply. `digests` must hold the chunk hashes of the first
// sending in index order, and `chunks` must cut the file in the same way, since both are looked up
// by the worker's index.
std::string finalize(const ClipRetryingSender& sender, const ClipWorkerRequests& requests,
                     const Session& session, ClipFileChunks& chunks,
                     const std::vector<Bytes>& digests, const std::string& body,
                     const std::function<void()>& check, std::stop_token stop) {
    using ServerErrors = ClipRetryingSender::ServerErrors;
    const Bytes bodyBytes(body.begin(), body.end());
    // Passes run 0, 1, 2. A conflict in pass 0 or 1 leads to repairs and another request; one in
    // pass 2 ends in the error at the bottom of the loop.
    for (int pass = 0;; ++pass) {
        auto reply =
            sender.send(requests.streamFinalize(session.uploadToken), ClipHTTPBody::data(bodyBytes),
                        {kConflict}, ServerErrors::retried, check, stop);
        // The sender has already thrown for other failures, so a status that is not 409 is a 2xx
        // here.
        if (reply.status != kConflict) return std::move(reply.body);
        const auto missing = missingChunks(reply.body, chunks.count());
        if (!missing) throw conflictError(reply.body);
        for (const std::int64_t index : *missing) {
            if (stop.stop_requested()) throw CancellationError();
            // Read from disk again, not kept from the first sending, so the file may have changed
            // in between.
            const Bytes bytes = chunks.read(index);
            // The bytes sent again must be those sent the first time.
            const auto at = static_cast<std::size_t>(index);
            // The size test must stay first, as it guards the lookup in `digests`.
            if (at >= digests.size() || crypto::sha256(bytes.data(), bytes.size()) != digests[at]) {
                throw ClipShareError(ClipShareError::Code::exportMismatch);
            }
            // No passing statuses: a repair the worker does not accept ends the whole finalize.
            static_cast<void>(sender.send(requests.streamChunk(index, session.uploadToken),
                                          ClipHTTPBody::data(bytes), {}, ServerErrors::retried,
                                          check, stop));
        }
        if (pass == kMaxRepairPasses) throw ClipShareError::badRequest("missing_chunks");
    }
}

}  // namespace varn::ClipStreamProtocol
