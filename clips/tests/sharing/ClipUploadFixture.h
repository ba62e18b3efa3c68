// A shareable clip for the upload tests: a finished package of a cloud-capable profile in the
// test's own clip library, a share export inside it with its digest, the fake worker and an
// uploader on it whose back-off pauses are recorded instead of slept.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeClipWorker.h"
#include "clips/ClipStoreFixture.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Uuid.h"
#include "varn/sharing/ClipUploader.h"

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
    ClipExporter::Result shareExport(std::size_t size) const {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 251) % 256);
        const auto url = package->url / ("share-" + uuid::v4() + ".mp4");
        writeFile(url, content);
        return exportOf(url);
    }
    static ClipExporter::Result exportOf(const std::filesystem::path& url) {
        ClipExporter::Result result;
        result.url = url;
        result.duration = 10;
        result.sha256 = crypto::sha256Hex(url);
        return result;
    }

    ClipUploader uploader(ClipStreamTuning tuning = ClipStreamTuning(2'097'152, 4, kRetryBase),
                          bool configured = true) {
        ClipUploader made(configured ? std::optional(worker.config()) : std::nullopt,
                          std::make_shared<URLSessionClipTransport>(worker.transport()), "de",
                          tuning);
        made.sleeper = [this](double seconds, std::stop_token) {
            const std::lock_guard guard(mutex);
            pauses.push_back(seconds);
        };
        return made;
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
    std::vector<double> recordedPauses() {
        const std::lock_guard guard(mutex);
        return pauses;
    }

    FakeClipWorker worker;
    std::unique_ptr<ClipPackage> package;
    std::mutex mutex;
    std::vector<double> pauses;
};

// Runs `operation` and returns the ClipShareError it throws; a test failure when it throws none.
template <class Operation>
std::optional<ClipShareError> shareFailure(Operation&& operation) {
    try {
        operation();
    } catch (const ClipShareError& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace varn::testing
