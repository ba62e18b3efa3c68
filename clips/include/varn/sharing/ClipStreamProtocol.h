// The messages of the streamed upload and its closing exchange: the init request's body and
// the session its reply opens, the finalize body, and finalize itself with the repair of
// chunks the worker reports missing. What goes through the network goes through a
// ClipRetryingSender. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/platform/Bytes.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/ClipStreamTuning.h"
#include "varn/sharing/ClipWorkerMeta.h"
#include "varn/sharing/ClipWorkerRequests.h"

namespace varn::ClipStreamProtocol {

// An upload token longer than this is not taken.
constexpr std::size_t kMaxUploadTokenCharacters = 256;

// The worker's answer to the init request.
struct Session {
    std::string id;  // the clip's remote id
    std::string uploadToken;
    ClipStreamTuning::WorkerLimits limits;
    bool operator==(const Session&) const = default;
};

// The init reply as a session; nothing when it breaks a rule (not an object, "ok" not true,
// invalid id, token not 1…256 printable ASCII characters). Limits default to 8 MiB, 900 and
// 1 GiB, are raised to at least 1, the chunk limit lowered to 8 MiB. Never fails.
std::optional<Session> session(std::string_view body);

// {"contentType","height","privacy","width"}, compact, sorted, slashes escaped. Never fails.
std::string initBody(MeetingPrivacyProfile profile, const ClipManifest& shared);

// The metadata encoded within 523,264 bytes with "bytes", "chunks", "duration" (0.1 s),
// "height", "recorded" and "width" added; sorted keys, slashes unescaped. Throws
// ClipShareError (metaTooLarge, badResponse) or JsonError.
std::string finalizeBody(const ClipWorkerMeta& meta, std::int64_t chunks, std::int64_t bytes,
                         const ClipManifest& manifest);

// Sends the finalize request (409 handed back, not retried) and, while the worker names chunks
// it is missing, sends those again (each compared with the digest of its first read) and
// repeats finalize with the same body, three finalize requests at most. Returns the accepted
// finalize reply's body. Blocks. Throws ClipShareError (badRequest for a 409 without a usable
// list or after the third, exportMismatch for a chunk that changed), CancellationError,
// FileError, or what `check` throws.
std::string finalize(const ClipRetryingSender& sender, const ClipWorkerRequests& requests,
                     const Session& session, ClipFileChunks& chunks,
                     const std::vector<Bytes>& digests, const std::string& body,
                     const std::function<void()>& check, std::stop_token stop);

}  // namespace varn::ClipStreamProtocol
