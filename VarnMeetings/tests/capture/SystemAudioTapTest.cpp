/*
 * Drives a SystemAudioTap against a simulated audio host and a scheduler advanced by hand, so that
 * recording, conversion and recovery run without a sound card or real waiting. A test builds a tap
 * with make(), starts it with collect(), then changes the host: it pushes buffers, swaps the
 * default device or orders failures. What the tap hands on lands in `delivered`, what it reports
 * about recovery in `callbacks`. The scheduler has to run before either is checked, except after
 * stop(), which delivers by itself. The host's count of live objects shows whether anything was
 * left open.
 */
#include "varn/capture/SystemAudioTap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "CaptureRig.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/CoreAudioProcesses.h"
#include "varn/testing/FailureOf.h"

namespace varn {
namespace {

using testing::CaptureRig;
using Call = testing::SimulatedAudioHost::Call;
using Code = AudioError::Code;
using Direction = AudioHost::Direction;

// The simulated host, except that a recording throws a plain std::runtime_error while `throws`
// is above zero: a failure that is not an AudioError, as a host library or an allocation can
// raise.
class ThrowingAudioHost final : public AudioHost {
public:
    // Shares the simulated host with the rig: device changes a test makes on `rig.host` still
    // reach a tap that talks to this wrapper.
    explicit ThrowingAudioHost(std::shared_ptr<testing::SimulatedAudioHost> inner)
        : inner_(std::move(inner)) {}

    // Number of coming record() calls that throw. It is set after start(), so that the first
    // recording opens and the failure hits the rebuild.
    int throws = 0;

    std::uint64_t currentHostTime() const override { return inner_->currentHostTime(); }
    Expected<Recording, AudioError> record(const Source& source, const Format& format,
                                           SerialQueue& queue, Handler handler) override {
        // Counted down before the throw, so that a value of 1 fails one attempt and the retry goes
        // through. The inner host is not asked on a failing call and so has nothing open from it.
        if (throws > 0) {
            --throws;
            throw std::runtime_error("Gerät verschwunden");
        }
        return inner_->record(source, format, queue, std::move(handler));
    }
    Expected<std::optional<Device>, AudioError> defaultDevice(Direction direction) const override {
        return inner_->defaultDevice(direction);
    }
    Expected<ObjectID, AudioError> translatePID(int pid) const override {
        return inner_->translatePID(pid);
    }
    Expected<std::vector<ObjectID>, AudioError> processObjects() const override {
        return inner_->processObjects();
    }
    Expected<std::string, AudioError> processBundleID(ObjectID process) const override {
        return inner_->processBundleID(process);
    }
    Expected<bool, AudioError> processIsRunningInput(ObjectID process) const override {
        return inner_->processIsRunningInput(process);
    }
    Expected<Observation, AudioError> observe(std::function<void(Change)> observer) override {
        return inner_->observe(std::move(observer));
    }

private:
    std::shared_ptr<testing::SimulatedAudioHost> inner_;
};

// One call of the sample handler. The samples are copied, since the span handed to the handler
// does not own them.
struct Delivery {
    std::vector<std::int16_t> samples;
    std::uint64_t hostTime;
};

class SystemAudioTapTest : public ::testing::Test {
protected:
    // A null host stands for the rig's own, because a default argument cannot name the non-static
    // member `rig`. Taps made here report into the same `callbacks`, which is not cleared between
    // the taps of one test.
    std::shared_ptr<SystemAudioTap> make(
        SystemAudioTap::Target target = SystemAudioTap::Target::global(),
        std::shared_ptr<AudioHost> host = nullptr) {
        if (!host) host = rig.host;
        auto tap = SystemAudioTap::make(std::move(target), std::move(host), *rig.env);
        tap->setRecoveryCallbacks(testing::noteRecoveryIn(callbacks));
        return tap;
    }
    SystemAudioTap::SampleHandler collect() {
        // Writes through `this`, so a tap must not outlive the fixture; the tests keep their taps
        // as locals of the test body.
        return [this](std::span<const std::int16_t> samples, std::uint64_t hostTime) {
            delivered.push_back({{samples.begin(), samples.end()}, hostTime});
        };
    }
    std::optional<CaptureError> startError(SystemAudioTap& tap) {
        return testing::failureOf<CaptureError>([&] { tap.start(collect()); });
    }

