// What recording an output stream by stream costs against one monitor of its whole mix, and how
// a capture begins and ends, on a private sound server of each back-end (the tests' servers);
// every benchmark runs once per server, its name ending in the server's:
// - BM_OneMonitor/<server>/<players>: a record stream of the default output's monitor (the whole
//   mix, this program's own sounds included), each fragment mixed to mono, resampled and turned
//   into int16 on a queue: the cost the own-sound rule replaces. Time: this process's CPU
//   seconds per second of audio; "server" counts the server's processes' CPU seconds per second.
// - BM_StreamByStream/<server>/<players>: the default output's mix as the system track records
//   it (a monitor per playback stream, mixed on the queue, the output's monitor only counted),
//   converted the same way. The players are `paplay` processes beside the server's pacer stream.
// - BM_StopCapture/<server>: how long DualTrackCapture::stop takes, both tracks recording.
// - BM_StreamJoin/<server>: a 1 s tone that starts while the capture runs; the counter
//   "missing_ms" is how much of it the system track lacks (the time until its stream's monitor
//   is connected).
// - BM_CueToOutput/<server>: from VarnSoundEngine::play() to the cue's first frame leaving the
//   output (a pipe sink read by the benchmark).
#include <benchmark/benchmark.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PulseConnection.h"
#include "PulseRecordStream.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/DualTrackCapture.h"
#include "varn/dictation/VarnDSP.h"
#include "varn/dictation/VarnSoundEngine.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServer.h"

namespace {

using varn::testing::SoundServer;

constexpr double kMixRate = 48000;
constexpr double kMeasureSeconds = 3.0;
// Length of the background tones. It has to outlast every use: with three iterations of 3 s and
// two waits of 0.8 s, a recording benchmark needs about 10.6 s, so no tone ends inside a measured
// window.
constexpr double kPlayedSeconds = 600;
// Settling time after players or a capture are started, so that connecting streams and other
// start-up work falls before the part that is measured.
constexpr auto kJoin = std::chrono::milliseconds(800);
constexpr auto kWait = std::chrono::seconds(10);

// CPU seconds of a process so far, all its threads (the scheduler's nanosecond account).
double processSeconds(pid_t pid) {
    double seconds = 0;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream schedstat(task.path() / "schedstat");
        // Stays 0 when the thread ended between the listing and this read, so such a thread adds
        // nothing.
        double nanoseconds = 0;
        schedstat >> nanoseconds;
        seconds += nanoseconds / 1e9;
    }
    return seconds;
}

// A back-end can be several processes, as PipeWire with its session manager and pulse server is,
// so their times are summed to make the two servers comparable.
double serverSeconds(const SoundServer& server) {
    double seconds = 0;
    for (const pid_t pid : server.processes())
        seconds += processSeconds(pid);
    return seconds;
}

// The conversion both ways end in, on the queue.
struct Converted {
    void operator()(std::span<const float> frames, const varn::AudioHost::Format& format,
                    std::uint64_t) {
        const auto mono = varn::AudioConvert::downmix(frames, static_cast<int>(format.channels));
        const auto pcm = varn::AudioConvert::int16(
            varn::AudioConvert::resample(mono, format.sampleRate, varn::AudioConvert::kSpeechRate));
        // Without this the compiler could drop the conversion, since only the size of its result
        // is used afterwards.
        benchmark::DoNotOptimize(pcm.data());
        std::lock_guard guard(*mutex);
        *samples += pcm.size();
    }
    // The functor is copied into handlers and queued jobs. The shared pointers make all copies add
    // to one total, which the benchmark then reads through its own copy.
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::size_t> samples = std::make_shared<std::size_t>(0);
};

// Writes the tone into the server's folder on first use and returns the same file afterwards. The
// name holds whole hertz and milliseconds, for example tone-440-600000.wav for 440 Hz and 600 s,
// so two tones that differ by less than that would share a file. The amplitude of 0.2 is what the
// threshold in BM_StreamJoin is set against.
std::filesystem::path toneFile(const SoundServer& server, double frequency, double seconds) {
    const auto path =
        server.folder() / ("tone-" + std::to_string(static_cast<int>(frequency)) + "-" +
                           std::to_string(static_cast<int>(seconds * 1000)) + ".wav");
    if (!std::filesystem::exists(path))
        varn::testing::writeWav(path, varn::testing::sine(frequency, seconds, kMixRate, 0.2f),
                                static_cast<int>(kMixRate));
    return path;
}

