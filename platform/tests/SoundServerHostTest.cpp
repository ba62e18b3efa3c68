// The system audio host, input engine and output against a private sound server.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>

#include "varn/platform/AudioHost.h"
#include "varn/platform/AudioOutput.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/NoSoundServer.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"
#include "varn/testing/TapRecorder.h"

namespace varn {
namespace {

using testing::eventually;
using testing::SoundServerTest;
using testing::TapRecorder;
using ObjectID = AudioHost::ObjectID;
using Property = AudioHost::SystemProperty;

std::string uidOf(const AudioHost& host, ObjectID device) {
    std::optional<std::string> uid;
    if (host.deviceUID(device, uid) != 0 || !uid) return "";
    return *uid;
}

std::string nameOf(const AudioHost& host, ObjectID device) {
    std::string name;
    if (host.deviceName(device, name) != 0) return "";
    return name;
}

ObjectID defaultOf(const AudioHost& host, bool input) {
    ObjectID device = 0;
    EXPECT_EQ(host.defaultDevice(input, device), 0);
    return device;
}

// What an input engine's tap received (its first channel).
class Heard {
public:
    InputEngine::TapBlock block() {
        return [this](const InputEngine::Buffer& buffer, const InputEngine::Time& time) {
            std::lock_guard guard(mutex_);
            if (!buffer.channels.empty()) {
                const auto channel = buffer.channels[0];
                const auto frames = std::min<std::size_t>(channel.size(), buffer.frameLength);
                samples_.insert(samples_.end(), channel.begin(),
                                channel.begin() + static_cast<std::ptrdiff_t>(frames));
            }
            times_.push_back(time);
        };
    }
    std::size_t frames() const {
        std::lock_guard guard(mutex_);
        return samples_.size();
    }
    std::vector<float> samples(std::size_t from = 0) const {
        std::lock_guard guard(mutex_);
        return {samples_.begin() + static_cast<std::ptrdiff_t>(std::min(from, samples_.size())),
                samples_.end()};
    }
    std::vector<InputEngine::Time> times() const {
        std::lock_guard guard(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<InputEngine::Time> times_;
};

// The loudest `frequency` over windows of a tenth of a second.
double loudest(const std::vector<float>& samples, double frequency, double rate) {
    const auto window = static_cast<std::size_t>(rate / 10);
    double best = 0;
    for (std::size_t at = 0; at + window <= samples.size(); at += window) {
        best = std::max(best, testing::level(std::span<const float>(samples).subspan(at, window),
                                             frequency, rate));
    }
    return best;
}

float tone(std::uint64_t frame, double frequency, double rate) {
    return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                              static_cast<double>(frame) / rate));
}

class SoundServerHostTest : public SoundServerTest {
protected:
    // A WAV file of a tone, for the players.
    std::filesystem::path toneFile(double frequency, double seconds) {
        const auto path = root() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
        testing::writeWav(path, testing::sine(frequency, seconds, 48000, 0.5f), 48000);
        return path;
    }

    // The index of the first loaded module of that name, for unloading it.
    std::string moduleOf(const std::string& name) {
        const auto listed = server().pactl({"list", "short", "modules"});
        std::istringstream lines(listed.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(name) != std::string::npos) return line.substr(0, line.find('\t'));
        }
        return "";
    }

    // The process object of a player's playback stream, once the server has it.
    ObjectID streamOf(const AudioHost& host, pid_t pid) {
        ObjectID process = 0;
        eventually([&] { return host.translatePID(pid, process) == 0 && process != 0; });
        return process;
    }
};

TEST(SoundServerAbsentTest, AnswersAsTheHostWithoutDevices) {
    const testing::NoSoundServer none;
    const auto host = AudioHost::system();
    ObjectID object = 7;
    EXPECT_EQ(host->defaultDevice(false, object), 0);
    EXPECT_EQ(object, 0u);
    std::vector<ObjectID> processes{1};
    EXPECT_EQ(host->processObjects(processes), 0);
    EXPECT_TRUE(processes.empty());
    EXPECT_EQ(host->translatePID(::getpid(), object), AudioHost::kUnsupportedOperation);
    EXPECT_EQ(host->createProcessTap({}, object), AudioHost::kUnsupportedOperation);
    const auto engine = host->makeInputEngine();
    EXPECT_EQ(engine->inputFormat().sampleRate, 0);
    EXPECT_EQ(engine->start(), AudioHost::kUnsupportedOperation);
    const auto output = AudioOutput::makeDefault();
    EXPECT_EQ(output->outputFormat(), AudioOutput::Format{});
    EXPECT_THROW(output->start(), AudioOutput::Failure);
}

TEST_F(SoundServerHostTest, DevicesDefaultsAndTheirChanges) {
    const auto host = AudioHost::system();
    const ObjectID output = defaultOf(*host, false);
    ASSERT_NE(output, 0u);
    EXPECT_EQ(uidOf(*host, output), "call");
    EXPECT_EQ(nameOf(*host, output), "Anruf");
    const ObjectID input = defaultOf(*host, true);
    ASSERT_NE(input, 0u);
    EXPECT_EQ(uidOf(*host, input), "mic");
    EXPECT_EQ(nameOf(*host, input), "Mikrofon");
    EXPECT_EQ(defaultOf(*host, false), output) << "a device keeps its object";

    std::map<Property, std::atomic<int>> heard;
    std::vector<AudioHost::ListenerID> listeners;
    for (const auto property :
         {Property::defaultOutputDevice, Property::defaultInputDevice, Property::devices}) {
        heard[property] = 0;
        AudioHost::ListenerID listener = 0;
        ASSERT_EQ(host->addListener(
                      property, [&heard, property] { ++heard[property]; }, listener),
                  0);
        listeners.push_back(listener);
    }

    ASSERT_EQ(server().pactl({"set-default-sink", "speakers"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::defaultOutputDevice] > 0; }));
    EXPECT_EQ(uidOf(*host, defaultOf(*host, false)), "speakers");
    EXPECT_EQ(heard[Property::defaultInputDevice], 0);

