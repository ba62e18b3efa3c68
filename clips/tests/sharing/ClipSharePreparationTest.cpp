/*
 * Puts the whole-file and the streamed upload through the same cases and expects the same outcome
 * from both. A refused export must give the exact error, with no request sent and no link stored.
 * A second test hooks into the point between the checks and the first request to prove their
 * order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ClipUploadFixture.h"

namespace varn {
namespace {

// Both uploads run the same checks before any request: the export must be a share file of the
// package, still the file its digest was taken of, and not empty; the worker must be set up.
class ClipSharePreparationTest : public testing::ClipUploadTestBase {
protected:
    using Upload = std::function<ClipShareLink(const ClipUploader&, const ClipShareExport&)>;

    // The lambdas capture this and read package and store only when called, so the table does not
    // need them to be ready while the fixture is being constructed.
    const struct {
        std::string name;
        Upload upload;
    } uploads[2] = {
        {"whole file",
         [this](const ClipUploader& uploader, const ClipShareExport& exported) {
             return uploader.upload(*package, exported, *store, {});
         }},
        {"streamed",
         [this](const ClipUploader& uploader, const ClipShareExport& exported) {
             return uploader.uploadStreamed(*package, exported, *store, {}, {});
         }},
    };
};

TEST_F(ClipSharePreparationTest, ExportAndSetUpChecksSendNothing) {
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.name);
        // The exports are made anew for each upload kind, since a refused upload deletes the
        // export file it finds in the package.
        auto withoutDigest = shareExport(100);
        withoutDigest.sha256.reset();
        auto changed = shareExport(100);
        testing::writeFile(changed.url, "andere Bytes");
        const auto outside = exportOf([&] {
            const auto url = root() / ("share-" + uuid::v4() + ".mp4");
            testing::writeFile(url, "bytes");
            return url;
        }());
        const auto empty = exportOf([&] {
            const auto url = package->url / ("share-" + uuid::v4() + ".mp4");
            testing::writeFile(url, "");
            return url;
        }());
        // kept tells whether the file survives the refusal. The outside file has a matching name
        // but lies beside the package, so it must not be deleted. The empty file is in the right
        // place and is reported as missing, by its file name. Holding the exports by reference
        // works because they outlive the table.
        const struct {
            const ClipShareExport& exported;
            ClipShareError error;
            bool kept;
        } cases[] = {
            {withoutDigest, ClipShareError(ClipShareError::Code::exportMismatch), false},
            {changed, ClipShareError(ClipShareError::Code::exportMismatch), false},
            {outside, ClipShareError(ClipShareError::Code::exportMismatch), true},
            {empty, ClipShareError::missingFile(empty.url.filename().string()), false},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.exported.url.string());
            EXPECT_EQ(testing::failureOf<ClipShareError>(
                          [&] { static_cast<void>(upload.upload(uploader(), c.exported)); }),
                      c.error);
            EXPECT_EQ(std::filesystem::exists(c.exported.url), c.kept);
        }
        // This export is in order and only the worker configuration is absent. The upload still
        // fails, and the export file is removed here too.
        const auto exported = shareExport(100);
        EXPECT_EQ(testing::failureOf<ClipShareError>([&] {
                      static_cast<void>(
                          upload.upload(uploader(ClipStreamTuning::standard(), false), exported));
                  }),
                  ClipShareError(ClipShareError::Code::notConfigured));
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
    EXPECT_TRUE(worker.requests().empty());
    EXPECT_EQ(store->readLink(*package), std::nullopt);
}

TEST_F(ClipSharePreparationTest, SeamRunsAfterTheChecksBeforeAnyRequestOrLink) {
    // A worker with streams: a session for init, 200 for everything else.
    worker.setDefault([](const Request& request) {
        if (request.path.ends_with("/init"))
            return Reply::with(200, R"({"ok":true,"id":"Strm_abc1","uploadToken":"t0k-1"})");
        return Reply::with(200, "{}");
    });
    for (const auto& upload : uploads) {
        SCOPED_TRACE(upload.name);
        // The link stored by the previous round would otherwise still be there and fail the seam's
        // check for no link.
        static_cast<void>(store->removeLink(*package));
        const auto before = worker.requests().size();
        std::vector<std::size_t> requestsSeen;
        const ClipUploader seamed(
            worker.config(), std::make_shared<URLSessionClipTransport>(worker.transport()), "de",
            {.tuning = ClipStreamTuning::standard(),
             .afterPolicyCheck =
                 [&] {
                     requestsSeen.push_back(worker.requests().size() - before);
                     EXPECT_EQ(store->readLink(*package), std::nullopt);
                 }},
            env);
        const auto link = upload.upload(seamed, shareExport(100));
        // A single 0 proves two things: the seam ran exactly once, and no request had gone out by
        // then. A seam that was never called would leave the list empty, a late one would record 1
        // or more.
        EXPECT_EQ(requestsSeen, std::vector<std::size_t>{0});
        EXPECT_EQ(store->readLink(*package), link);
    }
}

}  // namespace
}  // namespace varn
