// The system audio host and output against a private sound server.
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

#include "PulseConnection.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/AudioOutput.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/NoSoundServer.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"
#include "varn/testing/SourceRecorder.h"

namespace varn {
namespace {

using testing::eventually;
using testing::SoundServerTest;
using testing::SourceRecorder;
using ObjectID = AudioHost::ObjectID;
using Change = AudioHost::Change;
using Direction = AudioHost::Direction;
using Source = AudioHost::Source;
using VoiceProcessing = AudioHost::VoiceProcessing;

std::optional<AudioHost::Device> defaultOf(const AudioHost& host, Direction direction) {
    const auto device = host.defaultDevice(direction);
    EXPECT_TRUE(device.has_value());
    return device ? *device : std::nullopt;
}

std::string uidOf(const std::optional<AudioHost::Device>& device) {
    return device ? device->uid : std::string();
}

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

// Which changes an observer heard, and how often.
class Changes {
public:
    explicit Changes(AudioHost& host) {
        auto observed = host.observe([this](Change change) {
            std::lock_guard guard(mutex_);
            ++heard_[change];
        });
        EXPECT_TRUE(observed.has_value());
        if (observed) observation_ = std::move(*observed);
    }
    int count(Change change) const {
        std::lock_guard guard(mutex_);
        const auto found = heard_.find(change);
        return found == heard_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    std::map<Change, int> heard_;
    AudioHost::Observation observation_;
};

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
        eventually([&] {
            const auto found = host.translatePID(pid);
            process = found ? *found : 0;
            return process != 0;
        });
        return process;
    }
};

TEST(SoundServerAbsentTest, AnswersAsTheHostWithoutDevices) {
    const testing::NoSoundServer none;
    const auto host = AudioHost::system();
    const auto output = host->defaultDevice(Direction::output);
    ASSERT_TRUE(output.has_value());
    EXPECT_FALSE(output->has_value());
    const auto processes = host->processObjects();
    ASSERT_TRUE(processes.has_value());
    EXPECT_TRUE(processes->empty());
    EXPECT_EQ(host->translatePID(::getpid()).error().code, AudioError::Code::noServer);
    for (const auto& source : {Source::outputMix(), Source::input(VoiceProcessing::off)}) {
        const SourceRecorder recording(*host, source);
        ASSERT_TRUE(recording.error());
        EXPECT_EQ(recording.error()->code, AudioError::Code::noServer);
    }
    const auto audio = AudioOutput::makeDefault();
    EXPECT_EQ(audio->outputFormat(), AudioOutput::Format{});
    EXPECT_THROW(audio->start(), AudioOutput::Failure);
}

TEST_P(SoundServerHostTest, DevicesDefaultsAndTheirChanges) {
    const auto host = AudioHost::system();
    EXPECT_EQ(defaultOf(*host, Direction::output), (AudioHost::Device{"call", "Anruf"}));
    EXPECT_EQ(defaultOf(*host, Direction::input), (AudioHost::Device{"mic", "Mikrofon"}));

    const Changes changes(*host);
    ASSERT_EQ(server().pactl({"set-default-sink", "speakers"}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes.count(Change::defaultOutput) > 0; }));
    EXPECT_EQ(uidOf(defaultOf(*host, Direction::output)), "speakers");
    EXPECT_EQ(changes.count(Change::defaultInput), 0);

    ASSERT_EQ(server().pactl({"load-module", "module-null-sink", "sink_name=extra"}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes.count(Change::devices) > 0; }));

    // A monitor records an output: it is no input.
    ASSERT_EQ(server().pactl({"set-default-source", "call.monitor"}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes.count(Change::defaultInput) > 0; }));
    EXPECT_EQ(defaultOf(*host, Direction::input), std::nullopt);
    const SourceRecorder microphone(*host, Source::input(VoiceProcessing::off));
    ASSERT_TRUE(microphone.error());
    EXPECT_EQ(microphone.error()->code, AudioError::Code::noDevice);
}