    ASSERT_EQ(server().pactl({"load-module", "module-null-sink", "sink_name=extra"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::devices] > 0; }));

    // A monitor records an output: it is no input.
    ASSERT_EQ(server().pactl({"set-default-source", "call.monitor"}).status, 0);
    EXPECT_TRUE(eventually([&] { return heard[Property::defaultInputDevice] > 0; }));
    EXPECT_EQ(defaultOf(*host, true), 0u);
    EXPECT_EQ(host->makeInputEngine()->inputFormat().sampleRate, 0);

    for (const auto listener : listeners)
        EXPECT_EQ(host->removeListener(listener), 0);
    EXPECT_NE(host->removeListener(listeners.front()), 0);
}

// libpulse's main loop thread blocks every signal; a fault in one of our callbacks there would
// end the process without a report unless the connection lets faults through again.
TEST_F(SoundServerHostTest, FaultsOnTheMainLoopThreadAreReported) {
    ASSERT_NE(defaultOf(*AudioHost::system(), false), 0u);
    int loops = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        std::string name;
        std::uint64_t blocked = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("SigBlk:")) blocked = std::stoull(line.substr(7), nullptr, 16);
        }
        if (name != "varn.pulse") continue;
        ++loops;
        EXPECT_EQ(blocked & (std::uint64_t{1} << (SIGSEGV - 1)), 0u) << task.path();
    }
    EXPECT_GT(loops, 0);
}

// With its server gone, the host makes a new libpulse context on every read, and libpulse reads
// the environment while making one. Sandboxed tests change the environment all the time, on
// another thread: both sides must take turns, or the reader walks a freed variable list.
TEST_F(SoundServerHostTest, ReadsWhileTheServerIsGoneTakeTurnsWithEnvironmentChanges) {
    const auto host = AudioHost::system();
    ASSERT_NE(defaultOf(*host, false), 0u);
    server().stop();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            ObjectID device = 0;
            (void)host->defaultDevice(false, device);
            ++reads;
        }
    });
    // Each new name grows the variable list, which glibc then moves.
    for (int round = 0; round < 3000 || reads.load() < 200; ++round) {
        const std::string name = "VARN_TRIAL_" + std::to_string(round % 400);
        environment::set(name, std::to_string(round));
        if (round % 3 == 0) environment::unset(name);
    }
    done.store(true);
    reader.join();
    for (int k = 0; k < 400; ++k)
        environment::unset("VARN_TRIAL_" + std::to_string(k));
    EXPECT_EQ(defaultOf(*host, false), 0u);
}

TEST_F(SoundServerHostTest, ProcessObjectsAreThePlaybackStreams) {
    const auto host = AudioHost::system();
    const auto player = server().play(toneFile(1000, 30), "call");
    ASSERT_TRUE(player);
    const ObjectID process = streamOf(*host, player->pid());
    ASSERT_NE(process, 0u);
    std::vector<ObjectID> processes;
    ASSERT_EQ(host->processObjects(processes), 0);
    EXPECT_NE(std::find(processes.begin(), processes.end(), process), processes.end());
    std::string binary;
    ASSERT_EQ(host->processBundleID(process, binary), 0);
    const auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(player->pid()) + "/exe");
    EXPECT_EQ(binary, executable.filename().string());
    bool input = true;
    ASSERT_EQ(host->processIsRunningInput(process, input), 0);
    EXPECT_FALSE(input);

    // This process records the microphone and plays: its stream's process uses an input.
    const auto engine = host->makeInputEngine();
    engine->installTap(4096, engine->inputFormat(), [](const auto&, const auto&) {});
    ASSERT_EQ(engine->start(), 0);
    const auto output = AudioOutput::makeDefault();
    const auto voice = output->attachVoice({.sampleRate = 48000, .channels = 1});
    output->start();
    voice->start();
    const ObjectID own = streamOf(*host, ::getpid());
    ASSERT_NE(own, 0u);
    ASSERT_EQ(host->processIsRunningInput(own, input), 0);
    EXPECT_TRUE(input);

    player->stop();
    EXPECT_TRUE(eventually([&] { return host->processBundleID(process, binary) != 0; }))
        << "a stream that ended is no process object any more";
}

