// The chunk transfer of a streamed upload: every chunk of the export sent in order through the
// retrying sender while the next chunk is read and both digests of the one on its way are
// taken on helper queues of the Env's scheduler. Used by the uploader only; one transfer at a
// time per object, on the uploading thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "varn/platform/Bytes.h"
#include "varn/platform/QueueScheduler.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/ClipWorkerRequests.h"

namespace varn {

class ClipChunkPipeline {
public:
    // Called after each chunk was sent, with the bytes sent so far.
    using SentHandler = std::function<void(std::int64_t sent)>;

    ClipChunkPipeline(const ClipRetryingSender& sender, std::shared_ptr<QueueScheduler> scheduler)
        : sender_(sender), scheduler_(std::move(scheduler)) {}

    // Sends chunks 0 … count − 1 of `chunks` with the session's token, `check` before every
    // attempt. Returns the SHA-256 of each chunk as sent. Blocks. Throws ClipShareError
    // (exportMismatch when the bytes sent are not the file `sha256Hex` was taken of, or the
    // sender's), CancellationError, FileError, or what `check` throws.
    std::vector<Bytes> send(const ClipWorkerRequests& requests, const std::string& uploadToken,
                            ClipFileChunks& chunks, std::int64_t count,
                            const std::string& sha256Hex, const SentHandler& onSent,
                            const std::function<void()>& check, std::stop_token stop) const;

private:
    const ClipRetryingSender& sender_;
    std::shared_ptr<QueueScheduler> scheduler_;
};

}  // namespace varn