// libpulse's main loop thread blocks every signal; a fault in one of our callbacks there would
// end the process without a report unless the connection lets faults through again.
TEST_P(SoundServerHostTest, FaultsOnTheMainLoopThreadAreReported) {
    ASSERT_TRUE(defaultOf(*AudioHost::system(), Direction::output));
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
TEST_P(SoundServerHostTest, ReadsWhileTheServerIsGoneTakeTurnsWithEnvironmentChanges) {
    const auto host = AudioHost::system();
    ASSERT_TRUE(defaultOf(*host, Direction::output));
    server().stop();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            (void)host->defaultDevice(Direction::output);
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
    EXPECT_EQ(host->defaultDevice(Direction::output).error().code, AudioError::Code::noServer);
}

// A server that went away is tried again after 0.5 s, then 1, 2 and 4 s, and every 4 s after
// that; a read in between answers at once without trying.
TEST_P(SoundServerHostTest, AServerThatWentIsTriedAgainLessAndLessOften) {
    const auto env = Env::manual();
    const auto connection = PulseConnection::open(server().address(), *env);
    ASSERT_TRUE(connection);
    std::atomic<int> lost{0};
    std::atomic<int> restored{0};
    const auto observer = connection->addObserver([&](PulseConnection::Event event, auto) {
        if (event == PulseConnection::Event::connectionLost) ++lost;
        if (event == PulseConnection::Event::connectionRestored) ++restored;
    });
    const auto serverBack = [&] {
        const std::string failure = server().start();
        ASSERT_TRUE(failure.empty()) << failure;
        EXPECT_FALSE(connection->defaults().has_value()) << "no attempt before it is due";
    };

    // Back before the first attempt: it connects with that attempt.
    server().stop();
    ASSERT_TRUE(eventually([&] { return lost == 1; }));
    serverBack();
    env->advance(PulseConnection::kFirstRetrySeconds - 0.01);
    EXPECT_FALSE(connection->connected());
    env->advance(0.01);
    EXPECT_TRUE(connection->connected());
    EXPECT_TRUE(eventually([&] { return restored == 1; }));

    // Away through attempts after 0.5, 1, 2 and 4 s: the next comes 4 s after the last.
    server().stop();
    ASSERT_TRUE(eventually([&] { return lost == 2; }));
    for (const double wait : {0.5, 1.0, 2.0, 4.0}) {
        env->advance(wait);
        EXPECT_EQ(connection->defaults().error().code, AudioError::Code::noServer);
    }
    serverBack();
    env->advance(PulseConnection::kLongestRetrySeconds - 0.01);
    EXPECT_FALSE(connection->connected());
    env->advance(0.01);
    EXPECT_TRUE(connection->connected());
    EXPECT_TRUE(connection->defaults().has_value());
    connection->removeObserver(observer);
}

TEST_P(SoundServerHostTest, ProcessObjectsAreThePlaybackStreams) {
    const auto host = AudioHost::system();
    const auto player = server().play(toneFile(1000, 30), "call");
    ASSERT_TRUE(player);
    const ObjectID process = streamOf(*host, player->pid());
    ASSERT_NE(process, 0u);
    const auto processes = host->processObjects();
    ASSERT_TRUE(processes.has_value());
    EXPECT_NE(std::find(processes->begin(), processes->end(), process), processes->end());
    const auto executable =
        std::filesystem::read_symlink("/proc/" + std::to_string(player->pid()) + "/exe");
    EXPECT_EQ(host->processBundleID(process), executable.filename().string());
    EXPECT_EQ(host->processIsRunningInput(process), false);

    // This process records the microphone and plays: its stream's process uses an input.
    const SourceRecorder microphone(*host, Source::input(VoiceProcessing::off));
    ASSERT_FALSE(microphone.error());
    const auto output = AudioOutput::makeDefault();
    const auto voice = output->attachVoice({.sampleRate = 48000, .channels = 1});
    output->start();
    voice->start();
    const ObjectID own = streamOf(*host, ::getpid());
    ASSERT_NE(own, 0u);
    EXPECT_EQ(host->processIsRunningInput(own), true);

    player->stop();
    EXPECT_TRUE(eventually([&] { return !host->processBundleID(process).has_value(); }))
        << "a stream that ended is no process object any more";
}

TEST_P(SoundServerHostTest, OutputMixIsRecordedInTheNegotiatedFormatWithHostTimes) {
    const auto host = AudioHost::system();
    const auto player = server().play(toneFile(1000, 30), "call");
    const std::uint64_t before = HostClock::now();
    const SourceRecorder recording(*host, Source::outputMix());
    ASSERT_FALSE(recording.error());
    EXPECT_EQ(recording.format(), (AudioHost::Format{48000, 2}));
    EXPECT_EQ(recording.device(), (AudioHost::Device{"call", "Anruf"}));
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 24000; }));
    EXPECT_EQ(recording.channels(), 2u);
    // Stamped with when they play (a monitor sees frames a little before its output plays
    // them); each buffer follows the one before within the tolerance of a meeting's time line.
    const auto arrivals = recording.arrivals();
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const auto time = arrivals[i].hostTime;
        EXPECT_GE(time + 100'000'000, before) << "at most a fragment's age early";
        EXPECT_LE(time, HostClock::now() + 100'000'000) << "at most the output's latency ahead";
        if (i == 0) continue;
        const double expected = static_cast<double>(arrivals[i - 1].hostTime) +
                                static_cast<double>(arrivals[i - 1].frames) / 48000 * 1e9;
        EXPECT_NEAR(static_cast<double>(time), expected, 0.2e9);
    }
}