    CaptureRig rig;
    std::vector<Delivery> delivered;
    std::vector<std::string> callbacks;
};

TEST_F(SystemAudioTapTest, MixesEachBufferToMonoAndConvertsIt) {
    // The expected value is the mean of the channels times 32767, cut off and not rounded: (0.5 +
    // 0.25) / 2 = 0.375 gives 12287.6, so 12287. The count is 512 frames scaled to 16 kHz: 512 / 3
    // = 170.7 gives 170 at 48 kHz, and 512 / 2 = 256 at 32 kHz.
    struct Case {
        AudioHost::Format format;
        std::vector<float> frame;
        std::size_t samples;
        std::int16_t value;
    };
    for (const auto& c :
         {Case{{48000, 2}, {0.5f, 0.25f}, 170, 12287}, Case{{16000, 1}, {0.5f}, 512, 16383},
          Case{{32000, 4}, {1.0f, 0.0f, -0.5f, 0.5f}, 256, 8191}}) {
        SCOPED_TRACE(c.format.describe());
        delivered.clear();
        rig.host->setFormat(Direction::output, c.format);
        const auto tap = make();
        tap->start(collect());
        EXPECT_TRUE(tap->isRunning());
        EXPECT_EQ(tap->format(), c.format);
        std::vector<float> frames;
        for (int k = 0; k < 512; ++k)
            frames.insert(frames.end(), c.frame.begin(), c.frame.end());
        ASSERT_TRUE(rig.host->push(Direction::output, frames, 123456789));
        // An empty buffer delivers nothing.
        ASSERT_TRUE(rig.host->push(Direction::output, {}, 5));
        rig.scheduler->runUntilIdle();
        // One delivery for two pushes: the handler is not called for the empty buffer, so its time
        // 5 shows up nowhere.
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].samples, std::vector<std::int16_t>(c.samples, c.value));
        EXPECT_EQ(delivered[0].hostTime, 123456789u);
        tap->stop();
    }
}

TEST_F(SystemAudioTapTest, ConvertsItsFragmentsAsOneSignal) {
    // Mono fragments of 1000 frames at 48 kHz: together they give a third as many 16 kHz
    // samples, not a third of each fragment rounded down.
    rig.host->setFormat(Direction::output, {48000, 1});
    const auto tap = make();
    tap->start(collect());
    for (int fragment = 0; fragment < 3; ++fragment)
        ASSERT_TRUE(rig.host->push(Direction::output, std::vector<float>(1000, 0.5f), 1));
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(delivered.size(), 3u);
    // Cutting off each fragment by itself would give 3 * 333 = 999; the last sample is there
    // because the conversion carries its position from one fragment to the next.
    EXPECT_EQ(
        delivered[0].samples.size() + delivered[1].samples.size() + delivered[2].samples.size(),
        1000u);
}

TEST_F(SystemAudioTapTest, StopHandsOnWhatWasRecordedFirst) {
    const auto tap = make();
    tap->start(collect());
    ASSERT_TRUE(rig.host->push(Direction::output, testing::frames(480, 2, 0.5f), 7));
    // The scheduler does not run in between: stop() itself must bring out the buffer that is still
    // waiting, or the last audio would be lost.
    tap->stop();
    ASSERT_EQ(delivered.size(), 1u) << "delivered before stop returned";
    EXPECT_EQ(delivered[0].samples.size(), 160u);
    EXPECT_FALSE(rig.host->push(Direction::output, testing::frames(480, 2, 0.5f), 8));
}