TEST_F(SoundServerHostTest, TapRecordsTheNegotiatedFormatWithHostTimes) {
    const auto host = AudioHost::system();
    const auto player = server().play(toneFile(1000, 30), "call");
    const std::uint64_t before = HostClock::now();
    TapRecorder recording(*host, TapRecorder::global(), "call");
    ASSERT_EQ(recording.status(), 0);
    AudioHost::StreamFormat format;
    ASSERT_EQ(host->tapFormat(recording.tap(), format), 0);
    EXPECT_EQ(format, AudioHost::StreamFormat::float32(48000, 2, true));
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 24000; }));
    EXPECT_EQ(recording.channels(), 2u);
    // Stamped with when they play (a monitor sees frames a little before its output plays
    // them); each buffer follows the one before within the tolerance of a meeting's time line.
    const auto arrivals = recording.arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const auto& time = arrivals[i].time;
        EXPECT_TRUE(time.hostTimeValid);
        EXPECT_GE(time.hostTime + 100'000'000, before) << "at most a fragment's age early";
        EXPECT_LE(time.hostTime, HostClock::now() + 100'000'000)
            << "at most the output's latency ahead";
        if (i == 0) continue;
        const double expected = static_cast<double>(arrivals[i - 1].time.hostTime) +
                                static_cast<double>(arrivals[i - 1].frames) / 48000 * 1e9;
        EXPECT_NEAR(static_cast<double>(time.hostTime), expected, 0.2e9);
    }
    EXPECT_NE(host->tapFormat(recording.tap() + 1000, format), 0);
}

TEST_F(SoundServerHostTest, ProcessTapFollowsItsStreamWhenItsSinkGoes) {
    const auto host = AudioHost::system();
    const auto loaded = server().pactl({"load-module", "module-null-sink", "sink_name=room"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const auto player = server().play(toneFile(1000, 30), "room");
    const ObjectID process = streamOf(*host, player->pid());
    ASSERT_NE(process, 0u);
    TapRecorder recording(*host, TapRecorder::of(process), "call");
    ASSERT_EQ(recording.status(), 0);
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 9600; }));

    // The sink goes: the server moves the stream to the default output, the tap goes with it.
    std::string module = loaded.output;
    module.erase(module.find_last_not_of("\n") + 1);
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    const std::size_t moved = recording.frames();
    ASSERT_TRUE(eventually([&] { return recording.frames() >= moved + 24000; }));
    const auto after = recording.channel(0, moved + 4800);
    EXPECT_GT(testing::level(after, 1000, 48000), 0.3);
}

TEST_F(SoundServerHostTest, StartOnASinkThatWentIsRefused) {
    const auto host = AudioHost::system();
    const auto loaded = server().pactl({"load-module", "module-null-sink", "sink_name=room"});
    ASSERT_EQ(loaded.status, 0);
    std::string module = loaded.output;
    module.erase(module.find_last_not_of("\n") + 1);
    ObjectID tap = 0;
    ASSERT_EQ(host->createProcessTap(TapRecorder::global(), tap), 0);
    ObjectID aggregate = 0;
    ASSERT_EQ(host->createAggregateDevice(
                  Json{{"master", "room"}, {"taps", Json::array({Json{{"uid", "global-tap"}}})}},
                  aggregate),
              0);
    SerialQueue queue("test.tap");
    std::optional<AudioHost::ProcID> proc;
    ASSERT_EQ(host->createIOProc(
                  aggregate, queue, [](auto, const auto&) {}, proc),
              0);
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    EXPECT_LT(host->startDevice(aggregate, *proc), 0) << "the server's refusal";
    EXPECT_EQ(host->destroyIOProc(aggregate, *proc), 0);
    EXPECT_EQ(host->destroyAggregateDevice(aggregate), 0);
    EXPECT_EQ(host->destroyProcessTap(tap), 0);
    EXPECT_NE(host->destroyProcessTap(tap), 0) << "gone already";
}