TEST_P(SoundServerHostTest, ProcessRecordingFollowsItsStreamWhenItsSinkGoes) {
    const auto host = AudioHost::system();
    const auto loaded = server().pactl({"load-module", "module-null-sink", "sink_name=room"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const auto player = server().play(toneFile(1000, 30), "room");
    const ObjectID process = streamOf(*host, player->pid());
    ASSERT_NE(process, 0u);
    const SourceRecorder recording(*host, Source::of({process}));
    ASSERT_FALSE(recording.error());
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 9600; }));

    // The sink goes: the server moves the stream to the default output, the recording goes
    // with it.
    std::string module = loaded.output;
    module.erase(module.find_last_not_of("\n") + 1);
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    const std::size_t moved = recording.frames();
    ASSERT_TRUE(eventually([&] { return recording.frames() >= moved + 24000; }));
    const auto after = recording.channel(0, moved + 4800);
    EXPECT_GT(testing::level(after, 1000, 48000), 0.3);
    EXPECT_TRUE(recording.isActive());
}

TEST_P(SoundServerHostTest, ProcessRecordingWaitsForItsStreamToBeRouted) {
    const auto host = AudioHost::system();
    const auto player = server().playUnrouted(toneFile(1000, 30), "late");
    const ObjectID process = streamOf(*host, player->pid());
    ASSERT_NE(process, 0u);
    if (backend() == testing::SoundServer::Backend::pipeWire) {
        // Never routed: refused once the wait is over.
        const SourceRecorder refused(*host, Source::of({process}));
        ASSERT_TRUE(refused.error());
        EXPECT_EQ(refused.error()->code, AudioError::Code::noProcess);
    }
    // Routed while the recording starts: it records the stream.
    std::optional<SourceRecorder> recording;
    std::thread starting([&] { recording.emplace(*host, Source::of({process})); });
    (void)server().route("late", "call");
    starting.join();
    ASSERT_FALSE(recording->error());
    EXPECT_EQ(uidOf(recording->device()), "call");
    ASSERT_TRUE(eventually([&] { return recording->frames() >= 24000; }));
    EXPECT_GT(loudest(recording->channel(0), 1000, 48000), 0.3);
}

TEST_P(SoundServerHostTest, ARecordingEndsWithItsDeviceAndNeverMoves) {
    const auto host = AudioHost::system();
    const auto loaded = server().pactl({"load-module", "module-null-sink", "sink_name=room"});
    ASSERT_EQ(loaded.status, 0);
    std::string module = loaded.output;
    module.erase(module.find_last_not_of("\n") + 1);
    ASSERT_EQ(server().pactl({"set-default-sink", "room"}).status, 0);
    ASSERT_TRUE(eventually([&] { return uidOf(defaultOf(*host, Direction::output)) == "room"; }));
    const Changes changes(*host);
    const SourceRecorder recording(*host, Source::outputMix());
    ASSERT_FALSE(recording.error());
    EXPECT_EQ(uidOf(recording.device()), "room");
    EXPECT_TRUE(recording.isActive());
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes.count(Change::recordingEnded) > 0; }));
    EXPECT_FALSE(recording.isActive());
}

