// A video swapped while frames are made: another process puts an unsealed video in the clip's
// place and the sealed one back, again and again, by rename. The frame tool checks the seal of
// the video it decodes, so every answer is either a refusal or the sealed video's frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MCPServerClipToolsFixture.h"
#include "varn/agent/ClipFrameProcess.h"
#include "varn/platform/ManualEnv.h"

namespace varn {
namespace {

class MCPServerClipFrameSwapTest : public MCPServerClipToolsTest {
protected:
    // The image bytes of one frame call, or no value for a refusal.
    std::optional<std::string> image(const std::string& id) {
        const Json result =
            call("varn_get_clip_frame",
                 {{"clip_id", id}, {"timestamp_s", 1.0}, {"format", "png"}, {"max_width", 160}});
        if (result["isError"] != false) {
            EXPECT_EQ(result["structuredContent"]["error"], "local_only") << result.dump();
            return std::nullopt;
        }
        return result["content"][0]["data"].get<std::string>();
    }
};

TEST_F(MCPServerClipFrameSwapTest, ASwappedVideoGivesARefusalOrTheSealedFrame) {
    // The unsealed look: a gradient where the sealed video has flat colours, in a clip of its
    // own whose seal covers it, so that the server shows what a frame of it looks like.
    make({.id = kA, .transcript = std::vector<ClipTranscriptSegment>{}, .video = Video::wide});
    make({.id = kB, .transcript = std::vector<ClipTranscriptSegment>{}, .video = Video::wide});
    const fs::path folder = store_->root() / (std::string(kA) + ".varnclip");
    const fs::path other = store_->root() / (std::string(kB) + ".varnclip");
    ASSERT_TRUE(testing::writeTestClip(other / "clip.mp4", {.width = 2048,
                                                            .height = 48,
                                                            .fps = 10,
                                                            .frames = 30,
                                                            .gop = 10,
                                                            .bFrames = 0,
                                                            .paintIndex = false}));
    ClipProfileSeal::writeSeal(kB, MeetingPrivacyProfile::privat, other, *store_);
    const fs::path sealed = root() / "sealed.mp4";
    const fs::path unsealed = root() / "unsealed.mp4";
    fs::copy_file(folder / "clip.mp4", sealed);
    fs::copy_file(other / "clip.mp4", unsealed);

    struct Run {
        const char* what;
        ClipFrameMaker::Function maker;
        // Ahead of the system clock, every file's change time counts as settled.
        double clockAhead;
    };
    std::vector<Run> runs{{"in process", ClipFrameMaker::inProcess, 0},
                          {"in process, settled", ClipFrameMaker::inProcess, 3600}};
#ifdef VARN_CLIP_FRAME
    runs.push_back({"child", ClipFrameProcess(VARN_CLIP_FRAME), 0});
    runs.push_back({"child, settled", ClipFrameProcess(VARN_CLIP_FRAME), 3600});
#endif
    constexpr int kCalls = 24;
    ManualEnv env;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        env.wall().set(Clock::system().now() + run.clockAhead);
        store_ =
            std::make_shared<ClipStore>(root() / "Clips", keys_, ClipStore::IdentitySource{}, env);
        frames_ = run.maker;
        start();
        const std::optional<std::string> sealedFrame = image(kA);
        const std::optional<std::string> unsealedFrame = image(kB);
        ASSERT_TRUE(sealedFrame && unsealedFrame);
        ASSERT_NE(*sealedFrame, *unsealedFrame);

        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const fs::path swap = folder / "clip.swap";
            for (int i = 0; !stop; ++i) {
                fs::remove(swap);
                fs::create_hard_link(i % 2 == 0 ? unsealed : sealed, swap);
                fs::rename(swap, folder / "clip.mp4");
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        int fromSealed = 0;
        int fromUnsealed = 0;
        int refused = 0;
        for (int i = 0; i < kCalls; ++i) {
            const std::optional<std::string> frame = image(kA);
            if (!frame) {
                ++refused;
            } else if (*frame == *sealedFrame) {
                ++fromSealed;
            } else if (*frame == *unsealedFrame) {
                ++fromUnsealed;
            } else {
                ADD_FAILURE() << "a frame of neither video";
            }
        }
        stop = true;
        writer.join();
        fs::remove(folder / "clip.mp4");
        fs::copy_file(sealed, folder / "clip.mp4");
        EXPECT_EQ(fromUnsealed, 0) << fromSealed << " sealed, " << refused << " refused";
        // Once the writer has stopped, the sealed video gives its frame again.
        EXPECT_EQ(image(kA), sealedFrame);
    }
}

}  // namespace
}  // namespace varn