TEST_F(SystemAudioTapTest, RecordsTheTargetsSource) {
    const auto own = rig.host->addProcess(::getpid(), "varn", false);
    const auto zoom = rig.host->addProcess(4242, "us.zoom.xos", true);
    auto tap = make();
    tap->start(collect());
    EXPECT_EQ(rig.host->lastSource(), AudioHost::Source::outputMix());
    tap->stop();
    tap = make(SystemAudioTap::Target::processes({zoom}));
    tap->start(collect());
    EXPECT_EQ(rig.host->lastSource(), AudioHost::Source::of({zoom}));
    tap->stop();

    EXPECT_EQ(CoreAudioProcesses::processObject(*rig.host, ::getpid()), own);
    EXPECT_EQ(CoreAudioProcesses::inputUsage(*rig.host),
              (std::vector<CallDetectionPolicy::Process>{{"varn", false}, {"us.zoom.xos", true}}));
    // Bundle IDs are turned into process objects; an empty list gives an empty result and not
    // every process.
    EXPECT_EQ(CoreAudioProcesses::processObjects(*rig.host, {"us.zoom.xos"}),
              std::vector<AudioHost::ObjectID>{zoom});
    EXPECT_TRUE(CoreAudioProcesses::processObjects(*rig.host, {}).empty());
    EXPECT_EQ(CoreAudioProcesses::defaultDeviceName(*rig.host, Direction::output),
              "MacBook-Lautsprecher");
    EXPECT_EQ(CoreAudioProcesses::defaultDeviceName(*rig.host, Direction::input), "Mikro A");
    rig.host->fail(Call::translatePID, {Code::noServer, 6});
    EXPECT_EQ(CoreAudioProcesses::processObject(*rig.host, ::getpid()), std::nullopt);
}

TEST_F(SystemAudioTapTest, EveryFailedStartLeavesNothingBehind) {
    const std::string createTap = "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?)";
    // The error's code, not its number, picks the step named in the text: noProcess and noDevice
    // both carry 5 but name the process tap and the default output. The number is printed negated,
    // 6 as OSStatus -6. All six errors are raised by the same record call.
    const std::vector<std::pair<AudioError, std::string>> cases{
        {{Code::noServer, 6}, createTap + " fehlgeschlagen (OSStatus -6)"},
        {{Code::noProcess, 5}, createTap + " fehlgeschlagen (OSStatus -5)"},
        {{Code::noDevice, 5}, "Standard-Ausgabe lesen fehlgeschlagen (OSStatus -5)"},
        {{Code::refused, 3}, "Tap starten fehlgeschlagen (OSStatus -3)"},
        {{Code::timedOut, 8}, "Tap starten fehlgeschlagen (OSStatus -8)"},
        {{Code::unsupported, 19}, "Tap starten fehlgeschlagen (OSStatus -19)"},
    };
    for (const auto& [error, text] : cases) {
        rig.host->fail(Call::record, error);
        const auto tap = make();
        const auto failure = startError(*tap);
        ASSERT_TRUE(failure) << text;
        EXPECT_EQ(failure->description(), text);
        // A failed start must give back the observation of device changes too, not just the
        // recording.
        EXPECT_EQ(rig.host->liveObjects(), 0u) << text;
        EXPECT_FALSE(tap->isStarted());
    }
    // No default output at all.
    rig.host->setDefaultDevice(Direction::output, 0);
    EXPECT_EQ(startError(*make())->description(),
              "Standard-Ausgabe lesen fehlgeschlagen (OSStatus -5)");
    // Put back, or the next start would fail for want of a device and not because of the format.
    rig.host->setDefaultDevice(Direction::output, rig.speakers);

    // A recording without frames to convert.
    rig.host->setFormat(Direction::output, {0, 2});
    const auto error = startError(*make());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CaptureError::Kind::unsupportedFormat);
    EXPECT_EQ(error->description(),
              "Format nicht unterstützt: 0 Hz, 2 Kanäle, 32-bit float "
              "verschränkt");
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

TEST_F(SystemAudioTapTest, RebuildsOnDeviceChangesAndRetriesUntilStopped) {
    const auto tap = make();
    tap->start(collect());
    EXPECT_EQ(startError(*tap)->kind(), CaptureError::Kind::alreadyRunning);
    EXPECT_EQ(rig.host->liveObjects(), 2u);  // the recording and the observation

    // A notice that leaves the output as it is does nothing.
    rig.host->devicesChanged();
    rig.scheduler->runUntilIdle();
    EXPECT_TRUE(callbacks.empty());

    // A count of -1 keeps the failure in force until clearFailures(), so no retry in this stretch
    // can succeed.
    rig.host->fail(Call::record, {Code::refused, 9}, -1);
    // The change interrupts the recording and the first rebuild is tried at once, without a wait;
    // its failure brings the first retry notice.
    rig.host->setDefaultDevice(Direction::output, rig.headphones);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)"}));
    // Rebuilding counts as started.
    EXPECT_EQ(startError(*tap)->kind(), CaptureError::Kind::alreadyRunning);
    // Retries come half a second apart, so one second adds two more reports to the two above.
    rig.scheduler->advance(1.0);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->liveObjects(), 1u);  // only the observation between attempts

    // Stopped between two attempts: the next one is still scheduled, but stop() gives back the
    // observation at once.
    tap->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    rig.scheduler->advance(0.5);  // the next attempt finds no handler and ends the loop
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.scheduler->pending(), 0u);

    // A stopped tap starts again and reconnects on the next change.
    rig.host->clearFailures();
    tap->start(collect());
    rig.host->setDefaultDevice(Direction::output, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks.back(), "reconnected MacBook-Lautsprecher");
    EXPECT_EQ(rig.host->liveObjects(), 2u);
}