TEST_P(SoundServerHostTest, MicrophoneRecordsTheDefaultSource) {
    const auto host = AudioHost::system();
    const auto feeder =
        server().feedMicrophone([](auto frame) { return tone(frame, 1500, 48000); });
    // A format no server records is refused.
    const SourceRecorder impossible(*host, Source::input(VoiceProcessing::off), {48000, 100});
    ASSERT_TRUE(impossible.error());
    EXPECT_EQ(impossible.error()->code, AudioError::Code::unsupported);

    SourceRecorder recording(*host, Source::input(VoiceProcessing::off));
    ASSERT_FALSE(recording.error());
    EXPECT_EQ(recording.format(), (AudioHost::Format{48000, 1}));
    EXPECT_EQ(recording.device(), (AudioHost::Device{"mic", "Mikrofon"}));
    EXPECT_TRUE(recording.isActive());
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 24000; }));
    EXPECT_GT(testing::level(recording.channel(0, 4800), 1500, 48000), 0.4);
    const auto arrivals = recording.arrivals();
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        EXPECT_GT(arrivals[i].hostTime, arrivals[i - 1].hostTime);
    recording.stop();
    EXPECT_FALSE(recording.isActive());
}

TEST_P(SoundServerHostTest, VoiceProcessingIsTheEchoCancellingSource) {
    const auto host = AudioHost::system();
    const auto feeder =
        server().feedMicrophone([](auto frame) { return tone(frame, 1500, 48000); });
    const SourceRecorder without(*host, Source::input(VoiceProcessing::on));
    ASSERT_TRUE(without.error()) << "no echo canceller loaded";
    EXPECT_EQ(without.error()->code, AudioError::Code::unsupported);

    const auto loaded =
        server().pactl({"load-module", "module-echo-cancel", "aec_method=null", "source_master=mic",
                        "sink_master=call", "source_name=mic_ec", "sink_name=call_ec", "rate=32000",
                        "channels=1"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const SourceRecorder recording(*host, Source::input(VoiceProcessing::on));
    ASSERT_FALSE(recording.error());
    EXPECT_EQ(recording.device()->uid, "mic_ec");
    EXPECT_EQ(recording.format().sampleRate, 32000) << "the canceller's own format";
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 16000; }));
    // The voice comes through (PipeWire's pulse server runs its own canceller whatever method
    // is named, which soon takes a steady tone for noise and damps it).
    EXPECT_GT(loudest(recording.channel(), 1500, 32000), 0.05);
}

TEST_P(SoundServerHostTest, InputRecordingEndsWhenItsSourceGoes) {
    const auto host = AudioHost::system();
    const auto feeder = server().feedMicrophone([](auto) { return 0.1f; });
    const Changes changes(*host);
    const SourceRecorder recording(*host, Source::input(VoiceProcessing::off));
    ASSERT_FALSE(recording.error());
    ASSERT_EQ(server().pactl({"unload-module", moduleOf("module-pipe-source")}).status, 0);
    EXPECT_TRUE(eventually([&] { return changes.count(Change::recordingEnded) > 0; }));
    EXPECT_FALSE(recording.isActive()) << "never moved to another source";
    const SourceRecorder again(*host, Source::input(VoiceProcessing::off));
    ASSERT_TRUE(again.error());
    EXPECT_EQ(again.error()->code, AudioError::Code::noDevice) << "no input left";
}

// The default output is a pipe sink: the test reads what it plays, whole.
class SoundServerPipeTest : public SoundServerHostTest {
protected:
    testing::SoundServer::Options serverOptions() const override {
        testing::SoundServer::Options options;
        options.sinks = {{"call", "Anruf", 48000, 2, true}, {"speakers", "Lautsprecher", 48000, 2}};
        return options;
    }
};

