#include "varn/capture/ConsentAudioSink.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CaptureTestSupport.h"
#include "varn/platform/Files.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Path = std::filesystem::path;
using testing::keepingAudio;
using Section = AudioTimeline::Section;

std::size_t entries(const Path& folder) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AudioTimeline, SidecarNames) {
    EXPECT_EQ(AudioTimeline::url("/m/mic/rec-20250304-050607-0123456789ab.wav.part"),
              Path("/m/mic/rec-20250304-050607-0123456789ab.timeline.json"));
    EXPECT_EQ(AudioTimeline::url("/m/mic/rec-20250304-050607-0123456789ab.wav"),
              Path("/m/mic/rec-20250304-050607-0123456789ab.timeline.json"));
    EXPECT_EQ(AudioTimeline::url("/m/take.part"), Path("/m/take.timeline.json"));
    EXPECT_EQ(AudioTimeline::url("/m/take.ogg"), Path("/m/take.ogg.timeline.json"));
}

TEST(AudioTimeline, BeginContinuesReplacesOrAdds) {
    AudioTimeline timeline;
    EXPECT_TRUE(timeline.begin(0, 3.5));  // the first buffer always opens a section
    // Within 0.2 s of the expected time: the same section.
    EXPECT_FALSE(timeline.begin(16000, 4.5));
    EXPECT_FALSE(timeline.begin(16000, 4.65));
    EXPECT_FALSE(timeline.begin(16000, 4.35));
    EXPECT_TRUE(timeline.begin(16000, 4.8));
    EXPECT_EQ(timeline.sections, (std::vector<Section>{{0, 3.5}, {16000, 4.8}}));
    // A section that received no samples has its time replaced.
    EXPECT_TRUE(timeline.begin(16000, 9.0));
    EXPECT_EQ(timeline.sections, (std::vector<Section>{{0, 3.5}, {16000, 9.0}}));
    EXPECT_EQ(timeline.encoded(),
              R"({"sections":[{"sample":0,"t":3.5},{"sample":16000,"t":9.0}]})");
}

class AudioTimelineFileTest : public testing::SandboxTest {};

TEST_F(AudioTimelineFileTest, ReadsOnlyUsableSidecars) {
    const Path track = root() / "rec-a.wav";
    EXPECT_FALSE(AudioTimeline::read(track));
    const struct {
        const char* text;
        bool usable;
    } cases[] = {
        {R"({"sections":[{"t":0.5,"sample":16}]})", true},
        {R"({"sections":[]})", false},
        {R"({"sections":{}})", false},
        {R"({"sections":[{"sample":"0","t":1}]})", false},
        {R"([1,2])", false},
        {"{", false},
    };
    for (const auto& c : cases) {
        testing::writeFile(AudioTimeline::url(track), c.text);
        const auto timeline = AudioTimeline::read(track);
        EXPECT_EQ(timeline.has_value(), c.usable) << c.text;
    }
    testing::writeFile(AudioTimeline::url(track), R"({"sections":[{"t":0.5,"sample":16}]})");
    EXPECT_EQ(AudioTimeline::read(root() / "rec-a.wav.part")->sections,
              (std::vector<Section>{{16, 0.5}}));
}

class ConsentAudioSinkTest : public testing::SandboxTest {
protected:
    Path folder() const { return root() / "privat" / "m-1" / "mic"; }
    std::unique_ptr<ConsentAudioSink> make(const ConsentRecord& consent = keepingAudio()) {
        return std::make_unique<ConsentAudioSink>(folder(), consent, *env);
    }

