#include "varn/agent/ClipFrameProcess.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/TestKeys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/StderrCapture.h"
#include "varn/testing/TestClip.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Failure = ClipFrameMaker::Failure;
using Frame = ClipFrameMaker::Frame;
using Format = ClipFrameMaker::Format;
using Order = ClipFrameMaker::Order;

constexpr char kID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";
const Order kPNG{
    .time = 1, .style = ClipStudioStyle::original, .maxWidth = 160, .format = Format::png};

// The video of the clips here: three seconds, a key frame a second, no B-frames.
const testing::TestClipRecipe kSmallClip{
    .width = 320, .height = 240, .fps = 10, .frames = 30, .gop = 10, .bFrames = 0};

// Three seconds of the small test clip.
ClipManifest manifest(const std::string& id) {
    ClipManifest::Fields fields =
        testing::clipFields(id, MeetingPrivacyProfile::privat, 1796774400);
    fields.duration = 3;
    fields.pixelWidth = 320;
    fields.pixelHeight = 240;
    fields.fps = 10;
    return ClipManifest(std::move(fields));
}

// A header and body the server accepts for kPNG.
const std::string kGoodPNG =
    std::string(R"({"bytes":8,"height":3,"status":"made","width":2})") + "\n\x89PNG\r\n\x1a\n";

TEST(ClipFrameProcessExchange, ArgumentsReadBackExactly) {
    const std::vector<Order> orders{
        kPNG,
        {.time = 0.1 + 0.2,
         .style = ClipStudioStyle::warmStone,
         .maxWidth = 1920,
         .format = Format::jpeg},
        {.time = 2.9999999999999996,
         .style = ClipStudioStyle::obsidian,
         .maxWidth = 1,
         .format = Format::png},
    };
    for (const Order& order : orders) {
        const std::vector<std::string> texts = ClipFrameProcess::arguments(order);
        const auto request =
            ClipFrameProcess::request(std::vector<std::string_view>(texts.begin(), texts.end()));
        ASSERT_TRUE(request) << texts[0];
        EXPECT_EQ(*request, order) << texts[0];
    }

    const std::vector<std::vector<std::string_view>> refused{
        {},
        {"1", "original", "160"},
        {"1", "original", "160", "png", "extra"},
        {"/p", "1", "original", "160", "png"},
        {"nan", "original", "160", "png"},
        {"inf", "original", "160", "png"},
        {"1s", "original", "160", "png"},
        {"1", "Original", "160", "png"},
        {"1", "original", "0", "png"},
        {"1", "original", "160.5", "png"},
        {"1", "original", "160", "PNG"},
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(ClipFrameProcess::request(arguments)) << arguments.size();
    }
}

TEST(ClipFrameProcessExchange, OnlyAnExactAnswerIsAFrame) {
    const Frame frame{.data = toBytes("\x89PNG\r\n\x1a\n"), .width = 2, .height = 3};
    EXPECT_EQ(ClipFrameProcess::output(frame), kGoodPNG);
    EXPECT_EQ(ClipFrameProcess::result(kGoodPNG, kPNG), ClipFrameMaker::Result(frame));
    for (const Failure failure : {Failure::noFrame, Failure::notEncoded}) {
        const ClipFrameMaker::Result refused = Unexpected(failure);
        EXPECT_EQ(ClipFrameProcess::result(ClipFrameProcess::output(refused), kPNG), refused);
    }

    const std::string png = "\x89PNG\r\n\x1a\n";
    const auto made = [](const std::string& fields) {
        return "{" + fields + R"(,"status":"made"})" + "\n";
    };
    struct Case {
        const char* what;
        std::string output;
    };
    const std::vector<Case> garbage{
        {"nothing", ""},
        {"no line feed", R"({"status":"no_frame"})"},
        {"not JSON", "Segmentation fault\n"},
        {"not an object", "[\"made\"]\n" + png},
        {"unknown status", R"({"status":"ok"})"
                           "\n"},
        {"bytes after a failure", R"({"status":"no_frame"})"
                                  "\n" +
                                      png},
        {"a failure with more keys", R"({"reason":"x","status":"not_encoded"})"
                                     "\n"},
        {"a missing size", made(R"("bytes":8,"width":2)") + png},
        {"an extra key", made(R"("bytes":8,"height":3,"width":2,"x":1)") + png},
        {"a size that is text", made(R"("bytes":8,"height":"3","width":2)") + png},
        {"width zero", made(R"("bytes":8,"height":3,"width":0)") + png},
        {"wider than ordered", made(R"("bytes":8,"height":3,"width":161)") + png},
        {"taller than an image can be", made(R"("bytes":8,"height":16385,"width":2)") + png},
        {"fewer bytes than said", made(R"("bytes":9,"height":3,"width":2)") + png},
        {"more bytes than said", made(R"("bytes":7,"height":3,"width":2)") + png},
        {"no bytes", made(R"("bytes":0,"height":3,"width":2)")},
        {"a JPEG for a PNG order",
         made(R"("bytes":8,"height":3,"width":2)") + "\xff\xd8\xff\xe0...."},
        {"a header past its bound",
         made(R"("bytes":8,"height":3,"pad":")" + std::string(1100, ' ') + R"(","width":2)") + png},
    };
    for (const Case& c : garbage) {
        EXPECT_EQ(ClipFrameProcess::result(c.output, kPNG),
                  ClipFrameMaker::Result(Unexpected(Failure::noFrame)))
            << c.what;
    }
}

