#include "sharing/ClipChunkPipeline.h"

#include <array>
#include <future>
#include <span>

#include "sharing/ClipQueueWork.h"
#include "varn/clips/ClipShareError.h"
#include "varn/platform/CancellationError.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

// Waits for two pieces of work on leaving the scope, also when it is left by a failure.
struct FinishBoth {
    const std::future<void>& first;
    const std::future<Bytes>& second;
    ~FinishBoth() {
        if (first.valid()) first.wait();
        if (second.valid()) second.wait();
    }
};

}  // namespace

std::vector<Bytes> ClipChunkPipeline::send(const ClipWorkerRequests& requests,
                                           const std::string& uploadToken, ClipFileChunks& chunks,
                                           std::int64_t count, const std::string& sha256Hex,
                                           const SentHandler& onSent,
                                           const std::function<void()>& check,
                                           std::stop_token stop) const {
    using sharing::later;
    crypto::Sha256Stream whole;
    std::vector<Bytes> digests;
    digests.reserve(static_cast<std::size_t>(count));
    std::int64_t sent = 0;
    // Three things happen while chunk n is on its way, each on a helper queue of its own: both
    // its digests are taken, and chunk n + 1 is read into the second buffer. What the loop does
    // with a chunk stays in the order of one chunk after another: a read failure of chunk
    // n + 1 surfaces only once chunk n has been sent and reported. The helpers live as long as
    // the transfer (three new threads per chunk took a tenth of its time), and they are
    // declared after what their work uses: however the loop ends, they finish that work before
    // it goes.
    std::array<Bytes, 2> buffers;
    SerialQueue reader("varn.clips.read", scheduler_);
    SerialQueue runningDigest("varn.clips.sha", scheduler_);
    SerialQueue chunkDigest("varn.clips.sha", scheduler_);
    const auto readChunk = [&](std::int64_t index) {
        return later(reader, [&chunks, &buffers, index] {
            chunks.read(index, buffers[static_cast<std::size_t>(index % 2)]);
        });
    };
    std::future<void> ahead;
    if (count > 0) ahead = readChunk(0);
    for (std::int64_t index = 0; index < count; ++index) {
        if (stop.stop_requested()) throw CancellationError();
        ahead.get();
        if (index + 1 < count) ahead = readChunk(index + 1);
        Bytes& buffer = buffers[static_cast<std::size_t>(index % 2)];
        ClipHTTPBody body = ClipHTTPBody::data(std::move(buffer));
        const std::span<const std::uint8_t> bytes(body.bytes());
        std::future<void> running;
        std::future<Bytes> digest;
        // Waits for both digests however the send ends, before the bytes may go.
        const FinishBoth finish{running, digest};
        running =
            later(runningDigest, [&whole, bytes] { whole.update(bytes.data(), bytes.size()); });
        digest = later(chunkDigest, [bytes] { return crypto::sha256(bytes.data(), bytes.size()); });
        static_cast<void>(sender_.send(requests.streamChunk(index, uploadToken), body, {},
                                       ClipRetryingSender::ServerErrors::retried, check, stop));
        running.get();
        digests.push_back(digest.get());
        sent += static_cast<std::int64_t>(bytes.size());
        buffer = std::move(body).takeBytes();
        if (onSent) onSent(sent);
    }
    // The file may have changed while it was read, even at the same length.
    if (hexLower(whole.finish()) != sha256Hex) {
        throw ClipShareError(ClipShareError::Code::exportMismatch);
    }
    return digests;
}

}  // namespace varn