TEST_F(SystemAudioTapTest, ARecordingThatEndsIsRebuilt) {
    const auto tap = make();
    tap->start(collect());
    rig.host->endRecordings(Direction::input);
    rig.scheduler->runUntilIdle();
    EXPECT_TRUE(callbacks.empty()) << "the microphone's end is not the tap's";
    rig.host->endRecordings(Direction::output);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks,
              (std::vector<std::string>{"interrupted", "reconnected MacBook-Lautsprecher"}));
    // These samples must reach the handler given to start(), which the rebuild has to carry over.
    ASSERT_TRUE(rig.host->push(Direction::output, testing::frames(480, 2, 0.5f), 7));
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(delivered.size(), 1u);
    tap->stop();
}

TEST_F(SystemAudioTapTest, ARestartForgetsTheRecoveryOfTheStoppedRun) {
    const auto tap = make();
    tap->start(collect());
    const std::size_t live = rig.host->liveObjects();
    rig.host->fail(Call::record, {Code::refused, 9});
    rig.host->setDefaultDevice(Direction::output, rig.headphones);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)"}));

    // Stopped and started again while the retry waits.
    tap->stop();
    // start() must drop the recovery state while the old attempt is still scheduled. If that
    // attempt took the new run for its own, it would open a second recording beside this one.
    tap->start(collect());
    EXPECT_EQ(rig.host->liveObjects(), live);
    // The new run is not taken for one still recovering: it follows the next change at once.
    rig.host->setDefaultDevice(Direction::output, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)",
                             "interrupted", "reconnected MacBook-Lautsprecher"}));
    // The old retry's time comes and goes without a second recording.
    rig.scheduler->advance(1.0);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->liveObjects(), live);
    EXPECT_EQ(rig.scheduler->pending(), 0u);
    tap->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

TEST_F(SystemAudioTapTest, AnyFailureOfARebuildIsRetriedAndLeavesNothingBehind) {
    const auto host = std::make_shared<ThrowingAudioHost>(rig.host);
    const auto tap = make(SystemAudioTap::Target::global(), host);
    tap->start(collect());

    // One failure: the rebuild's first attempt throws, and the retry half a second later finds the
    // counter at 0.
    host->throws = 1;
    rig.host->setDefaultDevice(Direction::output, rig.headphones);
    rig.scheduler->runUntilIdle();
    // The text of a plain exception is its what(), without the step and OSStatus that an
    // AudioError's message has.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"interrupted", "retry Gerät verschwunden"}));
    EXPECT_EQ(rig.host->liveObjects(), 1u);  // the observation only
    rig.scheduler->advance(0.5);
    EXPECT_EQ(callbacks.back(), "reconnected Kopfhörer");
    EXPECT_TRUE(tap->isRunning());

    // Later changes are noticed again.
    rig.host->setDefaultDevice(Direction::output, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks.back(), "reconnected MacBook-Lautsprecher");
    // Five in all: interrupted, retry, reconnected, then interrupted, reconnected.
    EXPECT_EQ(callbacks.size(), 5u);
    tap->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

TEST_F(SystemAudioTapTest, DestroyingTheTapStopsIt) {
    {
        // This is the one reference the test holds. If the tap's own handlers kept a strong
        // reference, it would live on past this block and the count would stay above 0.
        const auto tap = make();
        tap->start(collect());
        EXPECT_GT(rig.host->liveObjects(), 0u);
    }
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

}  // namespace
}  // namespace varn
