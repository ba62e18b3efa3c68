// The video of a frame is checked against the seal through the file opened for it, and that
// open file is what is decoded: a video put in its place afterwards is never read, and a write
// into the open file itself is refused when the frame is checked again. A file changed too
// recently for its change time to tell every later write is read from a private copy.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "ClipStoreFixture.h"
#include "ClipTestSupport.h"
#include "clips/ClipFrameGrabDecode.h"
#include "varn/clips/ClipProfileSeal.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/TestClip.h"

namespace varn::testing {
namespace {

constexpr double kSettledAhead = 3600;

int centreIndex(const Image& image) {
    const auto p = image.pixel(image.width() / 2, image.height() / 2);
    return testClipIndex({p.r, p.g, p.b});
}

// Whether the change times of the files count as settled.
enum class Settled { no, yes };

class ClipBoundFileTest : public ClipStoreTestBase {
protected:
    // The store's wall clock: ahead of the machine's, every change time counts as settled.
    ManualEnv env;

    // A 64 × 48 clip of flat index colours at 30 fps, and another video of a different look.
    void make(Settled settled) {
        std::filesystem::remove_all(root() / "lib");
        env.wall().set(Clock::system().now() + (settled == Settled::yes ? kSettledAhead : 0));
        store = std::make_unique<ClipStore>(root() / "lib" / "Clips", keys,
                                            ClipStore::IdentitySource{}, env);
        const auto partial = store->makePartial(kID, MeetingPrivacyProfile::mireth);
        ASSERT_TRUE(writeTestClip(partial / "clip.mp4",
                                  {.width = 64, .height = 48, .fps = 30, .frames = 60, .gop = 30}));
        ClipManifest m = manifest(kID, MeetingPrivacyProfile::mireth);
        m.pixelWidth = 64;
        m.pixelHeight = 48;
        m.trim = ClipTrim(0, 2, 2);
        package = store->finalize(partial, m);
        ASSERT_TRUE(writeTestClip(
            other(),
            {.width = 64, .height = 48, .fps = 30, .frames = 60, .gop = 30, .paintIndex = false}));
        sealedBytes = readFile(package->videoURL());
        ASSERT_EQ(frameAt(package->videoURL()), kFrame);
        ASSERT_NE(frameAt(other()), kFrame);
    }

    Path other() const { return root() / "other.mp4"; }

    // The frame at 1 s of the video at `file`.
    int frameAt(const Path& file) const {
        return centreIndex(ClipFrameGrab::decoded(package->manifest, file, 1,
                                                  ClipStudioStyle::original, std::nullopt));
    }

    // Replaces the content of the video file without giving it another inode.
    void writeInPlace(const std::string& bytes) const {
        std::ofstream out(package->videoURL(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    Expected<ClipBoundFile, ClipFrameGrab::GrabError> checked() const {
        return ClipFrameGrab::checkRequest(*package, 1, kMCP);
    }

    static constexpr int kFrame = 30;
    std::optional<ClipPackage> package;
    std::string sealedBytes;
};

TEST_F(ClipBoundFileTest, AVideoRenamedIntoPlaceIsNeverDecoded) {
    for (const Settled settled : {Settled::no, Settled::yes}) {
        SCOPED_TRACE(settled == Settled::yes ? "settled" : "recent");
        make(settled);
        auto video = checked();
        ASSERT_TRUE(video);
        ASSERT_TRUE(*video);
        std::filesystem::copy_file(other(), root() / "swap.mp4");
        std::filesystem::rename(root() / "swap.mp4", package->videoURL());
        EXPECT_EQ(frameAt(video->reopenPath()), kFrame);
        // The folder no longer holds the sealed video.
        EXPECT_EQ(ClipFrameGrab::recheck(*package, kMCP, *video).error().code(),
                  ClipFrameGrab::GrabError::Code::localOnly);
        // Put back, the sealed video is checked and read again.
        writeFile(package->videoURL(), sealedBytes);
        video = checked();
        ASSERT_TRUE(video);
        EXPECT_EQ(frameAt(video->reopenPath()), kFrame);
        EXPECT_TRUE(ClipFrameGrab::recheck(*package, kMCP, *video));
    }
}

// Written in place and put back while the frame is made: the file as opened shows it by its
// change time; a copy was never touched.
TEST_F(ClipBoundFileTest, AVideoWrittenInPlaceIsRefusedOrReadFromACopy) {
    {
        SCOPED_TRACE("settled: the file as opened");
        make(Settled::yes);
        const std::string unsealed = readFile(other());
        const auto video = checked();
        ASSERT_TRUE(video);
        EXPECT_EQ(std::filesystem::read_symlink(video->reopenPath()), package->videoURL());
        writeInPlace(unsealed);
        writeInPlace(sealedBytes);
        EXPECT_FALSE(video->unchanged());
        EXPECT_EQ(ClipFrameGrab::recheck(*package, kMCP, *video),
                  Unexpected(ClipFrameGrab::GrabError::localOnly(
                      std::string(ClipProfileSeal::kFilesChanged))));
    }
    {
        SCOPED_TRACE("recent: a copy");
        make(Settled::no);
        const std::string unsealed = readFile(other());
        const auto video = checked();
        ASSERT_TRUE(video);
        EXPECT_NE(std::filesystem::read_symlink(video->reopenPath()), package->videoURL());
        writeInPlace(unsealed);
        EXPECT_EQ(frameAt(video->reopenPath()), kFrame);
        writeInPlace(sealedBytes);
        EXPECT_TRUE(video->unchanged());
        EXPECT_TRUE(ClipFrameGrab::recheck(*package, kMCP, *video));
    }
}

TEST_F(ClipBoundFileTest, OnlyTheSealedRegularFileIsOpened) {
    make(Settled::yes);
    using Code = ClipFrameGrab::GrabError::Code;
    // A link to a file with the sealed bytes is no video of the package.
    writeFile(root() / "elsewhere.mp4", sealedBytes);
    std::filesystem::remove(package->videoURL());
    std::filesystem::create_symlink(root() / "elsewhere.mp4", package->videoURL());
    EXPECT_EQ(checked().error(),
              ClipFrameGrab::GrabError::localOnly(std::string(ClipProfileSeal::kFilesChanged)));
    // For a local destination nothing is checked, and a link is not opened either.
    const auto local =
        ClipFrameGrab::checkRequest(*package, 1, ClipSharePolicy::Destination::localPlayback);
    ASSERT_TRUE(local);
    EXPECT_FALSE(*local);
    std::filesystem::remove(package->videoURL());
    EXPECT_EQ(checked().error().code(), Code::localOnly);

    // Sealed without a video and without one: nothing to decode.
    ClipProfileSeal::writeSeal(kID, MeetingPrivacyProfile::mireth, package->url, *store);
    const auto none = checked();
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(none->descriptor(), -1);
    EXPECT_TRUE(ClipFrameGrab::recheck(*package, kMCP, *none));
    try {
        (void)ClipFrameGrab::image(*package, 1, ClipStudioStyle::original, std::nullopt, kMCP);
        ADD_FAILURE() << "a frame without a video";
    } catch (const ClipFrameGrab::GrabError& error) {
        EXPECT_EQ(error.code(), Code::noFrame);
    }
}

}  // namespace
}  // namespace varn::testing
