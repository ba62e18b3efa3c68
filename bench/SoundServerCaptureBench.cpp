// The system track on a private sound server of each back-end (the tests' PulseAudio, and
// PipeWire with WirePlumber and its pulse server, with null outputs rendering at 20 ms as a call
// would keep a sound card), a 48 kHz stereo tone playing; every benchmark runs once per server,
// its name ending in the server's:
// - BM_ServerToSink: the capture path from the server's fragments in this process to the track
//   sink — the hops onto the tap queue, the mix of the output's streams there, downmix,
//   resample, int16, the meeting clock, the sink — in CPU seconds per second of audio. The tap
//   queue runs on a manual scheduler here, on the measuring thread, as in
//   CaptureSamplePathBench, so the time is the path's own and not a thread switch's.
// - BM_ConversionOfTheSameBuffers: the bare sample conversion of fragments the server sent,
//   recorded beforehand (downmix, the track's continuous resampler, int16), in CPU seconds per
//   second of audio: the floor.
// - BM_ServerToSinkThreaded: the same path on its real threads, the whole process's CPU time
//   per buffer, with the share of libpulse's thread (receiving the server's packets: the
//   server sends every few milliseconds what its output rendered) and of the tap queue's.
// - BM_PlayToSink: the latency from a cue voice's play() to the sink receiving the click's
//   onset (output buffer, server mix, monitor, fragment, hop, conversion); the "stamp" counter
//   is how far the time stamps place the onset from the moment it was played.
// Each iteration's time is set by hand: CPU seconds per buffer or per second of audio, or seconds
// of latency. The two
// sides of the ratio run three times each and are compared by their medians: the machine's other
// work moves single runs a lot.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/ContinuousResampler.h"
#include "varn/capture/DualTrackCapture.h"
#include "varn/capture/SystemAudioTap.h"
#include "varn/platform/AudioOutput.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/ManualScheduler.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServer.h"

namespace {

using varn::testing::SoundServer;

constexpr double kRate = 48000;
// The tracks' rate.
constexpr double kTrackRate = 16000;
constexpr std::size_t kBuffersPerIteration = 20;
// The fragments a recording of an output gets: 2048 frames.
constexpr auto kFragment = std::chrono::microseconds(42667);
constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kPoll = std::chrono::milliseconds(2);
constexpr double kToneSeconds = 120;
// A click: 10 ms of tone, then silence until the next.
constexpr double kClickSeconds = 0.01;
constexpr auto kBetweenClicks = std::chrono::milliseconds(150);
constexpr std::int16_t kOnset = 3000;

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds of each of this process's threads so far, by thread name.
std::map<std::string, double> threadsByName() {
    std::map<std::string, double> seconds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        std::ifstream schedstat(entry.path() / "schedstat");
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        seconds[name] += nanoseconds / 1e9;
    }
    return seconds;
}

// Counts buffers and, when armed, notes when the first loud sample arrives and where the time
// stamps put it.
class ClickSink final : public varn::TrackSink {
public:
    void append(std::span<const std::int16_t> samples, double t) override {
        std::lock_guard guard(mutex_);
        ++buffers_;
        samples_ += samples.size();
        if (!armed_ || heard_) return;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (std::abs(samples[i]) > kOnset) {
                heard_ = {varn::HostClock::now(), t + static_cast<double>(i) / 16000};
                changed_.notify_all();
                return;
            }
        }
    }
    std::size_t buffers() const {
        std::lock_guard guard(mutex_);
        return buffers_;
    }
    std::size_t samples() const {
        std::lock_guard guard(mutex_);
        return samples_;
    }
    void arm() {
        std::lock_guard guard(mutex_);
        armed_ = true;
        heard_.reset();
    }
    // (host time of arrival, meeting time the stamps give) of the onset.
    std::optional<std::pair<std::uint64_t, double>> waitForClick() {
        std::unique_lock guard(mutex_);
        changed_.wait_for(guard, kPatience, [&] { return heard_.has_value(); });
        armed_ = false;
        return heard_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t buffers_ = 0;
    std::size_t samples_ = 0;
    bool armed_ = false;
    std::optional<std::pair<std::uint64_t, double>> heard_;
};

varn::MeetingSessionState recording() {
    varn::MeetingSessionState session;
    session.userStarted(varn::ConsentRecord::memoryOnly());
    return session;
}

