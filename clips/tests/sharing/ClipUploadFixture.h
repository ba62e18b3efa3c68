// A shareable clip for the upload tests: a finished package of a cloud-capable profile in the
// test's own clip library, a share export inside it with its digest, the fake worker and an
// uploader on it whose back-off pauses are recorded by its environment instead of slept.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeClipWorker.h"
#include "PauseRecordingEnv.h"
#include "clips/ClipStoreFixture.h"
#include "varn/clips/ClipShareExport.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Uuid.h"
#include "varn/sharing/ClipUploader.h"
#include "varn/testing/FailureOf.h"

namespace varn::testing {

class ClipUploadTestBase : public ClipStoreTestBase {
protected:
    using Reply = FakeClipWorker::Reply;
    using Request = FakeClipWorker::Request;

    static constexpr double kRetryBase = 0.02;

    void SetUp() override {
        ClipStoreTestBase::SetUp();
        package = std::make_unique<ClipPackage>(finished(kID, MeetingPrivacyProfile::privat));
    }

    // `size` bytes of a repeating pattern written as a share file of the package.
    ClipShareExport shareExport(std::size_t size) const {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 251) % 256);
        const auto url = package->url / ("share-" + uuid::v4() + ".mp4");
        writeFile(url, content);
        return exportOf(url);
    }
    static ClipShareExport exportOf(const std::filesystem::path& url) {
        return {.url = url, .sha256 = crypto::sha256Hex(url)};
    }

    ClipUploader uploader(ClipStreamTuning tuning = ClipStreamTuning(2'097'152, 4, kRetryBase),
                          bool configured = true) {
        return ClipUploader(configured ? std::optional(worker.config()) : std::nullopt,
                            std::make_shared<URLSessionClipTransport>(worker.transport()), "de",
                            tuning, env);
    }

    std::string authority() const { return worker.config().authority(); }
    ClipShareLink storedLink(std::string remoteID, std::string host,
                             ClipShareLink::State state = ClipShareLink::State::live) const {
        return ClipShareLink(std::move(remoteID), "https://alt.example/c/1", std::move(host),
                             1'741'000'000, state, std::nullopt);
    }

    std::vector<std::string> targets() const {
        std::vector<std::string> sent;
        for (const auto& request : worker.requests())
            sent.push_back(request.method + " " + request.target);
        return sent;
    }
    std::vector<double> recordedPauses() const { return env.pauses(); }

    PauseRecordingEnv env;
    FakeClipWorker worker;
    std::unique_ptr<ClipPackage> package;
};

}  // namespace varn::testing
