/*
 * Drives a ClipWriter into a file in the sandbox, then checks its own counters and what a probe
 * reads back from the finished MP4. Frames are drawn into buffers that the writer hands out and
 * are appended with a time in seconds; audio goes in as interleaved stereo floats with the
 * position of its first frame. finish, whose argument is the end time in seconds, or cancel then
 * ends the clip. The last test looks at the constructor and the default bitrate instead.
 */
#include "varn/recorder/ClipWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <numbers>

#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using testing::probeStreams;

class ClipWriterTest : public testing::SandboxTest {
protected:
    std::filesystem::path out() const { return root() / "out.mp4"; }

    // A frame whose colour changes with its index, drawn by Cairo into the writer's buffer.
    static Image frame(ClipWriter& writer, int index) {
        auto image = writer.makePixelBuffer();
        EXPECT_TRUE(image.has_value());
        auto cr = image->context();
        // Red repeats after 10 frames and blue after 7, so the pair repeats after 70 and the 60
        // frames of the longest clip here all differ.
        cairo_set_source_rgb(cr.get(), (index % 10) / 10.0, 0.3, 1.0 - (index % 7) / 7.0);
        cairo_paint(cr.get());
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        // The square moves 4 pixels per frame, so index 3 puts it at x = 12. The modulo brings its
        // left edge back into the image once the product reaches the width.
        cairo_rectangle(cr.get(), index * 4 % image->width(), 10, 40, 40);
        cairo_fill(cr.get());
        return std::move(*image);
    }

    // The phase comes from the absolute frame position, so blocks from separate calls join without
    // a jump: tone(9600, n) goes on where tone(0, 9600) stopped. Left and right get the same
    // value, hence two floats per frame.
    static std::vector<float> tone(std::int64_t firstFrame, std::int64_t frames) {
        std::vector<float> samples(static_cast<std::size_t>(2 * frames));
        for (std::int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(firstFrame + i) / 48000;
            const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
            samples[static_cast<std::size_t>(2 * i)] = v;
            samples[static_cast<std::size_t>(2 * i + 1)] = v;
        }
        return samples;
    }
};

TEST_F(ClipWriterTest, WritesH264HighAndAacWithTheIndexInFront) {
    ClipWriter writer(out(), 1280, 720, 30, ClipWriter::Audio::aac, ClipWriter::Feeding::offline);
    EXPECT_FALSE(writer.hardwareRequired());
    EXPECT_TRUE(writer.hasAudio());
    for (int i = 0; i < 60; ++i) {
        EXPECT_TRUE(writer.appendVideo(frame(writer, i), i / 30.0));
        // Six video frames last 0.2 s, which is 9600 audio frames at 48000 Hz, or 1600 for one
        // video frame. At i = 11 the block starts at 6 * 1600 = 9600, right behind the first one;
        // ten such blocks make the 96000 counted below.
        if (i % 6 == 5) {
            const std::int64_t start = (i - 5) * 1600;
            writer.appendAudio(tone(start, 9600), start);
        }
    }
    // The last frame begins at 59/30 s, so an end time of 2.0 shows it for the same 1/30 s as the
    // others.
    writer.finish(2.0);
    EXPECT_EQ(writer.videoFrames(), 60);
    EXPECT_EQ(writer.droppedVideoFrames(), 0);
    EXPECT_EQ(writer.audioFrames(), 96000);
    EXPECT_EQ(writer.status(), ClipWriter::Status::completed);

    const auto streams = probeStreams(out(), true);
    ASSERT_EQ(streams.size(), 2u);
    const auto& video = streams[0];
    EXPECT_EQ(video.codecName, "h264");
    EXPECT_EQ(video.profile, "High");
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(video.frameRate, "30/1");
    EXPECT_EQ(video.frames, 60);
    EXPECT_EQ(video.hasBFrames, 0);
    EXPECT_EQ(video.colorPrimaries, "bt709");
    EXPECT_EQ(video.colorTransfer, "bt709");
    EXPECT_EQ(video.colorSpace, "bt709");
    EXPECT_NEAR(video.duration, 2.0, 1e-6);
    const auto& audio = streams[1];
    EXPECT_EQ(audio.codecName, "aac");
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 2);
    // AAC is coded in packets of 1024 frames, about 0.021 s at 48000 Hz, so the length is held to
    // a wider tolerance than the video's.
    EXPECT_NEAR(audio.duration, 2.0, 0.03);
    EXPECT_EQ(testing::decodeErrors(out()), "");

    const auto boxes = testing::topLevelBoxes(out());
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    // Both boxes must be found before their positions are compared: a missing mdat would be end(),
    // and the order check would then pass.
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    EXPECT_LT(moov, mdat);
}