// The private server with a tone on its default output, and the fragments the host gave for a
// recording of it.
struct Rig {
    explicit Rig(SoundServer::Backend backend) : server(options(backend)) {
        error = server.start();
        if (!error.empty()) return;
        const auto wav = server.folder() / "tone.wav";
        varn::testing::writeWav(wav, varn::testing::sine(440, kToneSeconds, kRate, 0.3f),
                                static_cast<int>(kRate));
        player = server.play(wav, "call");
        host = varn::AudioHost::system();
        // The player's stream joins the recordings once its monitor is connected.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        recordFragments();
    }

    static SoundServer::Options options(SoundServer::Backend backend) {
        SoundServer::Options made;
        made.backend = backend;
        return made;
    }

    // One second of the fragments a recording of the default output's mix gets, as it gets
    // them.
    void recordFragments() {
        std::mutex mutex;
        varn::SerialQueue queue("bench.fragments", varn::QueueScheduler::system());
        auto recording = host->record(
            varn::AudioHost::Source::outputMix(), {}, queue,
            [&](std::span<const float> frames, const varn::AudioHost::Format&, std::uint64_t) {
                std::lock_guard guard(mutex);
                fragments.emplace_back(frames.begin(), frames.end());
            });
        if (!recording) {
            error = "cannot record the server's fragments";
        } else {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            recording->stop();
        }
        queue.sync([] {});
    }

    SoundServer server;
    std::string error;
    std::unique_ptr<SoundServer::Player> player;
    std::shared_ptr<varn::AudioHost> host;
    std::vector<std::vector<float>> fragments;
};

// One server at a time: each sets this process's PULSE_SERVER while it lives.
Rig& rig(SoundServer::Backend backend) {
    static std::unique_ptr<Rig> made;
    if (!made || made->server.backend() != backend) {
        made.reset();
        made = std::make_unique<Rig>(backend);
    }
    return *made;
}

SoundServer::Backend backendOf(const benchmark::State& state) {
    return static_cast<SoundServer::Backend>(state.range(0));
}

// A capture of the default output's mix into `sink`.
std::shared_ptr<varn::DualTrackCapture> capture(SoundServer::Backend backend,
                                                const std::shared_ptr<ClickSink>& sink) {
    auto& r = rig(backend);
    auto made = varn::DualTrackCapture::make(std::make_shared<ClickSink>(), sink,
                                             varn::SystemAudioTap::Target::global(),
                                             varn::MicrophoneTrack::VoiceProcessing::off,
                                             varn::MeetingClock(r.host->currentHostTime()), r.host);
    made->start(recording());
    return made->systemUnavailableReason() ? nullptr : made;
}

void BM_ServerToSink(benchmark::State& state) {
    auto& r = rig(backendOf(state));
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    // The system track alone (the microphone's queue would run on the same manual scheduler),
    // stamped with the meeting clock as the capture does.
    const auto env = varn::Env::manual();
    const std::shared_ptr<varn::ManualScheduler> scheduler(env, &env->queues());
    const auto sink = std::make_shared<ClickSink>();
    const varn::MeetingClock clock(r.host->currentHostTime());
    const auto tap =
        varn::SystemAudioTap::make(varn::SystemAudioTap::Target::global(), r.host, *env);
    try {
        tap->start([&sink, &clock](std::span<const std::int16_t> samples, std::uint64_t time) {
            sink->append(samples, clock.seconds(time));
        });
    } catch (const std::exception& error) {
        return state.SkipWithError(error.what());
    }
    for (auto _ : state) {
        // What the server sends in kBuffersPerIteration of its fragments waits on the queue
        // (the host hands it over in as few hops as it can).
        std::this_thread::sleep_for(kFragment * kBuffersPerIteration);
        if (scheduler->pending() == 0) return state.SkipWithError("the server sent nothing");
        const std::size_t before = sink->samples();
        const double cpu = threadSeconds();
        scheduler->runUntilIdle();
        const double spent = threadSeconds() - cpu;
        const auto made = std::max<std::size_t>(1, sink->samples() - before);
        state.SetIterationTime(spent / (static_cast<double>(made) / kTrackRate));
    }
    tap->stop();
    scheduler->runUntilIdle();
}

