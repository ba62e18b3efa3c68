/*
 * Drives the sound engine against a recording output and a manually advanced clock, so timing is
 * exact and no real sound is needed. Each test builds its engine through make(), plays cues, moves
 * the time line forward and then reads from the output what was started, stopped or is still
 * sounding. Engines made within one test share that output and its list of playbacks. Work the
 * engine puts on its queue runs only when the test advances or drains the Env.
 */
#include "varn/dictation/VarnSoundEngine.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "varn/platform/ManualEnv.h"
#include "varn/testing/NoSoundServer.h"
#include "varn/testing/RecordingAudioOutput.h"

namespace varn {
namespace {

using testing::RecordingAudioOutput;
using Timecode = VarnDSP::Timecode;

// Holds the clock and the recording output that the engines of one test share. GoogleTest builds a
// new fixture for each test, so playbacks and start counts begin at zero.
class VarnSoundEngineTest : public ::testing::Test {
protected:
    std::unique_ptr<VarnSoundEngine> make(std::int64_t voices, double idleStopDelay = 0.5,
                                          VarnTheme theme = VarnTheme::studio) {
        return std::make_unique<VarnSoundEngine>(theme, Timecode::none, voices, idleStopDelay,
                                                 output, *env);
    }

    // The output tells its observers, and the engine handles the change on its idle queue.
    void changeConfiguration() {
        output->postConfigurationChange();
        // Without draining the queue the assertions would look at the engine before it has handled
        // the change.
        env->runUntilIdle();
    }

    // The engine's queue runs on the Env's scheduler; the output reads the same time line.
    std::shared_ptr<ManualEnv> env = Env::manual();
    // Declared after env because its initialiser reads env. The clock function holds a plain
    // pointer, which stays valid since members are destroyed in reverse order, the output before
    // the fixture's hold on env.
    std::shared_ptr<RecordingAudioOutput> output =
        std::make_shared<RecordingAudioOutput>([e = env.get()] { return e->queues().now(); });
};

TEST_F(VarnSoundEngineTest, CreationPreparesWithoutStarting) {
    // Out-of-range arguments are corrected, not refused: zero voices still gives one voice format,
    // and a delay of -3 becomes 0.
    const auto engine = make(0, -3);
    EXPECT_EQ(output->voiceFormats(),
              (std::vector<AudioOutput::Format>{{.sampleRate = 44100, .channels = 1}}));
    EXPECT_TRUE(output->isPrepared());
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->idleStopDelay(), 0);
    EXPECT_EQ(make(3, std::numeric_limits<double>::quiet_NaN())->idleStopDelay(), 0);
    EXPECT_EQ(engine->theme(), VarnTheme::studio);
    EXPECT_FALSE(engine->isMuted());

    // Without a sound server the default output has no device.
    try {
        // Has to exist before the engine is created and stay alive during the attempt. The try
        // block is used instead of EXPECT_THROW so that the error code can be checked too.
        const testing::NoSoundServer none;
        VarnSoundEngine noDevice(VarnTheme::studio, Timecode::none, 2, 0.5);
        ADD_FAILURE() << "created an engine without an output";
    } catch (const VarnSoundEngine::EngineError& error) {
        EXPECT_EQ(error.code(), VarnSoundEngine::EngineError::Code::noOutput);
    }
    // An output that exists but reports zero channels is refused with the same error type.
    const auto silent = std::make_shared<RecordingAudioOutput>(
        [] { return 0.0; }, AudioOutput::Format{.sampleRate = 48000, .channels = 0});
    EXPECT_THROW({ VarnSoundEngine other(VarnTheme::studio, Timecode::none, 1, 0, silent, *env); },
                 VarnSoundEngine::EngineError);
}

TEST_F(VarnSoundEngineTest, VoicesOverlapOrInterrupt) {
    const auto twoVoices = make(2);
    twoVoices->play(VarnSound::recordStart);
    // Only 10 ms pass, so the 120 ms recordStart is still sounding when the second cue begins.
    env->advance(0.01);
    twoVoices->play(VarnSound::pasteTick);
    const auto both = output->soundingAt(env->queues().now());
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].voice, 0u);
    EXPECT_EQ(both[1].voice, 1u);
    EXPECT_EQ(*both[0].buffer,
              VarnDSP::render(VarnSound::recordStart, VarnTheme::studio, Timecode::none));
    EXPECT_EQ(*both[1].buffer,
              VarnDSP::render(VarnSound::pasteTick, VarnTheme::studio, Timecode::none));
    // Silences the first engine, since its cues would otherwise still count as sounding on the
    // shared output below.
    twoVoices->stop();

    const auto oneVoice = make(1);
    oneVoice->play(VarnSound::polishDone);
    env->advance(0.01);
    oneVoice->play(VarnSound::recordStop);
    const auto sounding = output->soundingAt(env->queues().now());
    ASSERT_EQ(sounding.size(), 1u);
    // 6174 samples are the 140 ms of recordStop, so the newer cue is the one that survived.
    EXPECT_EQ(sounding[0].buffer->size(), 6174u);
    const auto all = output->playbacks();
    // The list spans both engines in order of play: recordStart, pasteTick, polishDone,
    // recordStop. Index 2 is therefore polishDone.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2].stoppedAt, env->queues().now());  // polishDone cut off by recordStop
}