TEST_F(ClipWriterTest, CountsRefusedTimesAndCutsAudioOverlaps) {
    ClipWriter writer(out(), 64, 48, 30, ClipWriter::Audio::aac, ClipWriter::Feeding::offline);
    EXPECT_TRUE(writer.appendVideo(frame(writer, 0), 0));
    // Times must rise strictly; a repeat of the last accepted time is refused and counts both as a
    // rejected time and as a dropped frame.
    EXPECT_FALSE(writer.appendVideo(frame(writer, 1), 0));
    EXPECT_EQ(writer.rejectedTimestamps(), 1);
    EXPECT_EQ(writer.droppedVideoFrames(), 1);
    // Negative, not a number, infinite, and finite but far too large: with the repeated time above
    // these four make five rejections.
    const double refused[] = {-0.1, std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e300};
    for (double t : refused)
        EXPECT_FALSE(writer.appendVideo(frame(writer, 2), t)) << t;
    EXPECT_EQ(writer.rejectedTimestamps(), 5);
    // A refused time does not become the last time; had 1e300 been kept, this frame would be
    // refused too.
    EXPECT_TRUE(writer.appendVideo(frame(writer, 3), 1 / 30.0));
    // A missing buffer is dropped, in either form.
    EXPECT_FALSE(writer.appendVideo(Image(), 0.5));
    EXPECT_FALSE(writer.appendVideo(VideoFrame(), 0.5));
    // Five refused times plus two missing buffers.
    EXPECT_EQ(writer.droppedVideoFrames(), 7);
    EXPECT_EQ(writer.videoFrames(), 2);
    EXPECT_EQ(writer.lastVideoTime(), 1 / 30.0);

    writer.appendAudio(tone(0, 1000), 0);
    writer.appendAudio(tone(900, 1000), 900);  // 100 frames overlap: 200 samples lost
    // The first block fills frames 0 to 999. The second adds just its part from 1000 to 1899, so
    // 1000 + 900 are counted.
    EXPECT_EQ(writer.audioFrames(), 1900);
    writer.appendAudio(tone(0, 500), 0);  // wholly before: dropped
    // A single float is not a whole stereo frame, so nothing is added although position 5000 lies
    // past the end.
    writer.appendAudio(std::vector<float>{0.5f}, 5000);
    EXPECT_EQ(writer.audioFrames(), 1900);
    // A decoded block with its own time, shifted; a time that is not a number is skipped.
    writer.appendAudioSampleBuffer({.samples = tone(2000, 100), .presentationTime = 10.5},
                                   10.5 - 2000.0 / 48000);
    writer.appendAudioSampleBuffer(
        {.samples = tone(0, 100), .presentationTime = std::numeric_limits<double>::quiet_NaN()}, 0);
    // The shift moves the block to 2000 / 48000 s, which is frame 2000. The count rises by its 100
    // frames alone; the gap from 1900 to 1999 is not counted.
    EXPECT_EQ(writer.audioFrames(), 2000);
    writer.finish(0.1);
    EXPECT_NEAR(probeStreams(out(), false).at(0).duration, 0.1, 1e-6);
    EXPECT_EQ(testing::decodeErrors(out()), "");
}

TEST_F(ClipWriterTest, FinishWithoutFramesLeavesNoFile) {
    ClipWriter writer(out(), 64, 48, 30, ClipWriter::Audio::aac, ClipWriter::Feeding::realtime);
    // Audio alone does not make a clip: the finish below still fails for want of frames.
    writer.appendAudio(tone(0, 4800), 0);
    try {
        writer.finish(1);
        FAIL() << "finished without frames";
    } catch (const ClipWriter::WriterError& error) {
        EXPECT_EQ(error.code(), ClipWriter::WriterError::Code::failed);
        EXPECT_STREQ(error.what(), "Writer-Fehler: keine Bilder");
    }
    EXPECT_FALSE(std::filesystem::exists(out()));
    // A later finish reports the state.
    try {
        // The failed state stays, so a second call throws again, now with the state as its text
        // and not the lack of frames.
        writer.finish(1);
        FAIL();
    } catch (const ClipWriter::WriterError& error) {
        EXPECT_EQ(error.text(), "Status 4");
    }
}