// Fake children: shell scripts standing where varn-clip-frame would.
class ClipFrameProcessTest : public testing::SandboxTest {
protected:
    fs::path script(const std::string& name, const std::string& body) {
        const fs::path file = root() / name;
        testing::writeFile(file, "#!/bin/sh\n" + body + "\n");
        fs::permissions(file, fs::perms::owner_all);
        return file;
    }

    // An open file standing for the video.
    int video() {
        if (!video_) {
            testing::writeFile(videoFile(), "Video");
            video_ = files::UniqueFd(::open(videoFile().c_str(), O_RDONLY | O_CLOEXEC));
        }
        return video_.get();
    }
    fs::path videoFile() const { return root() / "clip.mp4"; }

private:
    files::UniqueFd video_;
};

TEST_F(ClipFrameProcessTest, AChildThatFailsGivesNoFrame) {
    // printf writes the good answer byte for byte (octal for the non-ASCII bytes).
    const std::string good =
        R"(printf '{"bytes":8,"height":3,"status":"made","width":2}\n\211PNG\r\n\032\n')";
    struct Case {
        const char* what;
        fs::path executable;
        ClipFrameMaker::Result expected;
    };
    const fs::path notExecutable = root() / "plain";
    testing::writeFile(notExecutable, "#!/bin/sh\nexit 0\n");
    const std::vector<Case> cases{
        {"a good child", script("good", good),
         Frame{.data = toBytes("\x89PNG\r\n\x1a\n"), .width = 2, .height = 3}},
        {"a child that says why not", script("why", R"(printf '{"status":"not_encoded"}\n')"),
         Unexpected(Failure::notEncoded)},
        // No program to start: unavailable, which no other clip or instant would change.
        {"missing", root() / "missing", Unexpected(Failure::unavailable)},
        {"a relative path", "varn-clip-frame", Unexpected(Failure::unavailable)},
        {"no path", fs::path(), Unexpected(Failure::unavailable)},
        {"a folder", root(), Unexpected(Failure::unavailable)},
        {"not executable", notExecutable, Unexpected(Failure::unavailable)},
        {"crashes after answering", script("crash", good + "\nkill -SEGV $$"),
         Unexpected(Failure::noFrame)},
        {"exits with another status", script("status", good + "\nexit 3"),
         Unexpected(Failure::noFrame)},
        {"prints garbage", script("garbage", "printf 'Fehler beim Lesen\\n'"),
         Unexpected(Failure::noFrame)},
        {"prints without end", script("endless", "exec /usr/bin/head -c 70000000 /dev/zero"),
         Unexpected(Failure::noFrame)},
        // exec: the killed child is the sleeping one, so no orphan keeps the test's stderr
        // (and with it the test runner) waiting for 30 s.
        {"hangs", script("hangs", "exec /bin/sleep 30"), Unexpected(Failure::noFrame)},
        {"hangs after closing its output",
         script("closes", good + "\nexec >&-\nexec /bin/sleep 30"), Unexpected(Failure::noFrame)},
    };
    for (const Case& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const ClipFrameProcess maker(c.executable, std::chrono::milliseconds(300));
        EXPECT_EQ(maker(manifest(kID), kPNG, video()), c.expected) << c.what;
        // Killed at the time-out, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << c.what;
    }
}