TEST_P(SoundServerPipeTest, VoicePlaysIntoTheDefaultOutput) {
    const auto played = server().readSink("call");
    const auto output = AudioOutput::makeDefault();
    EXPECT_EQ(output->outputFormat(), (AudioOutput::Format{.sampleRate = 48000, .channels = 2}));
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
    const std::size_t before = played->frames();
    voice->play(std::make_shared<const std::vector<float>>(testing::sine(1000, 0.4, 48000, 0.8f)));
    ASSERT_TRUE(eventually([&] {
        return loudest(played->channel(0, before), 1000, 48000) > 0.3 &&
               played->frames() >= before + 48000;
    }));
    EXPECT_NEAR(loudest(played->channel(0, before), 1000, 48000), 0.4, 0.04)
        << "played at the output's volume";

    output->stop();
    EXPECT_FALSE(output->isRunning());
    EXPECT_FALSE(voice->isPlaying());
}

// A stream is in the mix as the output plays it, every frame once and in order, once it has
// joined (PipeWire connects a stream's monitor up to 0.3 s after the recording's clock). Two
// streams are summed as they lie by their time stamps, which may place them a millisecond or
// two apart from where the server mixed them: so one is played here.
TEST_P(SoundServerPipeTest, TheOutputMixIsWhatTheOutputPlays) {
    const auto host = AudioHost::system();
    const auto played = server().readSink("call");
    const auto player = server().play(toneFile(700, 30), "call");
    ASSERT_NE(streamOf(*host, player->pid()), 0u);
    const SourceRecorder recording(*host, Source::outputMix());
    ASSERT_FALSE(recording.error());
    ASSERT_TRUE(eventually([&] { return recording.frames() >= 96000; }));
    // A second of the mix from 0.75 s on lies in what the sink played.
    const auto mixed = recording.channel(1, 36000);
    const std::span<const float> second(mixed.data(), 48000);
    ASSERT_TRUE(eventually([&] { return played->frames() >= 5 * 48000; }));
    const auto output = played->channel(1);
    // Where its first 20 ms lie in the output, then how well the whole second matches there.
    const auto probe = testing::align(output, second.first(960));
    ASSERT_LE(probe.offset + second.size(), output.size());
    EXPECT_GE(
        testing::align(std::span<const float>(output).subspan(probe.offset, second.size()), second)
            .correlation,
        0.999);
}

// This program's own sounds never go into a recording of an output: the output mix, and the
// streams of processes, its own among them, are recorded stream by stream without them.
TEST_P(SoundServerPipeTest, OwnSoundsStayOutOfRecordingsOfOutputs) {
    const auto host = AudioHost::system();
    const auto played = server().readSink("call");
    const auto player = server().play(toneFile(1000, 30), "call");
    const ObjectID other = streamOf(*host, player->pid());
    ASSERT_NE(other, 0u);
    const auto output = AudioOutput::makeDefault();
    const auto voice = output->attachVoice({.sampleRate = 48000, .channels = 1});
    output->start();
    voice->start();
    const ObjectID own = streamOf(*host, ::getpid());
    ASSERT_NE(own, 0u);

    const SourceRecorder mix(*host, Source::outputMix());
    const SourceRecorder processes(*host, Source::of({own, other}));
    ASSERT_FALSE(mix.error());
    ASSERT_FALSE(processes.error());
    EXPECT_EQ(mix.format(), (AudioHost::Format{48000, 2}));
    const std::size_t from = mix.frames();
    const std::size_t fromProcesses = processes.frames();
    const std::size_t fromPlayed = played->frames();
    // Half a second of a 2 kHz cue, played twice over.
    const auto cue =
        std::make_shared<const std::vector<float>>(testing::sine(2000, 0.5, 48000, 0.5f));
    voice->play(cue);
    ASSERT_TRUE(eventually([&] {
        return loudest(played->channel(0, fromPlayed), 2000, 48000) > 0.4 &&
               mix.frames() >= from + 48000 && processes.frames() >= fromProcesses + 48000;
    })) << "the cue plays";
    for (const auto* recording : {&mix, &processes}) {
        const auto heard = recording->channel(0, recording == &mix ? from : fromProcesses);
        EXPECT_GT(loudest(heard, 1000, 48000), 0.4) << "the other stream";
        EXPECT_LT(loudest(heard, 2000, 48000), 0.01) << "not the own cue";
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerHostTest, ::testing::ValuesIn(testing::soundServers()),
                         testing::soundServerName);
INSTANTIATE_TEST_SUITE_P(Servers, SoundServerPipeTest, ::testing::ValuesIn(testing::soundServers()),
                         testing::soundServerName);

}  // namespace
}  // namespace varn