TEST_F(ClipWriterTest, CancelRemovesFileAndSidecars) {
    // Sidecars are matched by the full output name in front of .sb-, so the one that belongs to
    // other.mp4 has to survive the cancel.
    testing::writeFile(root() / "out.mp4.sb-123", "x");
    testing::writeFile(root() / "other.mp4.sb-1", "x");
    ClipWriter writer(out(), 64, 48, 30, ClipWriter::Audio::none, ClipWriter::Feeding::offline);
    EXPECT_FALSE(writer.hasAudio());
    // With Audio::none appended audio is ignored without an error, and the count stays at 0.
    writer.appendAudio(tone(0, 480), 0);
    EXPECT_EQ(writer.audioFrames(), 0);
    EXPECT_TRUE(writer.appendVideo(frame(writer, 0), 0));
    writer.cancel();
    EXPECT_FALSE(std::filesystem::exists(out()));
    EXPECT_FALSE(std::filesystem::exists(root() / "out.mp4.sb-123"));
    EXPECT_TRUE(std::filesystem::exists(root() / "other.mp4.sb-1"));
    // After a cancel frames are turned away, but they do not count as dropped.
    EXPECT_FALSE(writer.appendVideo(frame(writer, 1), 1));
    EXPECT_EQ(writer.droppedVideoFrames(), 0);
}

TEST_F(ClipWriterTest, RealtimeDropsWhenTheEncoderIsBehind) {
    // The encoder takes no job until the frames are in.
    std::promise<void> release;
    // A shared_future can be copied into the hook and waited on repeatedly; once the promise is
    // set, later waits return at once.
    const std::shared_future<void> released = release.get_future().share();
    ClipWriter writer(out(), 64, 48, 30, ClipWriter::Audio::none, ClipWriter::Feeding::realtime,
                      {.beforeEncoding = [released] { released.wait(); }});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(writer.appendVideo(frame(writer, i), i / 30.0));
    // Three frames are held while the encoder is blocked, so the fourth is refused at once and not
    // waited for. Its time was valid, so it counts as a drop and not as a rejected time.
    EXPECT_FALSE(writer.appendVideo(frame(writer, 3), 3 / 30.0));
    EXPECT_EQ(writer.droppedVideoFrames(), 1);
    EXPECT_EQ(writer.rejectedTimestamps(), 0);
    // Must come before finish, which has to get the three held frames through the blocked encoder.
    release.set_value();
    // An end time of 0 lies before the last frame at 2/30 s, yet no accepted frame is cut off.
    writer.finish(0);
    EXPECT_EQ(probeStreams(out(), true).at(0).frames, 3);
}

TEST_F(ClipWriterTest, OddSizesArePaddedByEdgeRepetition) {
    ClipWriter writer(out(), 641, 361, 30, ClipWriter::Audio::none, ClipWriter::Feeding::offline);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(writer.appendVideo(frame(writer, i), i / 30.0));
    writer.finish(0);
    const auto streams = probeStreams(out(), true);
    ASSERT_EQ(streams.size(), 1u);
    // Each odd side grows by one pixel, 641 to 642 and 361 to 362. The probe checks the size and
    // the decode, not the contents of the added edge.
    EXPECT_EQ(streams[0].width, 642);
    EXPECT_EQ(streams[0].height, 362);
    EXPECT_EQ(streams[0].frames, 3);
    EXPECT_EQ(testing::decodeErrors(out()), "");
}

TEST_F(ClipWriterTest, StartFailures) {
    // 1280 * 720 * 30 is 27648000 pixels per second, and 0.07 bit for each gives 1935360. The
    // small clip below would get 53760 that way, so 1200000 acts as a floor.
    EXPECT_EQ(ClipWriter::defaultBitrate(1280, 720, 30), 1935360);
    EXPECT_EQ(ClipWriter::defaultBitrate(320, 240, 10), 1200000);
    // The product would be 2 to the power of 90, beyond 64 bits, and must not wrap to zero or a
    // negative rate.
    EXPECT_GT(ClipWriter::defaultBitrate(1 << 30, 1 << 30, 1 << 30), 0);

    try {
        ClipWriter writer(out(), 0, 48, 30, ClipWriter::Audio::none, ClipWriter::Feeding::offline);
        FAIL();
    } catch (const ClipWriter::WriterError& error) {
        EXPECT_STREQ(error.what(), "Writer startet nicht: Videoformat");
    }
    // The file's own creation error is passed on unchanged.
    EXPECT_THROW(ClipWriter(root() / "missing" / "out.mp4", 64, 48, 30, ClipWriter::Audio::none,
                            ClipWriter::Feeding::offline),
                 Mp4Writer::Failure);
    // A file that stood at the path is replaced.
    testing::writeFile(out(), "old");
    // The constructor alone replaces the old file, before a frame is appended.
    ClipWriter writer(out(), 64, 48, 30, ClipWriter::Audio::none, ClipWriter::Feeding::offline);
    EXPECT_LT(std::filesystem::file_size(out()), 3u + 100u);
    // The three old bytes would pass the size check too, so the content is compared as well.
    EXPECT_NE(testing::readFile(out()), "old");
}

}  // namespace
}  // namespace varn