TEST_F(VarnSoundEngineTest, IdleStopFollowsTheLastCue) {
    const auto engine = make(2, 0.5);
    engine->play(VarnSound::recordStart);
    EXPECT_TRUE(engine->isRunning());
    env->advance(0.3);
    engine->play(VarnSound::recordStop);  // postpones the stop
    env->advance(0.3);
    EXPECT_TRUE(engine->isRunning());
    env->advance(0.19);
    EXPECT_TRUE(engine->isRunning());
    env->advance(0.02);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(env->queues().pending(), 0u);

    // The next cue starts it again; stop() drops the pending idle stop.
    engine->play(VarnSound::pasteTick);
    EXPECT_TRUE(engine->isRunning());
    // Two starts for three cues: recordStop found the engine running and did not start it again.
    EXPECT_EQ(output->engineStarts(), 2u);
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
    // Moves well past the 0.5 s delay, so an idle stop left over from the cue would have run by
    // now.
    env->advance(1);
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(VarnSoundEngineTest, MutedEngineStaysStoppedAndFailedStartDropsTheCue) {
    const auto engine = make(2);
    engine->setMuted(true);
    EXPECT_TRUE(engine->isMuted());
    for (const VarnSound sound : allVarnSounds)
        engine->play(sound);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(output->playbacks().empty());
    engine->setMuted(false);

    output->setStartFails(true);
    engine->play(VarnSound::recordStart);
    EXPECT_FALSE(engine->isRunning());
    EXPECT_TRUE(output->playbacks().empty());
    output->setStartFails(false);
    // One playback in the end shows that the cue from the failed start was dropped, not kept and
    // played late.
    engine->play(VarnSound::recordStart);
    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(output->playbacks().size(), 1u);
}

TEST_F(VarnSoundEngineTest, ThemeVolumeAndConfigurationChanges) {
    const auto engine = make(1);
    engine->setTheme(VarnTheme::timber);
    EXPECT_EQ(engine->theme(), VarnTheme::timber);
    engine->play(VarnSound::rewriteDone);
    EXPECT_EQ(*output->playbacks().back().buffer,
              VarnDSP::render(VarnSound::rewriteDone, VarnTheme::timber, Timecode::none));

    // Volume is clamped to 0 to 1, and NaN is stored as 0.
    for (const auto& [written, stored] : {std::pair{0.5f, 0.5f},
                                          {-1.0f, 0.0f},
                                          {7.0f, 1.0f},
                                          {std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        engine->setVolume(written);
        EXPECT_EQ(engine->volume(), stored);
    }

    // While cues are active a lost output is restarted; once idle it stays stopped.
    output->dropEngine();
    changeConfiguration();
    EXPECT_TRUE(engine->isRunning());
    // The restart does not cancel the idle stop: 0.6 s is past the 0.5 s delay of the last cue.
    env->advance(0.6);
    EXPECT_FALSE(engine->isRunning());
    changeConfiguration();
    EXPECT_FALSE(engine->isRunning());

    engine->play(VarnSound::pasteTick);
    output->dropEngine();
    // A restart that fails during a configuration change leaves the engine stopped and lets no
    // exception out.
    output->setStartFails(true);
    changeConfiguration();
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(VarnSoundEngineTest, ReleasedEngineLeavesNoWork) {
    auto engine = make(2, 5);
    engine->play(VarnSound::recordStart);
    engine.reset();
    EXPECT_FALSE(output->isRunning());
    // Goes past the 5 s idle delay, then posts a change, so both a leftover timer and a leftover
    // observer would get their chance to act on the destroyed engine.
    env->advance(10);
    output->postConfigurationChange();
    env->runUntilIdle();
    EXPECT_FALSE(output->isRunning());
}

}  // namespace
}  // namespace varn
