/*
 * Checks the HTTP requests that upload and revoke a shared clip. A request builder comes from a
 * permit, a config and a remote ID, and exists only if the permit covers the config's host and the
 * ID is valid. Some tests look at the built values alone. The last one sends the requests through
 * the real transport to a local HTTPS server and compares what arrived, including the order of the
 * headers.
 */
#include "varn/sharing/ClipWorkerRequests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "FakeClipWorker.h"
#include "varn/clips/ClipSharePolicy.h"
#include "varn/platform/Files.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::FakeClipWorker;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr Timestamp kRecorded = 1741079700;  // 2025-03-04T09:15:00Z

// The extra 0.75 seconds let the upload test show that the recorded time is sent in whole seconds.
// The privat profile differs from the one that test uses for its permit, which reveals where the
// privacy header comes from.
ClipManifest titledManifest(std::optional<std::string> title) {
    ClipManifest::Fields fields = testing::clipFields(
        "6f9619ff-8b86-4d01-b42d-00c04fc964ff", MeetingPrivacyProfile::privat, kRecorded + 0.75);
    fields.duration = 12.5;
    fields.source = ClipSource::CameraOnly{};
    fields.audio = {};
    fields.title = std::move(title);
    return ClipManifest(std::move(fields));
}

// Takes the permit for the config's own address, so the hosts match. Both results are dereferenced
// unchecked, so the profile must allow the upload and the remote ID must be valid.
ClipWorkerRequests requests(const ClipWorkerConfig& config, std::string remoteID = "abc123",
                            MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat) {
    const auto permit = ClipSharePolicy(profile).uploadPermit(config.baseURL());
    return *ClipWorkerRequests::make(*permit, config, std::move(remoteID));
}

// The headers the request builder chose, as they arrived, without those the client adds.
Headers chosenHeaders(const FakeClipWorker::Request& request) {
    Headers chosen;
    // Order and repeats are kept, so comparing the result also catches a reordered, doubled or
    // unexpected header.
    for (const auto& [name, value] : request.headers) {
        if (name == "Host" || name == "Content-Length") continue;
        chosen.emplace_back(name, value);
    }
    return chosen;
}

class ClipWorkerRequestsTest : public testing::SandboxTest {};

TEST_F(ClipWorkerRequestsTest, MadeOnlyForThePermittedHostAndAValidRemoteID) {
    const auto config = *ClipWorkerConfig::make("clips.example.org", "t");
    // The permit comes from an address with capitals and a path, yet it matches the config because
    // only the normalised host counts.
    const auto permit = *ClipSharePolicy(MeetingPrivacyProfile::mireth)
                             .uploadPermit("https://CLIPS.example.org/anything");
    const auto other =
        *ClipSharePolicy(MeetingPrivacyProfile::mireth).uploadPermit("https://other.example.org");
    EXPECT_TRUE(ClipWorkerRequests::make(permit, config, "abc123"));
    EXPECT_FALSE(ClipWorkerRequests::make(other, config, "abc123"));
    EXPECT_FALSE(ClipWorkerRequests::make(permit, config, "abc"));      // too short
    EXPECT_FALSE(ClipWorkerRequests::make(permit, config, "abc/123"));  // not allowed
    EXPECT_FALSE(ClipWorkerRequests::make(permit, config, std::string(65, 'a')));
    // The port plays no part in the host comparison.
    EXPECT_TRUE(ClipWorkerRequests::make(
        permit, *ClipWorkerConfig::make("clips.example.org:8443", "t"), "abc123"));
}

TEST_F(ClipWorkerRequestsTest, RequestValues) {
    const auto config = *ClipWorkerConfig::make("clips.example.org:8443", "geheim");
    const auto built = requests(config);
    const auto video = built.video(titledManifest("T"), 1, 2, 3, "de");
    EXPECT_EQ(video.method, "PUT");
    EXPECT_EQ(video.url, "https://clips.example.org:8443/upload/abc123");
    EXPECT_EQ(video.timeout, 60);
    EXPECT_EQ(built.poster().url, "https://clips.example.org:8443/upload/abc123?teil=poster");
    EXPECT_EQ(built.meta().url, "https://clips.example.org:8443/upload/abc123?teil=meta");
    const auto revoke = built.revoke();
    // The static form needs neither permit nor profile, so a clip can be revoked with just the
    // config and the remote ID.
    EXPECT_EQ(revoke, ClipWorkerRequests::revoke(config, "abc123"));
    EXPECT_EQ(revoke.method, "DELETE");
    EXPECT_EQ(revoke.url, "https://clips.example.org:8443/upload/abc123");
    EXPECT_EQ(revoke.timeout, 30);
    EXPECT_EQ(revoke.headers, (Headers{{"Authorization", "Bearer geheim"}}));
}

TEST_F(ClipWorkerRequestsTest, WholeSeconds) {
    // Halves round up, so 12.5 gives 13, and negative results are raised to 0. NaN and both
    // infinities give 0, but finite values too large for the type give its maximum. The last two
    // rows sit at that edge: 2^63 is one more than the maximum and is capped, while 2^63 - 1024,
    // the largest double below it, passes exactly.
    const std::pair<double, std::int64_t> cases[] = {
        {12.5, 13},
        {12.4, 12},
        {-0.4, 0},
        {-0.5, 0},
        {-7, 0},
        {0.5, 1},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {9223372036854775808.0, std::numeric_limits<std::int64_t>::max()},
        {9223372036854774784.0, 9223372036854774784},
    };
    for (const auto& [seconds, whole] : cases) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(ClipWorkerRequests::wholeSeconds(seconds), whole);
    }
}