SoundServer::Options optionsOf(SoundServer::Backend backend, bool pipe = false) {
    SoundServer::Options options;
    options.backend = backend;
    // BM_CueToOutput asks for this sink and reads it back by the name "cues", so the two names
    // must stay equal. It runs at the rate of VarnDSP in one channel.
    if (pipe) options.sinks = {{"cues", "Hinweise", varn::VarnDSP::sampleRate, 1, true}};
    return options;
}

// The first argument of every benchmark registered in main is the back-end's enum value; the
// recording benchmarks carry the number of players as the second.
SoundServer::Backend backendOf(const benchmark::State& state) {
    return static_cast<SoundServer::Backend>(state.range(0));
}

// Runs `measured` for kMeasureSeconds per iteration with `players` tones playing and sets the
// iteration's time to this process's CPU seconds per second of audio.
template <typename Record>
void perSecondOfAudio(benchmark::State& state, Record record) {
    SoundServer server(optionsOf(backendOf(state)));
    if (const auto failure = server.start(); !failure.empty())
        return state.SkipWithError(failure.c_str());
    std::vector<std::unique_ptr<SoundServer::Player>> players;
    // Every player gets its own pitch, 300, 500 and 700 Hz for three of them, and so its own file
    // and its own playback stream.
    for (std::int64_t k = 0; k < state.range(1); ++k)
        players.push_back(server.play(
            toneFile(server, 300 + 200 * static_cast<double>(k), kPlayedSeconds), "call"));
    std::this_thread::sleep_for(kJoin);
    // Declared before `running`, because the recording's callback refers to this queue and must be
    // gone before the queue is.
    varn::SerialQueue queue("bench.mix", varn::QueueScheduler::system());
    Converted converted;
    auto running = record(queue, converted);
    if (!running) return state.SkipWithError("the recording did not start");
    std::this_thread::sleep_for(kJoin);
    double serverTotal = 0;
    for (auto _ : state) {
        const double ours = processSeconds(::getpid());
        const double theirs = serverSeconds(server);
        std::this_thread::sleep_for(std::chrono::duration<double>(kMeasureSeconds));
        state.SetIterationTime((processSeconds(::getpid()) - ours) / kMeasureSeconds);
        serverTotal += (serverSeconds(server) - theirs) / kMeasureSeconds;
    }
    // The recording ends first so that no new job is queued; the empty sync then waits for the
    // conversions already queued. Only after both is the sample total final and readable without
    // its mutex.
    running.reset();
    queue.sync([] {});
    state.counters["server"] = serverTotal / static_cast<double>(state.iterations());
    // Counts the whole recording, including the settling time before the first window, so it
    // covers about 9.8 s rather than the 9 s measured. It shows that audio really arrived.
    state.counters["samples"] = static_cast<double>(*converted.samples);
}

void BM_OneMonitor(benchmark::State& state) {
    perSecondOfAudio(state, [](varn::SerialQueue& queue, Converted converted) {
        struct Monitor {
            std::shared_ptr<varn::PulseConnection> connection;
            std::unique_ptr<varn::PulseRecordStream> stream;
            // The stream is closed while the connection's lock is held. The lock is released at
            // the end of this body, before the members are destroyed, so the connection outlives
            // both the stream and the lock.
            ~Monitor() {
                const auto held = connection->lock();
                stream.reset();
            }
        };
        auto monitor = std::make_unique<Monitor>();
        monitor->connection =
            varn::PulseConnection::open(varn::PulseConnection::configuredServer());
        if (!monitor->connection) return std::unique_ptr<Monitor>();
        const varn::AudioHost::Format format{kMixRate, 2};
        // No monitorStream means the sink's whole mix instead of one playback stream. At 48 kHz a
        // fragment of 2048 frames is about 42.7 ms.
        varn::PulseRecordStream::Request request{.source = "call.monitor",
                                                 .monitorStream = std::nullopt,
                                                 .rate = format.sampleRate,
                                                 .channels = format.channels,
                                                 .fragmentFrames = 2048,
                                                 .name = "bench",
                                                 .countOnly = false,
                                                 .properties = {}};
        // Declared after `monitor`, so it is released first when the function returns; if opening
        // fails, the destructor of Monitor then takes the lock itself.
        const auto held = monitor->connection->lock();
        auto opened = varn::PulseRecordStream::open(
            *monitor->connection, request,
            [&queue, converted, format](varn::PulseRecordStream::Fragment&& fragment) mutable {
                // The fragment is moved into the job, so the callback only hands it over and the
                // conversion runs on the queue, as it does for BM_StreamByStream.
                queue.async([converted, format, owned = std::move(fragment)]() mutable {
                    converted(owned.samples, format, owned.hostTime);
                });
            },
            [] {});
        if (!opened) return std::unique_ptr<Monitor>();
        monitor->stream = std::move(*opened);
        return monitor;
    });
}