void BM_ConversionOfTheSameBuffers(benchmark::State& state) {
    const auto& fragments = rig(backendOf(state)).fragments;
    if (fragments.empty()) return state.SkipWithError("no fragments recorded");
    std::size_t frames = 0;
    for (const auto& fragment : fragments)
        frames += fragment.size() / 2;
    for (auto _ : state) {
        const double cpu = threadSeconds();
        // The track's converter, which carries the signal from one fragment to the next.
        varn::ContinuousResampler converter(kRate, varn::AudioConvert::kSpeechRate);
        for (const auto& fragment : fragments) {
            const auto mono = varn::AudioConvert::downmix(fragment, 2);
            const auto pcm = varn::AudioConvert::int16(converter.convert(mono));
            benchmark::DoNotOptimize(pcm.data());
        }
        state.SetIterationTime((threadSeconds() - cpu) / (static_cast<double>(frames) / kRate));
    }
    state.counters["frames/buffer"] =
        static_cast<double>(frames) / static_cast<double>(fragments.size());
}

void BM_ServerToSinkThreaded(benchmark::State& state) {
    const auto backend = backendOf(state);
    if (!rig(backend).error.empty()) return state.SkipWithError(rig(backend).error.c_str());
    const auto sink = std::make_shared<ClickSink>();
    const auto running = capture(backend, sink);
    if (!running) return state.SkipWithError("the system track did not start");
    std::map<std::string, double> spent;
    double buffers = 0;
    for (auto _ : state) {
        const auto before = threadsByName();
        const std::size_t count = sink->buffers();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto after = threadsByName();
        const auto got = static_cast<double>(sink->buffers() - count);
        double all = 0;
        for (const auto& [name, seconds] : after) {
            const auto was = before.find(name);
            const double used = seconds - (was != before.end() ? was->second : 0);
            spent[name] += used;
            all += used;
        }
        buffers += got;
        state.SetIterationTime(all / std::max(1.0, got));
    }
    running->stop();
    state.counters["libpulse thread/buffer"] = spent["varn.pulse"] / buffers;
    state.counters["tap queue/buffer"] = spent["varn.meetings.t"] / buffers;
}

void BM_PlayToSink(benchmark::State& state) {
    const auto backend = backendOf(state);
    auto& r = rig(backend);
    if (!r.error.empty()) return state.SkipWithError(r.error.c_str());
    // The clicks alone: the tone would be taken for one.
    if (r.player) r.player->stop();
    const auto sink = std::make_shared<ClickSink>();
    const auto running = capture(backend, sink);
    if (!running) return state.SkipWithError("the system track did not start");
    const auto output = varn::AudioOutput::makeDefault();
    const auto voice = output->attachVoice({.sampleRate = kRate, .channels = 1});
    output->start();
    voice->start();
    const auto click = std::make_shared<const std::vector<float>>(
        varn::testing::sine(1000, kClickSeconds, kRate, 0.8f));
    double stampError = 0;
    double clicks = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(kBetweenClicks);
        sink->arm();
        const std::uint64_t played = varn::HostClock::now();
        voice->play(click);
        const auto heard = sink->waitForClick();
        if (!heard) return state.SkipWithError("the click never arrived");
        state.SetIterationTime(static_cast<double>(heard->first - played) / 1e9);
        stampError += heard->second - running->clock().seconds(played);
        ++clicks;
    }
    output->stop();
    running->stop();
    state.counters["stamp"] = stampError / std::max(1.0, clicks);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto backend : {SoundServer::Backend::pulseAudio, SoundServer::Backend::pipeWire}) {
        const std::string server = SoundServer::name(backend);
        const auto index = static_cast<std::int64_t>(backend);
        benchmark::RegisterBenchmark(("BM_ServerToSink/" + server).c_str(), BM_ServerToSink)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(10)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("BM_ConversionOfTheSameBuffers/" + server).c_str(),
                                     BM_ConversionOfTheSameBuffers)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(200)
            ->Repetitions(3);
        benchmark::RegisterBenchmark(("BM_ServerToSinkThreaded/" + server).c_str(),
                                     BM_ServerToSinkThreaded)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(6);
        benchmark::RegisterBenchmark(("BM_PlayToSink/" + server).c_str(), BM_PlayToSink)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(20);
        const std::string arg = "/" + std::to_string(index);
        varn::bench::compare(
            "BM_ServerToSink/" + server + arg + "/iterations:10/repeats:3/manual_time_median",
            "BM_ConversionOfTheSameBuffers/" + server + arg +
                "/iterations:200/repeats:3/manual_time_median");
    }
    return varn::bench::runWithRatios(argc, argv);
}