TEST_F(ClipWorkerRequestsTest, PercentEncodeKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(ClipWorkerRequests::percentEncode("Az09-._~"), "Az09-._~");
    // Encoding works on UTF-8 bytes, so "ü" becomes the two groups %C3%BC. A space becomes %20,
    // not a plus sign, and the plus sign itself is encoded.
    EXPECT_EQ(ClipWorkerRequests::percentEncode(" #/ü%+?&=\n"),
              "%20%23%2F%C3%BC%25%2B%3F%26%3D%0A");
    EXPECT_EQ(ClipWorkerRequests::percentEncode(""), "");
}

TEST_F(ClipWorkerRequestsTest, WorkerRecordsTheWholeFileRequestsAsBuilt) {
    FakeClipWorker worker;
    const auto config = worker.config();
    // The permit is for mireth although the manifests sent below are privat.
    const auto built = requests(config, "abc123", MeetingPrivacyProfile::mireth);
    auto transport = worker.transport();

    // 300 characters that keep, then ten that are cut ("ü" written decomposed is one character).
    const std::string kept = "Plan #1/ü~-._" + std::string(287, 'z');
    // The kept part is 13 + 287 = 300 characters, so the cut must fall exactly before the
    // decomposed letter.
    const std::string title = kept + "u\u0308" + std::string(9, 'Q');
    const auto video = root() / "share.mp4";
    files::writeAtomically(video, std::string(3000, 'v'));

    const struct {
        double seconds;
        std::string expected;
    } seconds[] = {{12.5, "13"}, {12.4, "12"}, {-0.4, "0"}};
    for (const auto& [value, expected] : seconds) {
        const auto reply =
            transport.send(built.video(titledManifest(title), value, 1280, 720, "de-DE"),
                           ClipHTTPBody::file(video));
        EXPECT_EQ(reply.status, 200);
        // requests() returns its vector by value, so the entry is copied; a reference from back()
        // would dangle.
        const auto recorded = worker.requests().back();
        EXPECT_EQ(recorded.method, "PUT");
        EXPECT_EQ(recorded.path, "/upload/abc123");
        EXPECT_EQ(recorded.query, std::nullopt);
        EXPECT_EQ(recorded.bodyLength, 3000U);
        // The title is cut to 300 characters and percent-encoded, and the recorded time has lost
        // its 0.75 seconds. The privacy header says mireth, so it follows the permit and not the
        // manifest.
        EXPECT_EQ(chosenHeaders(recorded),
                  (Headers{{"Authorization", "Bearer " + std::string(FakeClipWorker::kToken)},
                           {"Content-Type", "video/mp4"},
                           {"X-Varn-Title", "Plan%20%231%2F%C3%BC~-._" + std::string(287, 'z')},
                           {"X-Varn-Lang", "de-DE"},
                           {"X-Varn-Seconds", expected},
                           {"X-Varn-Recorded", "2025-03-04T09:15:00Z"},
                           {"X-Varn-Width", "1280"},
                           {"X-Varn-Height", "720"},
                           {"X-Varn-Privacy", "mireth"}}));
    }

    // Without a title the display title is sent.
    static_cast<void>(transport.send(built.video(titledManifest(std::nullopt), 1, 2, 3, "de"),
                                     ClipHTTPBody::data({1})));
    // The encoding leaves this title unchanged, since it has only letters and a hyphen.
    EXPECT_EQ(worker.requests().back().header("X-Varn-Title"), "Kamera-Clip");

    // The bytes need not form a real image, as only their number and the headers are checked.
    static_cast<void>(transport.send(built.poster(), ClipHTTPBody::data(Bytes(500, 0xFF))));
    auto recorded = worker.requests().back();
    EXPECT_EQ(recorded.target, "/upload/abc123?teil=poster");
    EXPECT_EQ(recorded.bodyLength, 500U);
    // Title, language, duration, time and size go with the video only; the poster and metadata
    // requests carry just token, content type and privacy.
    EXPECT_EQ(chosenHeaders(recorded),
              (Headers{{"Authorization", "Bearer " + std::string(FakeClipWorker::kToken)},
                       {"Content-Type", "image/jpeg"},
                       {"X-Varn-Privacy", "mireth"}}));

    static_cast<void>(transport.send(built.meta(), ClipHTTPBody::data(Bytes{'{', '}'})));
    recorded = worker.requests().back();
    EXPECT_EQ(recorded.target, "/upload/abc123?teil=meta");
    EXPECT_EQ(recorded.body, "{}");
    EXPECT_EQ(chosenHeaders(recorded),
              (Headers{{"Authorization", "Bearer " + std::string(FakeClipWorker::kToken)},
                       {"Content-Type", "application/json"},
                       {"X-Varn-Privacy", "mireth"}}));

    // none() means no body at all, which differs from a body of length zero: no length or transfer
    // header may be sent.
    static_cast<void>(transport.send(built.revoke(), ClipHTTPBody::none()));
    recorded = worker.requests().back();
    EXPECT_EQ(recorded.method, "DELETE");
    EXPECT_EQ(recorded.target, "/upload/abc123");
    EXPECT_EQ(recorded.bodyLength, 0U);
    // Needs its own check because chosenHeaders() filters Content-Length out.
    EXPECT_EQ(recorded.headerCount("Content-Length"), 0U);
    EXPECT_EQ(recorded.headerCount("Transfer-Encoding"), 0U);
    EXPECT_EQ(chosenHeaders(recorded),
              (Headers{{"Authorization", "Bearer " + std::string(FakeClipWorker::kToken)}}));
}

}  // namespace
}  // namespace varn
