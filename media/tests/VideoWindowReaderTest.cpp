/*
 * Reads time windows of generated clips through VideoWindowReader and checks which frames come
 * out, in which form, and how a stream ends. A window is opened with startReading and then pulled
 * item by item; drain runs that loop for the tests. A failure belongs to the window: the other
 * streams report it too, until startReading opens a new one. Frames are recognised by the index
 * their colour stands for, so a shifted window shows up as a wrong number.
 */
#include "varn/media/VideoWindowReader.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "VideoTestSupport.h"
#include "varn/platform/Files.h"
#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

using Reading = VideoWindowReader::AudioReading;
using ReadFailure = VideoWindowReader::ReadFailure;

using testing::indexOf;

// Calls `next` to the end of its stream, handing each item to `take`; the failure that ended
// it, or no value at a clean end.
template <class Next, class Take>
std::optional<ReadFailure> drain(Next next, Take take) {
    while (true) {
        auto item = next();
        // The two layers are unwrapped in this order: a missing outer value is a failure, while a
        // present but empty inner one is the clean end.
        if (!item) return item.error();
        if (!*item) return std::nullopt;
        take(**item);
    }
}

using VideoWindowReaderTest = testing::VideoClipTest;

TEST_F(VideoWindowReaderTest, ReadsAWindowAsImagesOrInTheStreamsOwnLayout) {
    const auto file = clip({.fps = 10, .frames = 40, .gop = 12, .bFrames = 2, .rotation = 90});
    VideoWindowReader reader(file);
    // The window starts between two frames and ends on one.
    ASSERT_TRUE(reader.startReading(1.05, 2.9, Reading::skip));
    std::vector<double> imageTimes;
    const auto imagesEnd =
        drain([&] { return reader.nextFrame(); },
              [&](const VideoWindowReader::Frame& frame) {
                  // as stored: the rotation is not applied
                  EXPECT_EQ(frame.image.width(), 64);
                  // Frame times are doubles, so 1.1 * 10 may land just beside 11; rounding finds
                  // the index where a plain cast could give 10.
                  EXPECT_EQ(indexOf(frame.image), static_cast<int>(std::lround(frame.time * 10)));
                  imageTimes.push_back(frame.time);
              });
    EXPECT_EQ(imagesEnd, std::nullopt);
    // The first pass used the window up, so the same one is started again for the other form.
    ASSERT_TRUE(reader.startReading(1.05, 2.9, Reading::skip));
    std::vector<double> storedTimes;
    const auto storedEnd =
        drain([&] { return reader.nextStoredFrame(); },
              [&](const VideoWindowReader::StoredFrame& frame) {
                  EXPECT_EQ(frame.frame.width(), 64);
                  EXPECT_EQ(frame.frame.height(), 48);
                  EXPECT_TRUE(frame.frame.isPlanar420());
                  EXPECT_EQ(frame.frame.colorMatrix(), VideoFrame::ColorMatrix::bt709);
                  EXPECT_EQ(frame.frame.colorRange(), VideoFrame::ColorRange::limited);
                  storedTimes.push_back(frame.time);
              });
    EXPECT_EQ(storedEnd, std::nullopt);
    // Indexes 11 to 28 make 18 frames: the one at 2.9 is left out, so the end of a window is
    // exclusive.
    ASSERT_EQ(imageTimes.size(), 18u);  // 1.1 … 2.8
    EXPECT_NEAR(imageTimes.front(), 1.1, 1e-9);
    EXPECT_NEAR(imageTimes.back(), 2.8, 1e-9);
    // Exact equality of doubles: both forms have to report the very same times.
    EXPECT_EQ(storedTimes, imageTimes);
}

TEST_F(VideoWindowReaderTest, AWindowThatCannotStartFailsUntilTheNextOneStarts) {
    const auto file = clip({.fps = 10, .frames = 10});
    VideoWindowReader reader(file);
    // The third case below relies on this clip having no sound.
    ASSERT_FALSE(reader.hasAudio());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        double from;
        double to;
        Reading audio;
    };
    for (const auto& c :
         {Case{"no start", nan, 1, Reading::skip}, Case{"no end", 0, nan, Reading::skip},
          Case{"audio from a file without", 0, 1, Reading::decode}}) {
        SCOPED_TRACE(c.what);
        const auto started = reader.startReading(c.from, c.to, c.audio);
        ASSERT_FALSE(started);
        EXPECT_FALSE(started.error().text.empty());
        // Every stream reports the same failure, not a clean end.
        for (int round = 0; round < 2; ++round) {
            // The second round shows that reading a failure does not use it up.
            const auto frame = reader.nextFrame();
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error(), started.error());
            const auto stored = reader.nextStoredFrame();
            ASSERT_FALSE(stored);
            EXPECT_EQ(stored.error(), started.error());
            const auto audio = reader.nextAudio();
            ASSERT_FALSE(audio);
            EXPECT_EQ(audio.error(), started.error());
        }
    }
    // A good window afterwards reads as if nothing had failed.
    ASSERT_TRUE(reader.startReading(0, 0.5, Reading::skip));
    int frames = 0;
    EXPECT_EQ(drain([&] { return reader.nextFrame(); }, [&](const auto&) { ++frames; }),
              std::nullopt);
    // The frames at 0 to 0.4 s; the one at 0.5 falls on the exclusive end.
    EXPECT_EQ(frames, 5);
}

TEST_F(VideoWindowReaderTest, DamagedSampleDataEndsBothStreamsWithTheFailure) {
    // The index in front, the sample data cut off: the container opens, reading stops short.
    const auto whole = clip({.fps = 10, .frames = 40, .gop = 10});
    const auto front = root() / "front.mp4";
    // The faststart flag moves the index before the sample data, so it can survive losing the
    // tail.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + whole.string() +
                           "' -c copy -movflags +faststart '" + front.string() + "'")
                              .c_str()),
              0);
    // With mdat as the last box, the cut below starts with sample data.
    ASSERT_EQ(testing::topLevelBoxes(front).back(), "mdat");
    std::filesystem::resize_file(front, std::filesystem::file_size(front) * 2 / 3);
    VideoWindowReader reader(front);
    ASSERT_TRUE(reader.startReading(0, 4, Reading::skip));
    int frames = 0;
    const auto failure =
        drain([&] { return reader.nextStoredFrame(); }, [&](const auto&) { ++frames; });
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->text.empty());
    // Frames before the cut still arrive, but fewer than the 40 of the whole clip.
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 40);
    // Sound was skipped for this window, yet its stream must report the picture's failure and not
    // a clean end.
    const auto audio = reader.nextAudio();
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error(), *failure);
}

TEST_F(VideoWindowReaderTest, OpensAsTheFrameReaderDoes) {
    testing::writeFile(root() / "not-video.mp4", "plain text, no boxes");
    for (const auto& bad : {root() / "not-video.mp4", root() / "missing.mp4"}) {
        try {
            // The constructor itself has to throw, and with the failure type of VideoReader, so
            // callers can handle both readers alike.
            VideoWindowReader reader(bad);
            ADD_FAILURE() << bad;
        } catch (const VideoReader::Failure& failure) {
            EXPECT_EQ(failure.code(), VideoReader::Failure::Code::open);
        }
    }
}

}  // namespace
}  // namespace varn