void BM_StreamByStream(benchmark::State& state) {
    perSecondOfAudio(state, [](varn::SerialQueue& queue, Converted converted) {
        auto recording = varn::AudioHost::system()->record(varn::AudioHost::Source::outputMix(), {},
                                                           queue, converted);
        // Moved to the heap so that perSecondOfAudio can test it for null and end it with reset,
        // just as it does with Monitor.
        return recording ? std::make_unique<varn::AudioHost::Recording>(std::move(*recording))
                         : nullptr;
    });
}

varn::MeetingSessionState recordingSession() {
    varn::MeetingSessionState session;
    session.userStarted(varn::ConsentRecord::memoryOnly());
    return session;
}

// Keeps what a track got.
class KeptSink final : public varn::TrackSink {
public:
    // Drops the time stamp: BM_StreamJoin measures how much tone arrived, not when. The lock is
    // needed because the capture may deliver on another thread than the one that reads.
    void append(std::span<const std::int16_t> samples, double) override {
        std::lock_guard guard(mutex_);
        samples_.insert(samples_.end(), samples.begin(), samples.end());
    }
    // Returns a copy, so the caller can scan the samples without holding up the track.
    std::vector<std::int16_t> samples() const {
        std::lock_guard guard(mutex_);
        return samples_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int16_t> samples_;
};

void BM_StopCapture(benchmark::State& state) {
    SoundServer server(optionsOf(backendOf(state)));
    if (const auto failure = server.start(); !failure.empty())
        return state.SkipWithError(failure.c_str());
    // A constant non-zero signal gives the microphone track data to record, while the tone does
    // the same for the system track, so stop() has two working tracks to end.
    const auto feeder = server.feedMicrophone([](std::uint64_t) { return 0.1f; });
    const auto player = server.play(toneFile(server, 440, kPlayedSeconds), "call");
    const auto host = varn::AudioHost::system();
    for (auto _ : state) {
        const auto capture = varn::DualTrackCapture::make(
            std::make_shared<KeptSink>(), std::make_shared<KeptSink>(),
            varn::SystemAudioTap::Target::global(), varn::MicrophoneTrack::VoiceProcessing::off,
            varn::MeetingClock(host->currentHostTime()), host);
        capture->start(recordingSession());
        std::this_thread::sleep_for(kJoin);
        // Only stop() lies between the two clock readings. Building, starting and settling come
        // before, and the capture is destroyed after the time has been set.
        const auto begun = std::chrono::steady_clock::now();
        capture->stop();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
    }
}

void BM_StreamJoin(benchmark::State& state) {
    SoundServer server(optionsOf(backendOf(state)));
    if (const auto failure = server.start(); !failure.empty())
        return state.SkipWithError(failure.c_str());
    const auto feeder = server.feedMicrophone([](std::uint64_t) { return 0.0f; });
    const auto host = varn::AudioHost::system();
    double missing = 0;
    for (auto _ : state) {
        const auto system = std::make_shared<KeptSink>();
        const auto capture = varn::DualTrackCapture::make(
            std::make_shared<KeptSink>(), system, varn::SystemAudioTap::Target::global(),
            varn::MicrophoneTrack::VoiceProcessing::off,
            varn::MeetingClock(host->currentHostTime()), host);
        capture->start(recordingSession());
        std::this_thread::sleep_for(kJoin);
        // The iteration's time spans launching the player, the tone, the waits and stop(), so it
        // is mostly fixed delay; the result to read is the missing_ms counter.
        const auto begun = std::chrono::steady_clock::now();
        const auto player = server.play(toneFile(server, 1000, 1.0), "call");
        const auto deadline = begun + kWait;
        while (!player->finished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Leaves time for the last fragments to pass through the server and the track before the
        // capture is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        capture->stop();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count());
        const auto samples = system->samples();
        double sounding = 0;
        // Cuts the 16 kHz track into windows of 160 samples, 10 ms each, and counts those where
        // the 1000 Hz tone is above half its written amplitude. With 94 such windows, 0.94 s
        // sounded and 60 ms are missing, so the result moves in steps of 10 ms. A shorter
        // remainder at the end is left out.
        for (std::size_t at = 0; at + 160 <= samples.size(); at += 160) {
            const auto level = varn::testing::level(
                std::span<const std::int16_t>(samples).subspan(at, 160), 1000, 16000);
            if (level > 0.1) sounding += 0.01;
        }
        // Clamped in every iteration, so that one which counts slightly over a second does not
        // hide what another lacks.
        missing += std::max(0.0, 1.0 - sounding) * 1000;
    }
    state.counters["missing_ms"] = missing / static_cast<double>(state.iterations());
}

void BM_CueToOutput(benchmark::State& state) {
    SoundServer server(optionsOf(backendOf(state), true));
    if (const auto failure = server.start(); !failure.empty())
        return state.SkipWithError(failure.c_str());
    const auto played = server.readSink("cues");
    varn::VarnSoundEngine engine(varn::VarnTheme::ceramic, varn::VarnDSP::Timecode::none, 2, 0.2);
    for (auto _ : state) {
        // After the idle stop: every cue starts the output again, as a dictation's first does.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Frames read so far. The search starts here, so sound from earlier cues is not taken for
        // this one.
        const std::size_t before = played->frames();
        const std::uint64_t playing = varn::HostClock::now();
        engine.play(varn::VarnSound::recordStart);
        std::optional<std::uint64_t> heard;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!heard && std::chrono::steady_clock::now() < deadline) {
            // Every pass searches again from `before`, since the sink keeps delivering. The
            // onset's index is relative to that point and is added back to look up its time: with
            // `before` at 48000 and the onset at 120, frame 48120 is asked for. The latency uses
            // that frame's own read time, so the 2 ms polling pause does not add to it.
            const auto samples = played->channel(0, before);
            const auto onset = std::find_if(samples.begin(), samples.end(),
                                            [](float s) { return std::abs(s) > 1e-3f; });
            if (onset != samples.end())
                heard = played->readAt(before + static_cast<std::size_t>(onset - samples.begin()));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!heard) return state.SkipWithError("the cue never left the output");
        state.SetIterationTime(static_cast<double>(*heard - playing) / 1e9);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto backend : {SoundServer::Backend::pulseAudio, SoundServer::Backend::pipeWire}) {
        const std::string server = SoundServer::name(backend);
        const auto index = static_cast<std::int64_t>(backend);
        // The order in Args must match range(0) and range(1) above. The library appends these
        // numbers to the name, so a filter sees the back-end's index and then the player count
        // after the server's name.
        for (const std::int64_t players : {1, 3}) {
            benchmark::RegisterBenchmark(("BM_OneMonitor/" + server).c_str(), BM_OneMonitor)
                ->Args({index, players})
                ->UseManualTime()
                ->Iterations(3);
            benchmark::RegisterBenchmark(("BM_StreamByStream/" + server).c_str(), BM_StreamByStream)
                ->Args({index, players})
                ->UseManualTime()
                ->Iterations(3);
        }
        // The iteration count is fixed because stop() may take very little time, and with manual
        // timing the library would otherwise repeat the slow set-up until its minimum measured
        // time is reached.
        benchmark::RegisterBenchmark(("BM_StopCapture/" + server).c_str(), BM_StopCapture)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_StreamJoin/" + server).c_str(), BM_StreamJoin)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark(("BM_CueToOutput/" + server).c_str(), BM_CueToOutput)
            ->Arg(index)
            ->UseManualTime()
            ->Iterations(10);
    }
    // Removes the flags the library knows from the arguments; whatever remains is reported and
    // ends the program with 1 before any server is started.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
