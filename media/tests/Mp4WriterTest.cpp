#include "varn/media/Mp4Writer.h"

#include <gtest/gtest.h>

#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class Mp4WriterTest : public testing::SandboxTest {};

TEST_F(Mp4WriterTest, AudioGapsBecomeSilenceAndTheEndCutsAudio) {
    // A name that looks like another protocol is still a local file.
    const auto file = root() / "http:name.mp4";
    Mp4Writer writer(
        file,
        {.width = 32, .height = 32, .fps = 10, .bitrate = 200000, .audio = Mp4Writer::Audio::aac});
    EXPECT_TRUE(writer.hasAudio());
    Image image(32, 32);
    image.fill({.r = 200, .g = 10, .b = 10, .a = 255});
    for (int i = 0; i < 10; ++i)
        writer.writeVideo(image, i * Mp4Writer::kTimeScale / 10);
    const std::vector<float> block(2 * 4800, 0.25f);
    writer.writeAudio(block, 0);
    writer.writeAudio(block, 4000);  // overlap: the first 800 frames are dropped
    EXPECT_EQ(writer.audioEndFrame(), 8800);
    writer.writeAudio(block, 24000);  // gap of 15200 frames of silence
    EXPECT_EQ(writer.audioEndFrame(), 28800);
    writer.writeAudio(block, 96000);  // beyond the end below: cut
    writer.finish(Mp4Writer::kTimeScale);

    ASSERT_TRUE(std::filesystem::exists(file));
    const auto streams = testing::probeStreams(file, true);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, 10);
    EXPECT_NEAR(streams[0].duration, 1.0, 1e-6);
    EXPECT_NEAR(streams[1].duration, 1.0, 0.03);
    EXPECT_EQ(testing::decodeErrors(file), "");
    EXPECT_GT(writer.timings().encodeSeconds, 0);
}

TEST_F(Mp4WriterTest, RefusesSettingsItCannotEncode) {
    const Mp4Writer::Settings bad[] = {{.width = 0, .height = 8, .fps = 30, .bitrate = 1},
                                       {.width = 8, .height = 8, .fps = 0, .bitrate = 1},
                                       {.width = 8, .height = 8, .fps = 30, .bitrate = 0}};
    for (const auto& settings : bad) {
        try {
            Mp4Writer writer(root() / "x.mp4", settings);
            ADD_FAILURE() << "accepted";
        } catch (const Mp4Writer::Failure& failure) {
            EXPECT_EQ(failure.code(), Mp4Writer::Failure::Code::videoFormat);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(root() / "x.mp4"));
}

}  // namespace
}  // namespace varn
