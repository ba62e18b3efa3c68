/*
 * Ends shares in two ways against a fake worker and a clip store on disk: revoking gives up the
 * remote copy and the stored link, deleting removes the package as well. The link stored with the
 * package decides the path: without one nothing is sent, and one that names another worker is
 * refused before any request. The two differ in strictness: revoking reports 404 and 410 as errors
 * and keeps the link, while deleting takes them as already revoked.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>

#include "FakeClipWorker.h"
#include "clips/ClipStoreFixture.h"
#include "sharing/ClipOperationLane.h"
#include "varn/sharing/ClipUploader.h"
#include "varn/testing/FailureOf.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using Reply = FakeClipWorker::Reply;

class ClipRevokeTest : public testing::ClipStoreTestBase {
protected:
    void SetUp() override {
        // GoogleTest calls only the overriding SetUp, so the base set-up has to be called here,
        // before the package is made.
        ClipStoreTestBase::SetUp();
        package = std::make_unique<ClipPackage>(finished(kID, MeetingPrivacyProfile::privat));
    }
    ClipUploader uploader(bool configured = true) {
        return ClipUploader(configured ? std::optional(worker.config()) : std::nullopt,
                            std::make_shared<URLSessionClipTransport>(worker.transport()), "de");
    }
    // Only the id and the host vary. The fixed URL, time and state let a link read back from the
    // store be compared with the one saved.
    ClipShareLink link(std::string remoteID, std::string host) {
        return ClipShareLink(std::move(remoteID), "https://x.example/c/1", std::move(host),
                             1'741'000'000, ClipShareLink::State::live, std::nullopt);
    }
    std::string authority() const { return worker.config().authority(); }
    std::optional<ClipShareError> revokeFailure() {
        return testing::failureOf<ClipShareError>([this] { uploader().revoke(*package, *store); });
    }

    FakeClipWorker worker;
    std::unique_ptr<ClipPackage> package;
};

TEST_F(ClipRevokeTest, RevokeDeletesTheShareThenTheLink) {
    uploader().revoke(*package, *store);  // no link: nothing sent
    EXPECT_TRUE(worker.requests().empty());

    store->saveLink(link("abc123", authority()), *package);
    uploader().revoke(*package, *store);
    EXPECT_EQ(store->readLink(*package), std::nullopt);
    const auto sent = worker.requests();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(sent[0].target, "/upload/abc123");

    store->saveLink(link("bad", authority()), *package);  // invalid id: removed, nothing sent
    uploader().revoke(*package, *store);
    EXPECT_EQ(store->readLink(*package), std::nullopt);
    EXPECT_EQ(worker.requests().size(), 1U);
}

TEST_F(ClipRevokeTest, FailedRevokeKeepsTheLink) {
    const auto stored = link("abc123", authority());
    const struct {
        Reply reply;
        ClipShareError error;
    } cases[] = {
        {Reply::with(410), ClipShareError(ClipShareError::Code::gone)},
        {Reply::with(404), ClipShareError::badRequest("404")},
        {Reply::with(401), ClipShareError(ClipShareError::Code::unauthorized)},
        {Reply::closing(), ClipShareError(ClipShareError::Code::offline)},
    };
    // Saved once for all cases, as each failure must leave the link in place. If one case removed
    // it, the next revoke would find no link and send nothing.
    store->saveLink(stored, *package);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description());
        worker.script({c.reply});
        EXPECT_EQ(revokeFailure(), c.error);
        EXPECT_EQ(store->readLink(*package), stored);
    }

    // The link names a different host, so revoke and delete both stop before sending. Deleting the
    // package anyway would lose the id needed to end the share there.
    store->saveLink(link("abc123", "other.example:8443"), *package);
    const auto before = worker.requests().size();
    EXPECT_EQ(revokeFailure(), ClipShareError::otherWorker("other.example:8443"));
    EXPECT_THROW(uploader().delete_(*package, *store), ClipShareError);
    EXPECT_TRUE(std::filesystem::exists(package->url));
    EXPECT_EQ(worker.requests().size(), before);
}

TEST_F(ClipRevokeTest, DeleteRemovesThePackageAfterItsShare) {
    uploader().delete_(*package, *store);  // no link: no request
    EXPECT_FALSE(std::filesystem::exists(package->url));
    EXPECT_TRUE(worker.requests().empty());

    // A share the worker no longer knows counts as revoked.
    for (int status : {200, 404, 410}) {
        SCOPED_TRACE(status);
        // Made anew in each round, because delete_ removes the package from disk.
        const auto again = finished(kOtherID, MeetingPrivacyProfile::privat);
        store->saveLink(link("abc123", authority()), again);
        worker.script({Reply::with(status)});
        uploader().delete_(again, *store);
        EXPECT_FALSE(std::filesystem::exists(again.url));
    }
}

TEST_F(ClipRevokeTest, DeleteWithALinkButNoWorkerKeepsThePackage) {
    // With no worker configured the share cannot be ended remotely, so delete_ has to throw and
    // leave the link, which a later attempt needs.
    store->saveLink(link("abc123", authority()), *package);
    try {
        uploader(false).delete_(*package, *store);
        ADD_FAILURE() << "deleted";
    } catch (const ClipShareError& error) {
        EXPECT_EQ(error.code(), ClipShareError::Code::notConfigured);
    }
    EXPECT_TRUE(std::filesystem::exists(package->linkURL()));
}

TEST_F(ClipRevokeTest, DeleteCancelsARunningUploadFirst) {
    // The latch holds delete_ back until the operation runs inside the lane; otherwise delete_
    // could finish first with nothing to cancel. It is declared before the future, whose
    // destructor waits for the thread, so the thread cannot outlive it.
    std::latch started(1);
    auto upload = std::async(std::launch::async, [&] {
        return ClipOperationLane::shared().run(ClipUploader::laneKey(*package),
                                               ClipOperationLane::Cancellation::cancellable,
                                               [&](std::stop_token stop) {
                                                   started.count_down();
                                                   std::mutex mutex;
                                                   std::condition_variable_any woken;
                                                   std::unique_lock lock(mutex);
                                                   // The predicate is always false, so only a stop
                                                   // request ends this wait. If delete_ did not cancel
                                                   // the operation under the same lane key, the upload
                                                   // would wait forever and the test would hang.
                                                   woken.wait(lock, stop, [] { return false; });
                                                   // Still in the lane: the package is there until
                                                   // this upload has ended.
                                                   return std::filesystem::exists(package->url);
                                               });
    });
    started.wait();
    uploader().delete_(*package, *store);
    EXPECT_TRUE(upload.get());
    EXPECT_FALSE(std::filesystem::exists(package->url));
}

}  // namespace
}  // namespace varn