// Those of the processes that have not ended (by /proc); a zombie holds nothing open.
std::vector<pid_t> living(const std::vector<pid_t>& processes) {
    std::vector<pid_t> out;
    for (const pid_t process : processes) {
        std::ifstream in("/proc/" + std::to_string(process) + "/stat");
        std::string stat;
        if (!std::getline(in, stat)) continue;
        // "pid (name) state …"; the name may hold blanks and parentheses.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z')
            out.push_back(process);
    }
    return out;
}

// Nothing the child starts outlives the call: a grandchild that keeps the output and standard
// error open neither holds the call until the time-out nor lives on after it.
TEST_F(ClipFrameProcessTest, NothingTheChildStartsOutlivesTheCall) {
    const std::string good =
        R"(printf '{"bytes":8,"height":3,"status":"made","width":2}\n\211PNG\r\n\032\n')";
    // Notes its own id and that of a grandchild it leaves running.
    const fs::path noted = root() / "processes";
    const std::string grandchild = "echo $$ >> '" + noted.string() +
                                   "'\n/bin/sleep 60 &\necho $! >> '" + noted.string() + "'\n";
    // Far longer than any case may take.
    constexpr std::chrono::seconds kLong{120};
    struct Case {
        const char* what;
        std::string body;
        std::chrono::milliseconds timeout;
        ClipFrameMaker::Result expected;
    };
    const std::vector<Case> cases{
        {"answers and exits", grandchild + good, kLong,
         Frame{.data = toBytes("\x89PNG\r\n\x1a\n"), .width = 2, .height = 3}},
        {"fails", grandchild + "exit 3", kLong, Unexpected(Failure::noFrame)},
        {"crashes", grandchild + "kill -SEGV $$", kLong, Unexpected(Failure::noFrame)},
        {"hangs", grandchild + "wait", std::chrono::milliseconds(300),
         Unexpected(Failure::noFrame)},
        {"hangs after closing its output", grandchild + "exec >&-\nwait",
         std::chrono::milliseconds(300), Unexpected(Failure::noFrame)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(noted);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(
            ClipFrameProcess(script("child", c.body), c.timeout)(manifest(kID), kPNG, video()),
            c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

        std::vector<pid_t> processes;
        std::istringstream in(testing::readFile(noted));
        for (pid_t process = 0; in >> process;)
            processes.push_back(process);
        ASSERT_EQ(processes.size(), 2u);
        // SIGKILL takes effect a moment after it is sent.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!living(processes).empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(living(processes), std::vector<pid_t>{});
        for (const pid_t process : living(processes))
            ::kill(process, SIGKILL);
    }
}

TEST_F(ClipFrameProcessTest, TheChildGetsOnlyItsArgumentsFilesAndOutput) {
    // A descriptor that a plain spawn would hand on, above those the child gets.
    const files::UniqueFd open(
        ::fcntl(files::UniqueFd(::open("/dev/null", O_RDONLY)).get(), F_DUPFD, 30));
    ASSERT_TRUE(open);
    testing::ScopedEnv secret("VARN_TEST_SECRET", "geheim");
    // "not_encoded" is this child's answer only when every check passed; a failed check exits
    // with another status, which reads as no frame.
    const fs::path child =
        script("checks", "[ -e /proc/$$/fd/" + std::to_string(open.get()) + " ] && exit 11\n" +
                             "[ \"$(/usr/bin/readlink /proc/$$/fd/0)\" = /dev/null ] || exit 12\n"
                             "[ -z \"${VARN_TEST_SECRET+x}\" ] || exit 13\n"
                             "[ -z \"${HOME+x}\" ] || exit 14\n"
                             "[ $# = 4 ] || exit 15\n"
                             "[ \"$1 $2 $3 $4\" = '1 original 160 png' ] || exit 16\n"
                             "[ \"$(/usr/bin/readlink /proc/$$/fd/3)\" = '" +
                             videoFile().string() +
                             "' ] || exit 17\n"
                             "/usr/bin/grep -q '\"id\" *: *\"" +
                             kID +
                             "\"' /proc/$$/fd/4 || exit 18\n"
                             "[ -e /proc/$$/fd/5 ] && exit 19\n"
                             R"(printf '{"status":"not_encoded"}\n')");
    EXPECT_EQ(ClipFrameProcess(child)(manifest(kID), kPNG, video()),
              ClipFrameMaker::Result(Unexpected(Failure::notEncoded)));
    // Without a video there is nothing to start.
    EXPECT_EQ(ClipFrameProcess(child)(manifest(kID), kPNG, -1),
              ClipFrameMaker::Result(Unexpected(Failure::noFrame)));
}

#ifdef VARN_CLIP_FRAME
// The real child makes the same frame as the decoder in this process, through the package
// folder alone.
TEST_F(ClipFrameProcessTest, TheChildMakesTheFrameOfTheDecoder) {
    const ClipStore store(root() / "Clips", testing::freshKey());
    const auto make = [&](const std::string& id, bool video) {
        ClipManifest clip = manifest(id);
        clip.trim = ClipTrim(0.5, 2.5, 3);
        return testing::finishedClip(store, clip, [video](const fs::path& file) {
            if (video) {
                EXPECT_TRUE(testing::writeTestClip(file, kSmallClip));
            } else {
                testing::writeFile(file, "keine Videodaten");
            }
        });
    };
    const ClipPackage playable = make(kID, true);
    const ClipPackage broken = make("0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9", false);

    const auto opened = [](const ClipPackage& package) {
        return files::UniqueFd(::open(package.videoURL().c_str(), O_RDONLY | O_CLOEXEC));
    };
    const files::UniqueFd playableVideo = opened(playable);
    const files::UniqueFd brokenVideo = opened(broken);

    const ClipFrameProcess child(VARN_CLIP_FRAME);
    const std::vector<std::tuple<const ClipPackage*, int, Order>> cases{
        {&playable, playableVideo.get(), kPNG},
        {&playable,
         playableVideo.get(),
         {.time = 2, .style = ClipStudioStyle::original, .maxWidth = 1280, .format = Format::jpeg}},
        {&playable,
         playableVideo.get(),
         {.time = 0, .style = ClipStudioStyle::obsidian, .maxWidth = 200, .format = Format::jpeg}},
        {&broken, brokenVideo.get(), kPNG},
    };
    for (const auto& [package, video, order] : cases) {
        const ClipFrameMaker::Result expected =
            ClipFrameMaker::inProcess(package->manifest, order, video);
        EXPECT_EQ(child(package->manifest, order, video), expected)
            << package->id() << " " << order.time;
    }
    const ClipFrameMaker::Result frame = child(playable.manifest, kPNG, playableVideo.get());
    EXPECT_TRUE(frame.has_value());
    EXPECT_EQ(child(broken.manifest, kPNG, brokenVideo.get()),
              ClipFrameMaker::Result(Unexpected(Failure::noFrame)));

    // The child reads nothing of the folder: with the broken video and no manifest in the
    // playable clip's place, the open file and the manifest handed over still give its frame.
    fs::remove(playable.manifestURL());
    fs::remove(playable.videoURL());
    fs::copy_file(broken.videoURL(), playable.videoURL());
    EXPECT_EQ(child(playable.manifest, kPNG, playableVideo.get()), frame);
    // And the trim window is the one of the manifest handed over.
    ClipManifest later = playable.manifest;
    later.trim = ClipTrim(2.5, 3, 3);
    EXPECT_NE(child(later, kPNG, playableVideo.get()), frame);
}

// FFmpeg's complaints about a damaged video ("moov atom not found") would reach the server's
// log channel through the standard error the child shares with it.
TEST_F(ClipFrameProcessTest, TheChildKeepsQuietAboutADamagedVideo) {
    const ClipStore store(root() / "Clips", testing::freshKey());
    const fs::path partial = store.makePartial(kID, MeetingPrivacyProfile::privat);
    const fs::path whole = root() / "whole.mp4";
    ASSERT_TRUE(testing::writeTestClip(whole, kSmallClip));
    // Cut before the index, which this file has at its end.
    const std::string bytes = testing::readFile(whole);
    testing::writeFile(partial / "clip.mp4", bytes.substr(0, bytes.size() / 2));
    const ClipPackage damaged = store.finalize(partial, manifest(kID));

    const files::UniqueFd video(::open(damaged.videoURL().c_str(), O_RDONLY | O_CLOEXEC));
    const testing::StderrCapture stderrText(root() / "stderr.txt");
    EXPECT_EQ(ClipFrameProcess(VARN_CLIP_FRAME)(damaged.manifest, kPNG, video.get()),
              ClipFrameMaker::Result(Unexpected(Failure::noFrame)));
    EXPECT_EQ(stderrText.text(), "");
}
#endif

}  // namespace
}  // namespace varn
