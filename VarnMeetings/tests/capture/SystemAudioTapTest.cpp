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
using Call = SimulatedAudioHost::Call;
using Format = AudioHost::StreamFormat;

// The simulated host, except that creating an aggregate device throws a plain
// std::runtime_error while `throws` is above zero: a failure that is not a CaptureError, as a
// host library or an allocation can raise.
class ThrowingAudioHost final : public AudioHost {
public:
    explicit ThrowingAudioHost(std::shared_ptr<SimulatedAudioHost> inner)
        : inner_(std::move(inner)) {}

    int throws = 0;

    std::uint64_t currentHostTime() const override { return inner_->currentHostTime(); }
    Status translatePID(int pid, ObjectID& process) const override {
        return inner_->translatePID(pid, process);
    }
    Status processObjects(std::vector<ObjectID>& processes) const override {
        return inner_->processObjects(processes);
    }
    Status processBundleID(ObjectID process, std::string& bundleID) const override {
        return inner_->processBundleID(process, bundleID);
    }
    Status processIsRunningInput(ObjectID process, bool& running) const override {
        return inner_->processIsRunningInput(process, running);
    }
    Status defaultDevice(bool input, ObjectID& device) const override {
        return inner_->defaultDevice(input, device);
    }
    Status deviceName(ObjectID device, std::string& name) const override {
        return inner_->deviceName(device, name);
    }
    Status deviceUID(ObjectID device, std::optional<std::string>& uid) const override {
        return inner_->deviceUID(device, uid);
    }
    Status createProcessTap(const TapDescription& description, ObjectID& tap) override {
        return inner_->createProcessTap(description, tap);
    }
    Status tapFormat(ObjectID tap, StreamFormat& format) const override {
        return inner_->tapFormat(tap, format);
    }
    Status destroyProcessTap(ObjectID tap) override { return inner_->destroyProcessTap(tap); }
    Status createAggregateDevice(const Json& description, ObjectID& device) override {
        if (throws > 0) {
            --throws;
            throw std::runtime_error("Gerät verschwunden");
        }
        return inner_->createAggregateDevice(description, device);
    }
    Status destroyAggregateDevice(ObjectID device) override {
        return inner_->destroyAggregateDevice(device);
    }
    Status createIOProc(ObjectID device, SerialQueue& queue, IOBlock block,
                        std::optional<ProcID>& proc) override {
        return inner_->createIOProc(device, queue, std::move(block), proc);
    }
    Status destroyIOProc(ObjectID device, ProcID proc) override {
        return inner_->destroyIOProc(device, proc);
    }
    Status startDevice(ObjectID device, ProcID proc) override {
        return inner_->startDevice(device, proc);
    }
    Status stopDevice(ObjectID device, ProcID proc) override {
        return inner_->stopDevice(device, proc);
    }
    Status addListener(SystemProperty property, std::function<void()> block,
                       ListenerID& listener) override {
        return inner_->addListener(property, std::move(block), listener);
    }
    Status removeListener(ListenerID listener) override { return inner_->removeListener(listener); }
    std::unique_ptr<InputEngine> makeInputEngine() override { return inner_->makeInputEngine(); }

private:
    std::shared_ptr<SimulatedAudioHost> inner_;
};

struct Delivery {
    std::vector<std::int16_t> samples;
    std::uint64_t hostTime;
};

class SystemAudioTapTest : public ::testing::Test {
protected:
    std::shared_ptr<SystemAudioTap> make(
        SystemAudioTap::Target target = SystemAudioTap::Target::global(),
        std::shared_ptr<AudioHost> host = nullptr) {
        if (!host) host = rig.host;
        auto tap = SystemAudioTap::make(std::move(target), std::move(host), rig.scheduler);
        tap->setRecoveryCallbacks({
            [this] { callbacks.push_back("interrupted"); },
            [this](const std::string& reason) { callbacks.push_back("retry " + reason); },
            [this](const std::optional<std::string>& device) {
                callbacks.push_back("reconnected " + device.value_or("-"));
            },
        });
        return tap;
    }
    SystemAudioTap::SampleHandler collect() {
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

TEST_F(SystemAudioTapTest, ConvertsInterleavedAndSeparateChannelBuffers) {
    for (const bool interleaved : {true, false}) {
        delivered.clear();
        rig.host->setTapFormat(Format::float32(48000, 2, interleaved));
        const auto tap = make();
        tap->start(collect());
        EXPECT_TRUE(tap->isRunning());
        EXPECT_EQ(tap->format(), Format::float32(48000, 2, interleaved));
        if (interleaved) {
            std::vector<float> frames(1024);
            for (std::size_t k = 0; k < frames.size(); ++k)
                frames[k] = k % 2 == 0 ? 0.5f : 0.25f;  // left 0.5, right 0.25
            rig.host->pushSystemAudio({frames}, 2, {123456789, true});
        } else {
            rig.host->pushSystemAudio(
                {std::vector<float>(512, 0.5f), std::vector<float>(512, 0.25f)}, 1,
                {123456789, true});
        }
        // Host time not valid: the host's current time stands in.
        rig.host->pushSystemAudio({std::vector<float>(interleaved ? 1024 : 512, 0.0f)}, 2,
                                  {5, false});
        rig.scheduler->runUntilIdle();
        ASSERT_EQ(delivered.size(), 2u) << interleaved;
        EXPECT_EQ(delivered[0].samples, std::vector<std::int16_t>(170, 12287)) << interleaved;
        EXPECT_EQ(delivered[0].hostTime, 123456789u);
        EXPECT_EQ(delivered[1].hostTime, rig.now());
        tap->stop();
    }
}

TEST_F(SystemAudioTapTest, ConvertsItsFragmentsAsOneSignal) {
    // Mono fragments of 1000 frames at 48 kHz: together they give a third as many 16 kHz
    // samples, not a third of each fragment rounded down.
    rig.host->setTapFormat(Format::float32(48000, 1, true));
    const auto tap = make();
    tap->start(collect());
    for (int fragment = 0; fragment < 3; ++fragment)
        rig.host->pushSystemAudio({std::vector<float>(1000, 0.5f)}, 1, {1, true});
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(
        delivered[0].samples.size() + delivered[1].samples.size() + delivered[2].samples.size(),
        1000u);
}

TEST_F(SystemAudioTapTest, SeparateBuffersWithoutDataCountInTheDivisor) {
    rig.host->setTapFormat(Format::float32(16000, 2, false));
    const auto tap = make();
    tap->start(collect());
    rig.host->pushSystemAudio({std::vector<float>(4, 0.5f), std::nullopt}, 1, {1, true});
    rig.host->pushSystemAudio({}, 1, {1, true});  // an empty list delivers nothing
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].samples, std::vector<std::int16_t>(4, 8191));
}

