/*
 * Encodes small clips into a sandbox folder with Mp4Writer, then checks the finished files by
 * probing their streams and decoding them again. One test feeds pictures and sound on a
 * hand-counted timeline; another passes frames decoded by a VideoWindowReader on to the writer and
 * recognises them afterwards by their colour. Picture times are in units of kTimeScale per second,
 * while sound positions count sample frames. The files are probed only after finish, which is also
 * told where the clip ends.
 */
#include "varn/media/Mp4Writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "varn/media/VideoReader.h"
#include "varn/media/VideoWindowReader.h"
#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"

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
    // The positions below count frames of two channels, not floats: these 9600 floats advance the
    // end by 4800.
    const std::vector<float> block(2 * 4800, 0.25f);
    writer.writeAudio(block, 0);
    // The track already reaches 4800, so this block adds only its last 4000 frames and puts the
    // end at 8800.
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
    // AAC codes sound in whole packets, so its length is not held to the exact end as the
    // picture's is.
    EXPECT_NEAR(streams[1].duration, 1.0, 0.03);
    EXPECT_EQ(testing::decodeErrors(file), "");
    EXPECT_GT(writer.timings().encodeSeconds, 0);
}

TEST_F(Mp4WriterTest, DecodedFramesInTheEncodersLayoutGoThroughAsTheyAre) {
    // Index colours, B-frames and a key frame every 4 frames: neither may leak into the
    // output, which keeps its own frame types.
    const auto source = root() / "source.mp4";
    ASSERT_TRUE(testing::writeTestClip(source, {.fps = 10, .frames = 20, .gop = 4, .bFrames = 2}));
    VideoWindowReader reader(source);
    // At 10 fps the first frame at or after 0.45 s is number 5, inside the group that starts at
    // frame 4, so decoding has to begin before the window.
    ASSERT_TRUE(reader.startReading(0.45, 2, VideoWindowReader::AudioReading::skip));
    // All frames held at once: the decoder must not reuse a buffer that is still lent out.
    std::vector<VideoWindowReader::StoredFrame> frames;
    while (true) {
        auto frame = reader.nextStoredFrame();
        ASSERT_TRUE(frame) << frame.error().text;
        if (!*frame) break;
        frames.push_back(std::move(**frame));
    }
    ASSERT_EQ(frames.size(), 15u);  // frames 5 … 19

    struct Case {
        int width;
        int height;
        std::int64_t direct;
    };
    // The stream's size, and one that needs scaling (converted like an image).
    for (const auto& [width, height, direct] : {Case{64, 48, 15}, Case{32, 24, 0}}) {
        const auto file = root() / ("out-" + std::to_string(width) + ".mp4");
        {
            // The inner block ends the writer's life before the file is probed.
            Mp4Writer writer(file,
                             {.width = width, .height = height, .fps = 10, .bitrate = 200000});
            for (std::size_t i = 0; i < frames.size(); ++i)
                writer.writeVideo(frames[i].frame,
                                  static_cast<std::int64_t>(i) * Mp4Writer::kTimeScale / 10);
            writer.writeVideo(VideoFrame(), 99 * Mp4Writer::kTimeScale);  // ignored
            writer.finish(static_cast<std::int64_t>(frames.size()) * Mp4Writer::kTimeScale / 10);
            // The two cases are all or nothing: 15 unconverted frames at the source's 64 x 48,
            // none at 32 x 24.
            EXPECT_EQ(writer.timings().directFrames, direct) << width;
            EXPECT_EQ(writer.timings().convertSeconds > 0, direct == 0) << width;
        }
        const auto streams = testing::probeStreams(file, true);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].width, width);
        EXPECT_EQ(streams[0].frames, 15);
        EXPECT_EQ(streams[0].hasBFrames, 0);
        EXPECT_EQ(streams[0].colorSpace, "bt709");
        VideoReader written(file);
        for (int i = 0; i < 15; ++i) {
            const auto frame = written.frame(i / 10.0);
            ASSERT_TRUE(frame) << i;
            // Output frame i was source frame i + 5, where the window began; the centre pixel
            // still tells it after scaling.
            const auto p = frame->image.pixel(width / 2, height / 2);
            EXPECT_EQ(testing::testClipIndex({p.r, p.g, p.b}), i + 5) << width << " " << i;
        }
    }
}

TEST_F(Mp4WriterTest, RefusesSettingsItCannotEncode) {
    // Each entry has one value of zero (width, fps, then bitrate), so each has to be refused by
    // itself.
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
    // A refusal in the constructor must leave no file behind.
    EXPECT_FALSE(std::filesystem::exists(root() / "x.mp4"));
}

}  // namespace
}  // namespace varn