TEST_F(SoundServerHostTest, MicrophoneRecordsTheDefaultSource) {
    const auto host = AudioHost::system();
    const auto feeder =
        server().feedMicrophone([](auto frame) { return tone(frame, 1500, 48000); });
    Heard heard;
    const auto engine = host->makeInputEngine();
    const auto format = engine->inputFormat();
    EXPECT_EQ(format.sampleRate, 48000);
    EXPECT_EQ(format.channels, 1u);
    // A format no server records is refused; the engine starts all the same with one it does.
    engine->installTap(4096, {.sampleRate = 48000, .channels = 100}, heard.block());
    EXPECT_LT(engine->start(), 0);
    EXPECT_FALSE(engine->isRunning());
    engine->installTap(4096, format, heard.block());
    engine->prepare();
    ASSERT_EQ(engine->start(), 0);
    EXPECT_TRUE(engine->isRunning());
    ASSERT_TRUE(eventually([&] { return heard.frames() >= 24000; }));
    EXPECT_GT(testing::level(heard.samples(4800), 1500, 48000), 0.4);
    const auto times = heard.times();
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_TRUE(times[i].hostTimeValid);
        EXPECT_GT(times[i].hostTime, times[i - 1].hostTime);
    }
    engine->stop();
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(SoundServerHostTest, VoiceProcessingIsTheEchoCancellingSource) {
    const auto host = AudioHost::system();
    const auto feeder =
        server().feedMicrophone([](auto frame) { return tone(frame, 1500, 48000); });
    EXPECT_NE(host->makeInputEngine()->setVoiceProcessingEnabled(true), 0)
        << "no echo canceller loaded";

    const auto loaded =
        server().pactl({"load-module", "module-echo-cancel", "aec_method=null", "source_master=mic",
                        "sink_master=call", "source_name=mic_ec", "sink_name=call_ec", "rate=32000",
                        "channels=1"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    Heard heard;
    const auto engine = host->makeInputEngine();
    ASSERT_EQ(engine->setVoiceProcessingEnabled(true), 0);
    const auto format = engine->inputFormat();
    EXPECT_EQ(format.sampleRate, 32000) << "the canceller's own format";
    engine->installTap(4096, format, heard.block());
    ASSERT_EQ(engine->start(), 0);
    ASSERT_TRUE(eventually([&] { return heard.frames() >= 16000; }));
    EXPECT_GT(loudest(heard.samples(), 1500, 32000), 0.3);
}

TEST_F(SoundServerHostTest, EngineHearsOfItsSourceGoing) {
    const auto host = AudioHost::system();
    const auto feeder = server().feedMicrophone([](auto) { return 0.1f; });
    Heard heard;
    const auto engine = host->makeInputEngine();
    engine->installTap(4096, engine->inputFormat(), heard.block());
    ASSERT_EQ(engine->start(), 0);
    std::atomic<int> changes = 0;
    const auto observer = engine->observeConfigurationChange([&changes] { ++changes; });
    ASSERT_EQ(server().pactl({"unload-module", moduleOf("module-pipe-source")}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes > 0; }));
    EXPECT_FALSE(engine->isRunning()) << "never moved to another source";
    EXPECT_EQ(engine->start(), AudioHost::kUnsupportedOperation) << "no input left";
    engine->removeObserver(observer);
}

TEST_F(SoundServerHostTest, VoicePlaysIntoTheDefaultOutput) {
    const auto host = AudioHost::system();
    const auto output = AudioOutput::makeDefault();
    EXPECT_EQ(output->outputFormat(), (AudioOutput::Format{.sampleRate = 48000, .channels = 2}));
    TapRecorder recording(*host, TapRecorder::global(), "call");
    ASSERT_EQ(recording.status(), 0);

    const auto voice = output->attachVoice({.sampleRate = 48000, .channels = 1});
    // No server takes a stream of 100 channels.
    const auto impossible = output->attachVoice({.sampleRate = 48000, .channels = 100});
    EXPECT_THROW(voice->start(), AudioOutput::Failure) << "the output is not started";
    output->start();
    EXPECT_TRUE(output->isRunning());
    voice->start();
    EXPECT_TRUE(voice->isPlaying());
    EXPECT_THROW(impossible->start(), AudioOutput::Failure);
    EXPECT_FALSE(impossible->isPlaying());

    output->setVolume(0.5f);
    const std::size_t before = recording.frames();
    voice->play(std::make_shared<const std::vector<float>>(testing::sine(1000, 0.4, 48000, 0.8f)));
    ASSERT_TRUE(eventually([&] { return recording.frames() >= before + 48000; }));
    EXPECT_NEAR(loudest(recording.channel(0, before), 1000, 48000), 0.4, 0.04)
        << "played at the output's volume";

    output->stop();
    EXPECT_FALSE(output->isRunning());
    EXPECT_FALSE(voice->isPlaying());
}

}  // namespace
}  // namespace varn
