// One input = the body of a clip worker's reply, read by every reader of worker replies: the
// stream session of an init reply, the public link of a finalize or upload reply, the error
// text of a refusal, the connection probe's answer and the "Retry-After" header, none of which
// fails; and the conflict answer to a finalize request, which names the chunks to send again
// (a worker in this process answers every finalize with 409 and the input), where only a
// ClipShareError may come out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/platform/Crypto.h"
#include "varn/sharing/ClipFileChunks.h"
#include "varn/sharing/ClipRetryingSender.h"
#include "varn/sharing/ClipShareStatus.h"
#include "varn/sharing/ClipStreamProtocol.h"
#include "varn/sharing/ClipUploader.h"
#include "varn/sharing/ClipWorkerRequests.h"

namespace {

constexpr std::string_view kHost = "clips.example.org";
constexpr std::string_view kBase = "https://clips.example.org";
constexpr std::string_view kRemoteID = "Ab3_x-9";
constexpr int kBadRequest = 400;
constexpr int kConflict = 409;
constexpr int kOK = 200;
// Four chunks of one byte: chunk indices in the reply fall inside and outside the upload.
constexpr std::string_view kExport = "abcd";
constexpr std::int64_t kChunkBytes = 1;

class ConflictingWorker final : public varn::ClipHTTPTransport {
public:
    std::string body;

    Reply send(const varn::ClipHTTPRequest& request, const varn::ClipHTTPBody&,
               std::stop_token) override {
        if (request.url.ends_with("/finalize")) return Reply{.status = kConflict, .body = body};
        return Reply{.status = kOK};
    }
};

void finalizeAgainst(std::string_view body) {
    using namespace varn;
    static const auto worker = std::make_shared<ConflictingWorker>();
    static const auto config = *ClipWorkerConfig::make(kBase, "token");
    // One attempt and no back-off: a send never pauses.
    static const ClipRetryingSender sender(worker, ClipStreamTuning(kChunkBytes, 1, 0));
    static const ClipWorkerRequests requests = *ClipWorkerRequests::make(
        *ClipSharePolicy(MeetingPrivacyProfile::privat).uploadPermit(kBase), config,
        std::string(kRemoteID));
    static const auto file = fuzzing::ScratchFolder::write("share.mp4", kExport);
    static const std::vector<Bytes> digests = [] {
        ClipFileChunks chunks(file, static_cast<std::int64_t>(kExport.size()), kChunkBytes);
        std::vector<Bytes> made;
        for (std::int64_t n = 0; n < chunks.count(); ++n) {
            const Bytes bytes = chunks.read(n);
            made.push_back(crypto::sha256(bytes.data(), bytes.size()));
        }
        return made;
    }();

    worker->body = std::string(body);
    ClipFileChunks chunks(file, static_cast<std::int64_t>(kExport.size()), kChunkBytes);
    const ClipStreamProtocol::Session session{
        .id = std::string(kRemoteID), .uploadToken = "sitzung", .limits = {}};
    try {
        (void)ClipStreamProtocol::finalize(sender, requests, session, chunks, digests,
                                           R"({"chunks":4})", {}, {});
    } catch (const ClipShareError&) {
        // Every conflict ends as a refusal; what matters is how the reply was read.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace varn;
    const auto body = fuzzing::text(data, size);
    (void)ClipStreamProtocol::session(body);
    (void)ClipShareStatus::replyURL(body, kHost);
    (void)ClipShareStatus::ofReply(kBadRequest, body);
    (void)ClipUploader::probeStatus(kBadRequest, body, std::string(kHost));
    (void)ClipRetryingSender::retryAfterSeconds(body);
    finalizeAgainst(body);
    return 0;
}