TEST_F(SystemAudioTapTest, DescribesTheTapAndTheAggregateDevice) {
    const auto own = rig.host->addProcess(::getpid(), "com.example.varn", false);
    const auto zoom = rig.host->addProcess(4242, "us.zoom.xos", true);
    auto tap = make();
    tap->start(collect());
    auto description = *rig.host->lastTapDescription();
    EXPECT_EQ(description.kind, AudioHost::TapDescription::Kind::stereoGlobal);
    EXPECT_EQ(description.processes, std::vector<AudioHost::ObjectID>{own});
    EXPECT_EQ(description.name, "Varn Meetings");
    EXPECT_TRUE(description.isPrivate);
    EXPECT_EQ(description.muteBehavior, AudioHost::TapDescription::MuteBehavior::unmuted);
    const Json aggregate = *rig.host->lastAggregateDescription();
    EXPECT_EQ(aggregate.at("name"), "Varn Meetings Tap");
    EXPECT_EQ(aggregate.at("uid").get<std::string>().substr(0, 14), "varn-meetings-");
    EXPECT_EQ(aggregate.at("master"), "speakers-uid");
    EXPECT_EQ(aggregate.at("private"), true);
    EXPECT_EQ(aggregate.at("stacked"), false);
    EXPECT_EQ(aggregate.at("tapautostart"), true);
    EXPECT_EQ(aggregate.at("subdevices"), Json::parse(R"([{"uid":"speakers-uid"}])"));
    EXPECT_EQ(aggregate.at("taps"),
              Json::array({Json{{"drift", true}, {"uid", description.uuid}}}));
    tap->stop();

    tap = make(SystemAudioTap::Target::processes({zoom}));
    tap->start(collect());
    description = *rig.host->lastTapDescription();
    EXPECT_EQ(description.kind, AudioHost::TapDescription::Kind::stereoMixdown);
    EXPECT_EQ(description.processes, std::vector<AudioHost::ObjectID>{zoom});
    tap->stop();

    // The own process cannot be found: the global tap excludes nothing.
    rig.host->fail(Call::translatePID, -1);
    tap = make();
    tap->start(collect());
    EXPECT_TRUE(rig.host->lastTapDescription()->processes.empty());

    EXPECT_EQ(CoreAudioProcesses::inputUsage(*rig.host),
              (std::vector<CallDetectionPolicy::Process>{{"com.example.varn", false},
                                                         {"us.zoom.xos", true}}));
    EXPECT_EQ(CoreAudioProcesses::processObjects(*rig.host, {"us.zoom.xos"}),
              std::vector<AudioHost::ObjectID>{zoom});
    EXPECT_TRUE(CoreAudioProcesses::processObjects(*rig.host, {}).empty());
    EXPECT_EQ(
        CoreAudioProcesses::defaultDeviceName(*rig.host, CoreAudioProcesses::Direction::output),
        "MacBook-Lautsprecher");
    EXPECT_EQ(
        CoreAudioProcesses::defaultDeviceName(*rig.host, CoreAudioProcesses::Direction::input),
        "Mikro A");
}

