/*
 * Drives the whole-file share upload against the fake worker: video, then a poster if a frame can
 * be taken, then metadata, with the link pending until the last step has succeeded. A failed step
 * is rolled back with a DELETE, and the reply to that decides whether the pending link stays. The
 * tests check requests, stored link and the removal of the export file. The last two look at the
 * poster by itself, its size and the moment its frame is taken from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ClipUploadFixture.h"
#include "varn/clips/ClipRemoteID.h"
#include "varn/clips/ClipThumbnail.h"
#include "varn/platform/Json.h"
#include "varn/recorder/ClipExporter.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

using Step = ClipUploader::Step;

class ClipWholeFileUploadTest : public testing::ClipUploadTestBase {
protected:
    ClipShareLink upload(const ClipShareExport& exported) {
        return uploader().upload(*package, exported, *store,
                                 [this](Step step) { steps.push_back(step); });
    }
    std::optional<ClipShareError> uploadFailure(const ClipShareExport& exported) {
        return testing::failureOf<ClipShareError>([&] { static_cast<void>(upload(exported)); });
    }
    // A real video as the share export, so a poster frame can be taken of it.
    ClipShareExport videoExport(int width = 64, int height = 48) const {
        const auto url = package->url / ("share-" + uuid::v4() + ".mp4");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(testing::writeTestClip(
            url, {.width = width, .height = height, .frames = 9, .gop = 9, .bFrames = 0}));
        return exportOf(url);
    }

    std::vector<Step> steps;
};

TEST_F(ClipWholeFileUploadTest, VideoPosterAndMetadataThenTheLinkTurnsLive) {
    const std::string shareURL = "https://127.0.0.1:1/s/neu";
    std::vector<std::optional<ClipShareLink>> linkWhileSent;
    worker.setDefault([&](const Request& request) {
        // Reads the link while the request is unanswered, which gives one snapshot per step.
        linkWhileSent.push_back(store->readLink(*package));
        // The request without a query carries the video, and its reply is the one that supplies
        // the share address.
        if (!request.query) return Reply::with(200, R"({"url":")" + shareURL + "\"}");
        return Reply::with(200, "{}");
    });
    const auto exported = videoExport();
    const auto link = upload(exported);

    const auto sent = worker.requests();
    ASSERT_EQ(sent.size(), 3U);
    const std::string path = "/upload/" + link.remoteID;
    EXPECT_TRUE(ClipRemoteID::isValid(link.remoteID));
    EXPECT_EQ(sent[0].target, path);
    EXPECT_EQ(sent[0].bodySha256, *exported.sha256);
    EXPECT_EQ(sent[0].header("Content-Type"), "video/mp4");
    EXPECT_EQ(sent[1].target, path + "?teil=poster");
    // The two bytes that open a JPEG file.
    EXPECT_EQ(sent[1].body.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(sent[2].target, path + "?teil=meta");
    const auto meta = json::parse(sent[2].body);
    ASSERT_TRUE(meta.has_value());
    EXPECT_EQ((*meta)["lang"], "de");
    EXPECT_EQ(steps, (std::vector{Step::video, Step::poster, Step::meta}));

    for (const auto& during : linkWhileSent) {
        // The link must be stored as pending before the first byte goes out and stay so through
        // the metadata, so an interrupted upload still leaves the id behind.
        ASSERT_TRUE(during.has_value());
        EXPECT_EQ(during->state, ClipShareLink::State::pending);
        EXPECT_EQ(during->remoteID, link.remoteID);
    }
    EXPECT_EQ(link.state, ClipShareLink::State::live);
    EXPECT_EQ(link.url, shareURL);
    EXPECT_EQ(link.workerHost, authority());
    EXPECT_EQ(link.sharedTrimStart, 0.0);
    EXPECT_EQ(link.sharedTrimEnd, 10.0);
    EXPECT_EQ(store->readLink(*package), link);
    EXPECT_FALSE(std::filesystem::exists(exported.url));

    // Shared again: same id and creation time; a reply without a usable URL gives "/c/<id>".
    worker.setDefault({});
    const auto again = upload(shareExport(500));
    // Unlike a streamed upload, which takes the new session's id, this way keeps the stored id, so
    // an address already handed out remains the same.
    EXPECT_EQ(again.remoteID, link.remoteID);
    EXPECT_EQ(again.createdAt, link.createdAt);
    EXPECT_EQ(again.url, worker.base() + "/c/" + link.remoteID);
    EXPECT_EQ(worker.requests().size(), 5U);  // no poster of bytes that are no video
}

TEST_F(ClipWholeFileUploadTest, StoredLinksOfOtherWorkers) {
    store->saveLink(storedLink("Fremd_1", "other.example:8443"), *package);
    const auto exported = shareExport(100);
    // Refused before any request, and the foreign link stays as it was. The export is removed all
    // the same.
    EXPECT_EQ(uploadFailure(exported), ClipShareError::otherWorker("other.example:8443"));
    EXPECT_TRUE(worker.requests().empty());
    EXPECT_EQ(store->readLink(*package), storedLink("Fremd_1", "other.example:8443"));
    EXPECT_FALSE(std::filesystem::exists(exported.url));

    // An invalid id, or no host at all, does not bind the package: a new id on this worker.
    for (const auto& stored : {storedLink("x", "other.example:8443"), storedLink("Ohne_h1", "")}) {
        SCOPED_TRACE(stored.remoteID);
        store->saveLink(stored, *package);
        const auto link = upload(shareExport(100));
        EXPECT_NE(link.remoteID, stored.remoteID);
        EXPECT_EQ(link.workerHost, authority());
        EXPECT_EQ(store->readLink(*package), link);
    }
}

TEST_F(ClipWholeFileUploadTest, FailedStepIsRolledBack) {
    // Each case needs the DELETE's outcome as well. After a 200 the link is removed. After a 404
    // or a dropped connection the share is not confirmed as deleted, so the link stays pending.
    // The error reported is that of the failed step, not that of the roll-back.
    const struct {
        std::string name;
        std::vector<Reply> replies;  // video, poster, meta, then the roll-back's DELETE
        ClipShareError error;
        bool linkKept;
    } cases[] = {
        {"poster too large",
         {Reply::with(200), Reply::with(413), Reply::with(200)},
         ClipShareError(ClipShareError::Code::tooLarge),
         false},
        {"roll-back finds no share",
         {Reply::with(200), Reply::with(200), Reply::with(401), Reply::with(404)},
         ClipShareError(ClipShareError::Code::unauthorized),
         true},
        {"video refused, worker offline for the roll-back",
         {Reply::with(403), Reply::closing()},
         ClipShareError(ClipShareError::Code::rejectedByWorker),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A link kept by the case before would lend its id to this upload, so each case starts
        // without one.
        static_cast<void>(store->removeLink(*package));
        // Replies are given in order of arrival, whatever the request. The export has to be a real
        // video, or the missing poster would shift them by one.
        worker.script(c.replies);
        const auto before = worker.requests().size();
        const auto exported = videoExport();
        EXPECT_EQ(uploadFailure(exported), c.error);
        const auto sent = worker.requests();
        EXPECT_EQ(sent.back().method, "DELETE");
        // As many requests as replies: no step was tried a second time.
        EXPECT_EQ(sent.size(), before + c.replies.size());
        const auto link = store->readLink(*package);
        EXPECT_EQ(link.has_value(), c.linkKept);
        if (link) {
            EXPECT_EQ(link->state, ClipShareLink::State::pending);
            EXPECT_EQ(sent.back().target, "/upload/" + link->remoteID);
            // The video was accepted before the failure: its share address stays with the link.
            if (c.replies[0].status == 200) {
                // The scripted 200 names no URL, so the address is built from the base address and
                // the id.
                EXPECT_EQ(link->url, worker.base() + "/c/" + link->remoteID);
            }
        }
        EXPECT_FALSE(std::filesystem::exists(exported.url));
    }
}

TEST_F(ClipWholeFileUploadTest, LiveLinkThatCannotBeWrittenIsRolledBack) {
    worker.setDefault([&](const Request& request) {
        // The video request has no query, and an empty optional does not equal the string, so the
        // swap waits for the metadata. By then the pending link exists as a file and can be
        // removed.
        if (request.query == "teil=meta") {
            // A folder in the link file's place: the live link cannot be written.
            std::filesystem::remove(package->linkURL());
            testing::writeFile(package->linkURL() / "im-weg", "x");
        }
        return Reply::with(200, "{}");
    });
    const auto failure = uploadFailure(shareExport(100));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code(), ClipShareError::Code::linkNotSaved);
    const auto sent = worker.requests();
    // Video, metadata and DELETE; these bytes give no poster. The worker accepted everything, so
    // the failure is purely local, yet the share is still taken back.
    ASSERT_EQ(sent.size(), 3U);
    EXPECT_EQ(sent[2].method, "DELETE");
}

TEST_F(ClipWholeFileUploadTest, PosterFitsTheBoxOrIsAbsent) {
    // 1280 × 720 is halved to 640 × 360 with its proportions kept. 48 × 64 already fits and is not
    // enlarged.
    const struct {
        int width, height, posterWidth, posterHeight;
    } cases[] = {{1280, 720, 640, 360}, {48, 64, 48, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const auto jpeg = ClipUploader::posterJPEG(videoExport(c.width, c.height).url);
        ASSERT_TRUE(jpeg.has_value());
        const auto file = root() / "poster.jpg";
        testing::writeFile(file, std::string(jpeg->begin(), jpeg->end()));
        // Decodes the poster from a file again, so the size checked is that of the JPEG itself.
        const auto image = ClipThumbnail::load(file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width(), c.posterWidth);
        EXPECT_EQ(image->height(), c.posterHeight);
    }
    // Bytes that are no video and a file that does not exist both give no value instead of an
    // exception, so an upload can go on without a poster.
    EXPECT_EQ(ClipUploader::posterJPEG(shareExport(100).url), std::nullopt);
    EXPECT_EQ(ClipUploader::posterJPEG(root() / "fehlt.mp4"), std::nullopt);
}

TEST_F(ClipWholeFileUploadTest, PosterIsTheExportsStillFrameAtTwoTenthsElseAtTheStart) {
    // Nine frames at 30 fps reach past 0.2 s; three end at 0.067 s, so only 0 s has a frame.
    const struct {
        int frames;
        double stillAt;
    } cases[] = {{9, 0.2}, {3, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        const auto url = package->url / ("share-" + uuid::v4() + ".mp4");
        ASSERT_TRUE(testing::writeTestClip(
            url, {.width = 1280, .height = 720, .frames = c.frames, .gop = 9, .bFrames = 0}));
        const auto still = ClipExporter::thumbnail(url, c.stillAt, ClipUploader::kPosterBox);
        ASSERT_TRUE(still.has_value());
        // Compares the encoded bytes, so the moment, the box and the JPEG quality all have to
        // match, not just the size.
        EXPECT_EQ(ClipUploader::posterJPEG(url),
                  ClipThumbnail::jpegData(*still, ClipUploader::kPosterQuality));
    }
}

}  // namespace
}  // namespace varn