    static mode_t modeOf(const Path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    std::shared_ptr<ManualEnv> env = std::make_shared<ManualEnv>(1'741'064'767.0);
};

TEST_F(ConsentAudioSinkTest, RefusesConsentsThatDoNotKeepAudio) {
    const ConsentRecord refused[] = {
        ConsentRecord::memoryOnly(),  // valid, but keeps no audio
        {RecordingMode::consentAudio, 1.0, ConsentRecord::Channel::none, std::nullopt},
        {RecordingMode::consentAudio, std::nullopt, ConsentRecord::Channel::chat, std::nullopt},
    };
    for (const auto& consent : refused) {
        try {
            make(consent);
            FAIL() << "made a sink";
        } catch (const ConsentAudioSink::Failure& failure) {
            EXPECT_EQ(failure.code(), ConsentAudioSink::Failure::Code::noConsent);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(ConsentAudioSinkTest, WritesTheSidecarWhenTheTimelineChanges) {
    const auto sink = make();
    const Path sidecar = sink->timelineURL();
    EXPECT_EQ(sidecar, AudioTimeline::url(sink->spool()->partURL()));
    const std::vector<std::int16_t> second(16000, 7);

    sink->append({}, 1.0);  // empty: ignored entirely
    EXPECT_TRUE(sink->currentTimeline().sections.empty());
    sink->append(second, 3.5);
    env->runUntilIdle();
    EXPECT_EQ(testing::readFile(sidecar), R"({"sections":[{"sample":0,"t":3.5}]})");
    // The continuing buffer writes nothing: the removed sidecar stays away.
    std::filesystem::remove(sidecar);
    sink->append(second, 4.5);
    env->runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(sidecar));

    sink->append(second, 5.8);  // 0.3 s late: a new section at the file position
    env->runUntilIdle();
    EXPECT_EQ(testing::readFile(sidecar),
              R"({"sections":[{"sample":0,"t":3.5},{"sample":32000,"t":5.8}]})");

    const auto url = sink->finalize();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->extension(), ".wav");
    EXPECT_EQ(AudioTimeline::url(*url), sidecar);
    EXPECT_EQ(std::filesystem::file_size(*url), 44u + 3 * 32000);
    EXPECT_EQ(AudioTimeline::read(*url)->sections, (std::vector<Section>{{0, 3.5}, {32000, 5.8}}));
    EXPECT_EQ(sink->finalize(), url);  // the spool keeps its first result

    sink->discard();
    EXPECT_EQ(entries(folder()), 0u);
}

TEST_F(ConsentAudioSinkTest, PositionsLeaveOutWhatTheSpoolDropped) {
    const auto sink = make();
    sink->spool()->setPendingCap(20000);
    sink->append(std::vector<std::int16_t>(16000, 1), 0);
    // Refused whole by the spool; its section gets the next buffer's time instead of a second
    // section at the same file position.
    sink->append(std::vector<std::int16_t>(16000, 2), 10);
    env->advance(1);  // the tick writes what is pending
    sink->append(std::vector<std::int16_t>(1600, 3), 20);
    EXPECT_EQ(sink->spool()->droppedSamples(), 16000);
    EXPECT_EQ(sink->currentTimeline().sections, (std::vector<Section>{{0, 0}, {16000, 20}}));
    const auto url = sink->finalize();
    ASSERT_TRUE(url);
    EXPECT_EQ(std::filesystem::file_size(*url), 44u + 2 * 17600);
}

TEST_F(ConsentAudioSinkTest, HaltedSinksKeepNothingMore) {
    const auto sink = make();
    sink->append(std::vector<std::int16_t>(1600, 5), 0);
    sink->haltWriting();
    EXPECT_TRUE(sink->isHalted());
    // The spool is already finished: its ".wav" file and the sidecar are on disk.
    const auto finished = sink->spool()->finish();
    ASSERT_TRUE(finished.url);
    EXPECT_EQ(std::filesystem::file_size(*finished.url), 44u + 3200);
    EXPECT_TRUE(std::filesystem::exists(sink->timelineURL()));
    sink->append(std::vector<std::int16_t>(1600, 5), 60);
    EXPECT_EQ(sink->currentTimeline().sections, (std::vector<Section>{{0, 0}}));
    EXPECT_EQ(sink->spool()->pendingSamples(), 0);
}

// Sets the process's file mode mask for its lifetime.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

TEST_F(ConsentAudioSinkTest, EveryFileOfTheTrackIsOwnerOnly) {
    // The common mask, under which a file made with the default mode is readable by all.
    const ScopedUmask mask(022);
    const auto sink = make();
    // A sidecar left readable by all (an older version wrote them so) is replaced by a
    // private one at the first write.
    testing::writeFile(sink->timelineURL(), "{}");
    ASSERT_EQ(::chmod(sink->timelineURL().c_str(), 0644), 0);
    sink->append(std::vector<std::int16_t>(1600, 5), 2);
    env->runUntilIdle();
    EXPECT_EQ(testing::readFile(sink->timelineURL()), R"({"sections":[{"sample":0,"t":2.0}]})");
    EXPECT_EQ(modeOf(sink->timelineURL()), files::kPrivateFileMode);
    EXPECT_EQ(modeOf(sink->spool()->partURL()), files::kPrivateFileMode);
    EXPECT_EQ(modeOf(folder()), files::kPrivateFolderMode);
    // Rewritten at the next change and at the end.
    sink->append(std::vector<std::int16_t>(1600, 5), 9);
    const auto url = sink->finalize();
    ASSERT_TRUE(url);
    EXPECT_EQ(AudioTimeline::read(*url)->sections, (std::vector<Section>{{0, 2}, {1600, 9}}));
    EXPECT_EQ(modeOf(sink->timelineURL()), files::kPrivateFileMode);
    EXPECT_EQ(modeOf(*url), files::kPrivateFileMode);
    EXPECT_EQ(entries(folder()), 2u);  // no temporary file left beside them
}

TEST_F(ConsentAudioSinkTest, SidecarWriteErrorsAreSwallowed) {
    const auto sink = make();
    // A folder in the sidecar's place makes every write fail.
    files::createDirectories(sink->timelineURL());
    sink->append(std::vector<std::int16_t>(1600, 5), 2);
    env->runUntilIdle();
    const auto url = sink->finalize();
    ASSERT_TRUE(url);
    EXPECT_EQ(std::filesystem::file_size(*url), 44u + 3200);
    EXPECT_TRUE(std::filesystem::is_directory(sink->timelineURL()));
}

}  // namespace
}  // namespace varn