TEST_F(SystemAudioTapTest, EveryFailedStepLeavesNothingBehind) {
    struct Case {
        Call call;
        AudioHost::Status status;
        std::string text;
    };
    const std::vector<Case> cases{
        {Call::createProcessTap, -1,
         "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?) fehlgeschlagen (OSStatus -1)"},
        {Call::tapFormat, 561211770, "Tap-Format lesen fehlgeschlagen (OSStatus 561211770)"},
        {Call::defaultDevice, -2, "Standard-Ausgabe lesen fehlgeschlagen (OSStatus -2)"},
        {Call::deviceUID, -3, "Geräte-UID lesen fehlgeschlagen (OSStatus -3)"},
        {Call::createAggregateDevice, -4, "Aggregat-Gerät anlegen fehlgeschlagen (OSStatus -4)"},
        {Call::createIOProc, -5, "IOProc anlegen fehlgeschlagen (OSStatus -5)"},
        {Call::createIOProc, 0, "IOProc anlegen fehlgeschlagen (OSStatus 0)"},
        {Call::startDevice, -50, "Tap starten fehlgeschlagen (OSStatus -50)"},
    };
    for (const auto& c : cases) {
        rig.host->fail(c.call, c.status);
        const auto tap = make();
        const auto error = startError(*tap);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->description(), c.text);
        EXPECT_EQ(rig.host->liveObjects(), 0u) << c.text;
        EXPECT_FALSE(tap->isStarted());
        rig.host->clearFailures();
    }
    // A device without a UID: status 0.
    const auto anonymous = rig.host->addDevice("Ohne UID", std::nullopt);
    rig.host->setDefaultDevice(false, anonymous);
    EXPECT_EQ(startError(*make())->description(), "Geräte-UID lesen fehlgeschlagen (OSStatus 0)");
    rig.host->setDefaultDevice(false, rig.speakers);

    rig.host->setTapFormat(Format::int16(48000, 2));
    const auto error = startError(*make());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), CaptureError::Kind::unsupportedFormat);
    EXPECT_TRUE(error->description().starts_with("Format nicht unterstützt: "))
        << error->description();
    EXPECT_NE(error->description().find("16 bits/channel"), std::string::npos);
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

TEST_F(SystemAudioTapTest, RebuildsOnDeviceChangesAndRetriesUntilStopped) {
    const auto tap = make();
    tap->start(collect());
    EXPECT_EQ(startError(*tap)->kind(), CaptureError::Kind::alreadyRunning);
    const std::size_t live = rig.host->liveObjects();
    EXPECT_EQ(live, 5u);  // tap, aggregate, IO callback, two listeners

    // A notice that leaves the output as it is does nothing.
    rig.host->devicesChanged();
    rig.scheduler->runUntilIdle();
    EXPECT_TRUE(callbacks.empty());

    rig.host->fail(Call::startDevice, -9, -1);
    rig.host->setDefaultDevice(false, rig.headphones);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)"}));
    // Rebuilding counts as started.
    EXPECT_EQ(startError(*tap)->kind(), CaptureError::Kind::alreadyRunning);
    rig.scheduler->advance(1.0);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->liveObjects(), 2u);  // only the listeners between attempts

    tap->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    rig.scheduler->advance(0.5);  // the next attempt finds no handler and ends the loop
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.scheduler->pending(), 0u);

    // A stopped tap starts again and reconnects on the next change.
    rig.host->clearFailures();
    tap->start(collect());
    rig.host->setDefaultDevice(false, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks.back(), "reconnected MacBook-Lautsprecher");
    EXPECT_EQ(rig.host->liveObjects(), live);
}

TEST_F(SystemAudioTapTest, ARestartForgetsTheRecoveryOfTheStoppedRun) {
    const auto tap = make();
    tap->start(collect());
    const std::size_t live = rig.host->liveObjects();
    rig.host->fail(Call::startDevice, -9);
    rig.host->setDefaultDevice(false, rig.headphones);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)"}));

    // Stopped and started again while the retry waits.
    tap->stop();
    tap->start(collect());
    EXPECT_EQ(rig.host->liveObjects(), live);
    // The new run is not taken for one still recovering: it follows the next change at once.
    rig.host->setDefaultDevice(false, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Tap starten fehlgeschlagen (OSStatus -9)",
                             "interrupted", "reconnected MacBook-Lautsprecher"}));
    // The old retry's time comes and goes without a second chain.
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

    host->throws = 1;
    rig.host->setDefaultDevice(false, rig.headphones);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{"interrupted", "retry Gerät verschwunden"}));
    EXPECT_EQ(rig.host->liveObjects(), 2u);  // the tap made before the failure is gone again
    rig.scheduler->advance(0.5);
    EXPECT_EQ(callbacks.back(), "reconnected Kopfhörer");
    EXPECT_TRUE(tap->isRunning());

    // Later changes are noticed again.
    rig.host->setDefaultDevice(false, rig.speakers);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks.back(), "reconnected MacBook-Lautsprecher");
    EXPECT_EQ(callbacks.size(), 5u);
    tap->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

TEST_F(SystemAudioTapTest, DestroyingTheTapStopsIt) {
    {
        const auto tap = make();
        tap->start(collect());
        EXPECT_GT(rig.host->liveObjects(), 0u);
    }
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

}  // namespace
}  // namespace varn
