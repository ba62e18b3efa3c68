#include "varn/media/VideoReader.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "VideoTestSupport.h"
#include "varn/media/PNGCodec.h"
#include "varn/platform/Files.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

using testing::indexOf;

using VideoReaderTest = testing::VideoClipTest;

TEST_F(VideoReaderTest, GivesTheExactFrameShownAtAnInstantWithBFrames) {
    // 10 fps, key frames every 12 frames, runs of two B-frames.
    const auto file = clip({.fps = 10, .frames = 40, .gop = 12, .bFrames = 2});
    VideoReader reader(file);
    EXPECT_EQ(reader.codedWidth(), 64);
    EXPECT_EQ(reader.rotation(), 0);
    EXPECT_EQ(reader.colorMatrix(), VideoReader::ColorMatrix::bt709);
    EXPECT_EQ(reader.colorRange(), VideoReader::ColorRange::limited);
    EXPECT_NEAR(reader.duration(), 4.0, 0.11);
    struct Case {
        double at;
        int frame;
    };
    // Out of order on purpose: every read seeks on its own.
    for (const auto [at, expected] :
         {Case{0, 0}, Case{2.35, 23}, Case{2.3, 23}, Case{1.1999, 11}, Case{1.2, 12}, Case{0.05, 0},
          Case{3.95, 39}, Case{99, 39}, Case{-1, 0}, Case{2.29999, 22}}) {
        const auto frame = reader.frame(at);
        ASSERT_TRUE(frame) << at;
        EXPECT_EQ(indexOf(frame->image), expected) << at;
        EXPECT_NEAR(frame->time, expected / 10.0, 1e-9) << at;
    }
    EXPECT_FALSE(reader.frame(std::nan("")));
}

TEST_F(VideoReaderTest, FirstFrameTimeLooksAtDecodeOrderFromTheKeyFrameBefore) {
    const auto file = clip({.fps = 10, .frames = 30, .gop = 10, .bFrames = 2});
    VideoReader reader(file);
    // From 1.05 the first frame at or after is 1.1, whatever order the packets come in.
    const auto t = reader.firstFrameTime(1.05, 16);
    ASSERT_TRUE(t);
    EXPECT_NEAR(*t, 1.1, 1e-9);
    const auto exact = reader.frame(*t);
    ASSERT_TRUE(exact);
    EXPECT_EQ(indexOf(exact->image), 11);
    EXPECT_FALSE(reader.firstFrameTime(5.0, 16));
    EXPECT_FALSE(reader.firstFrameTime(0, 0));
}

TEST_F(VideoReaderTest, TurnsFramesUprightAndScalesInTheSameConversion) {
    const auto file =
        clip({.width = 64, .height = 32, .frames = 3, .rotation = 90, .paintIndex = false});
    VideoReader reader(file);
    EXPECT_EQ(reader.rotation(), 90);
    const auto upright = reader.frame(0);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->image.width(), 32);
    EXPECT_EQ(upright->image.height(), 64);
    // The command-line tool turns the frame the same way (its colour conversion differs a
    // little, the corners of the gradient differ a lot).
    const auto png = root() / "cli.png";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + file.string() + "' -frames:v 1 '" +
                           png.string() + "'")
                              .c_str()),
              0);
    const std::string bytes = files::readRegularFile(png);
    const auto cli = PNGCodec::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(cli);
    ASSERT_EQ(cli->width(), 32);
    for (const auto& [x, y] : {std::pair{2, 2}, {29, 2}, {2, 61}, {29, 61}})
        EXPECT_NEAR(upright->image.pixel(x, y).g, cli->pixel(x, y).g, 25) << x << "," << y;

    const auto small = reader.frame(0, 16);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->image.width(), 16);
    EXPECT_EQ(small->image.height(), 32);
    const auto tiny = reader.frame(0, 0);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->image.width(), 1);
    EXPECT_EQ(tiny->image.height(), 2);
}

TEST_F(VideoReaderTest, OpensOnlyLocalMp4Files) {
    testing::writeFile(root() / "not-video.mp4", "plain text, no boxes");
    const auto good = clip({.frames = 2}, "good.mp4");
    // A name that reads like a URL is still a file name under the file protocol.
    std::filesystem::copy_file(good, root() / "http:x.mp4");
    EXPECT_NO_THROW(VideoReader(root() / "http:x.mp4"));
    for (const auto& bad : {root() / "not-video.mp4", root() / "missing.mp4"}) {
        try {
            VideoReader reader(bad);
            ADD_FAILURE() << bad;
        } catch (const VideoReader::Failure& failure) {
            EXPECT_EQ(failure.code(), VideoReader::Failure::Code::open);
        }
    }
    // Another container is refused even when FFmpeg could read it.
    const auto mkv = root() / "clip.mkv";
    ASSERT_EQ(
        std::system(("ffmpeg -v error -y -i '" + good.string() + "' -c copy '" + mkv.string() + "'")
                        .c_str()),
        0);
    EXPECT_THROW(VideoReader{mkv}, VideoReader::Failure);
}

}  // namespace
}  // namespace varn
