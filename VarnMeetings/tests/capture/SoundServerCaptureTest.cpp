// Meeting capture on the system audio host against a private sound server: what the tracks
// record, how they ride out a server restart and a vanishing output, and what lands on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <numbers>
#include <sstream>

#include "CaptureRig.h"
#include "CaptureTestSupport.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/ConsentAudioSink.h"
#include "varn/capture/CoreAudioProcesses.h"
#include "varn/capture/DualTrackCapture.h"
#include "varn/capture/HotSwapTracker.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Files.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"

namespace varn {
namespace {

using testing::eventually;
using testing::keepingAudio;
using testing::recordingSession;
using testing::RecordingSink;
using Track = CaptureRouteEvent::Track;
using Phase = CaptureRouteEvent::Phase;
using MarkerKind = TimelineMarker::Kind;

constexpr double kRate = 16000;
// The largest fragment a track hands on: the microphone's 4096 frames at 48 kHz.
constexpr double kBlockSeconds = 4096.0 / 48000;
// Windows in which the tones are measured: 20 ms.
constexpr std::size_t kWindow = 320;

std::vector<std::int16_t> samplesOf(const RecordingSink& sink) {
    std::vector<std::int16_t> all;
    for (const auto& buffer : sink.buffers())
        all.insert(all.end(), buffer.samples.begin(), buffer.samples.end());
    return all;
}

std::size_t countOf(const RecordingSink& sink) {
    std::size_t count = 0;
    for (const auto& buffer : sink.buffers())
        count += buffer.samples.size();
    return count;
}

// The levels of `frequency` in consecutive windows.
std::vector<double> levels(std::span<const std::int16_t> samples, double frequency) {
    std::vector<double> out;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow)
        out.push_back(testing::level(samples.subspan(at, kWindow), frequency, kRate));
    return out;
}

// The share of the levels above `least`.
double share(const std::vector<double>& levels, double least) {
    if (levels.empty()) return 0;
    const auto above = std::count_if(levels.begin(), levels.end(),
                                     [least](double level) { return level > least; });
    return static_cast<double>(above) / static_cast<double>(levels.size());
}

// Seconds of the windows in which `frequency` sounds.
double soundingSeconds(std::span<const std::int16_t> samples, double frequency) {
    const auto found = levels(samples, frequency);
    const auto sounding =
        std::count_if(found.begin(), found.end(), [](double level) { return level > 0.2; });
    return static_cast<double>(sounding) * static_cast<double>(kWindow) / kRate;
}

// The share of the windows with any sound in them in which `frequency` sounds. PipeWire's pipe
// source records silence while nothing feeds it, PulseAudio's records nothing then.
double toneShare(std::span<const std::int16_t> samples, double frequency) {
    std::size_t heard = 0;
    std::size_t tone = 0;
    for (std::size_t at = 0; at + kWindow <= samples.size(); at += kWindow) {
        const auto window = samples.subspan(at, kWindow);
        const bool silent = std::all_of(window.begin(), window.end(),
                                        [](std::int16_t sample) { return std::abs(sample) < 300; });
        if (silent) continue;
        ++heard;
        if (testing::level(window, frequency, kRate) > 0.2) ++tone;
    }
    return heard == 0 ? 0 : static_cast<double>(tone) / static_cast<double>(heard);
}

float tone(std::uint64_t frame, double frequency) {
    return 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * frequency *
                                              static_cast<double>(frame) / 48000));
}

// Route events as they come, fed to a hot-swap tracker as the app does.
class RouteLog {
public:
    explicit RouteLog(const std::shared_ptr<DualTrackCapture>& capture) {
        capture->setOnRouteEvent([this](const CaptureRouteEvent& event) {
            std::lock_guard guard(mutex_);
            events_.push_back(event);
            for (auto& marker : tracker_.handle(event))
                markers_.push_back(std::move(marker));
        });
    }
    void started(Track track, const std::optional<std::string>& device) {
        std::lock_guard guard(mutex_);
        tracker_.started(track, device);
    }
    std::size_t count(Track track, Phase::Kind kind) const {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(), [&](const CaptureRouteEvent& event) {
                return event.track == track && event.phase.kind() == kind;
            }));
    }
    std::vector<CaptureRouteEvent> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    std::vector<TimelineMarker> markers() const {
        std::lock_guard guard(mutex_);
        return markers_;
    }

private:
    mutable std::mutex mutex_;
    HotSwapTracker tracker_;
    std::vector<CaptureRouteEvent> events_;
    std::vector<TimelineMarker> markers_;
};

class SoundServerCaptureTest : public testing::SoundServerTest {
protected:
    // The name of the source the record stream of that name records, as the server lists it.
    std::string sourceOf(const std::string& stream) {
        std::istringstream outputs(server().pactl({"list", "source-outputs"}).output);
        std::string index;
        std::string found;
        for (std::string line; std::getline(outputs, line);) {
            if (const auto at = line.find("Source: "); at != std::string::npos)
                index = line.substr(at + 8);
            if (line.find("media.name = \"" + stream + "\"") != std::string::npos) found = index;
        }
        std::istringstream sources(server().pactl({"list", "short", "sources"}).output);
        for (std::string line; std::getline(sources, line);) {
            std::istringstream fields(line);
            std::string number;
            std::string name;
            fields >> number >> name;
            if (!found.empty() && number == found) return name;
        }
        return "";
    }

    std::filesystem::path toneFile(double frequency, double seconds) {
        const auto path = root() / ("tone-" + std::to_string(static_cast<int>(frequency)) + ".wav");
        testing::writeWav(path, testing::sine(frequency, seconds, 48000, 0.5f), 48000);
        return path;
    }

    std::shared_ptr<DualTrackCapture> make(SystemAudioTap::Target target,
                                           MicrophoneTrack::VoiceProcessing voice,
                                           std::shared_ptr<TrackSink> mic = nullptr,
                                           std::shared_ptr<TrackSink> system = nullptr) {
        host = AudioHost::system();
        return DualTrackCapture::make(mic ? mic : micSink, system ? system : systemSink,
                                      std::move(target), voice,
                                      MeetingClock(host->currentHostTime()), host);
    }

    std::shared_ptr<AudioHost> host;
    std::shared_ptr<RecordingSink> micSink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingSink> systemSink = std::make_shared<RecordingSink>();
};

TEST_P(SoundServerCaptureTest, ProcessTapRecordsItsStreamAloneTheGlobalTapTheMix) {
    const auto feeder = server().feedMicrophone([](auto frame) { return tone(frame, 1500); });
    const auto callApp = server().play(toneFile(1000, 30), "call");
    const auto other = server().play(toneFile(2000, 30), "call");
    std::optional<AudioHost::ObjectID> process;
    ASSERT_TRUE(eventually([&] {
        process = CoreAudioProcesses::processObject(*AudioHost::system(), callApp->pid());
        return process.has_value();
    }));

    struct Case {
        SystemAudioTap::Target target;
        bool hearsTheOther;
    };
    for (const auto& [target, hearsTheOther] :
         {Case{SystemAudioTap::Target::processes({*process}), false},
          Case{SystemAudioTap::Target::global(), true}}) {
        SCOPED_TRACE(hearsTheOther ? "global" : "one process");
        micSink = std::make_shared<RecordingSink>();
        systemSink = std::make_shared<RecordingSink>();
        const auto capture = make(target, MicrophoneTrack::VoiceProcessing::on);
        capture->start(recordingSession());
        const double startedAt = capture->clock().seconds(host->currentHostTime());
        EXPECT_FALSE(capture->systemUnavailableReason()) << *capture->systemUnavailableReason();
        ASSERT_EQ(capture->markers().size(), 1u);
        EXPECT_EQ(capture->markers()[0].detail,
                  "Mikrofon (ohne Voice-Processing) + Systemaudio (Process Tap)")
            << "no echo canceller on this server";
        ASSERT_TRUE(eventually([&] { return countOf(*systemSink) >= 32000; }));
        const double stopping = capture->clock().seconds(host->currentHostTime());
        capture->stop();
        const double stopped = capture->clock().seconds(host->currentHostTime());

        const auto buffers = systemSink->buffers();
        ASSERT_FALSE(buffers.empty());
        // The server may open the stream just after start returned: the first block is stamped
        // within one block of it, never later.
        EXPECT_LT(buffers.front().t, startedAt + kBlockSeconds) << "from the tap's start";
        const auto system = samplesOf(*systemSink);
        const double end = buffers.front().t + static_cast<double>(system.size()) / kRate;
        EXPECT_GT(end, stopping - kBlockSeconds) << "to its stop";
        EXPECT_LT(end, stopped + kBlockSeconds);
        // The streams join the recording once their monitors are connected (PipeWire: up to
        // 0.3 s after its start); after that, a test machine under load may glitch a window or
        // two (a jump in the tone spreads over every frequency a little). The other stream, at
        // the same level, never leaks in.
        const auto joined = std::span<const std::int16_t>(system).subspan(8000);
        EXPECT_GT(share(levels(joined, 1000), 0.3), 0.9);
        if (hearsTheOther) {
            EXPECT_GT(share(levels(joined, 2000), 0.3), 0.9);
        } else {
            EXPECT_EQ(share(levels(system, 2000), 0.1), 0.0);
            EXPECT_LT(share(levels(system, 2000), 0.01), 0.1);
        }
        const auto mic = samplesOf(*micSink);
        ASSERT_GE(mic.size(), kWindow);
        EXPECT_GT(soundingSeconds(mic, 1500), 0.8 * static_cast<double>(mic.size()) / kRate);
    }
}

TEST_P(SoundServerCaptureTest, ServerGoneAndBackMarksTheGapsAndRecovers) {
    auto feeder = server().feedMicrophone([](auto frame) { return tone(frame, 1500); });
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::off);
    RouteLog log(capture);
    log.started(Track::microphone,
                CoreAudioProcesses::defaultDeviceName(*host, CoreAudioProcesses::Direction::input));
    log.started(Track::system, CoreAudioProcesses::defaultDeviceName(
                                   *host, CoreAudioProcesses::Direction::output));
    capture->start(recordingSession());
    ASSERT_TRUE(
        eventually([&] { return capture->micSamples() > 0 && capture->systemSamples() > 0; }));

    // Stopped, then killed as in a crash: both end the tracks' streams the same way.
    for (const int signal : {15, 9}) {
        SCOPED_TRACE(signal);
        const std::size_t lostBefore = log.count(Track::microphone, Phase::Kind::lost);
        const std::size_t restoredBefore = log.count(Track::microphone, Phase::Kind::restored);
        feeder.reset();
        server().stop(signal);
        ASSERT_TRUE(eventually([&] {
            return log.count(Track::microphone, Phase::Kind::lost) > lostBefore &&
                   log.count(Track::system, Phase::Kind::lost) > lostBefore;
        }));
        const std::int64_t micBefore = capture->micSamples();
        ASSERT_TRUE(eventually([&] {
            return log.count(Track::microphone, Phase::Kind::retrying) > lostBefore &&
                   log.count(Track::system, Phase::Kind::retrying) > lostBefore;
        })) << "both tracks keep trying";
        EXPECT_EQ(capture->micSamples(), micBefore) << "nothing recorded while the server is away";

        const std::string failure = server().start();
        ASSERT_TRUE(failure.empty()) << failure;
        feeder = server().feedMicrophone([](auto frame) { return tone(frame, 1500); });
        ASSERT_TRUE(eventually([&] {
            return log.count(Track::microphone, Phase::Kind::restored) > restoredBefore &&
                   log.count(Track::system, Phase::Kind::restored) > restoredBefore;
        }));
        ASSERT_TRUE(eventually([&] {
            const auto since = samplesOf(*micSink);
            return soundingSeconds(std::span(since).subspan(static_cast<std::size_t>(micBefore)),
                                   1500) > 0.3;
        })) << "recording again";
    }
    capture->stop();

    for (const auto& event : log.events()) {
        if (event.phase.kind() == Phase::Kind::retrying) {
            EXPECT_FALSE(event.phase.reason().empty());
        }
        if (event.phase.kind() == Phase::Kind::restored) {
            EXPECT_EQ(event.device, event.track == Track::microphone ? "Mikrofon" : "Anruf");
        }
    }
    std::map<Track, std::vector<MarkerKind>> kinds;
    for (const auto& marker : log.markers()) {
        const bool mic = marker.detail.starts_with("Mikrofon");
        kinds[mic ? Track::microphone : Track::system].push_back(marker.kind);
        if (marker.kind == MarkerKind::gap) {
            EXPECT_TRUE(marker.detail.ends_with("(Gerätewechsel)"));
        }
        if (marker.kind == MarkerKind::routeChange) {
            EXPECT_EQ(marker.detail,
                      mic ? "Mikrofon: Mikrofon → Mikrofon" : "Systemton: Anruf → Anruf");
        }
    }
    const std::vector<MarkerKind> twice{MarkerKind::gap, MarkerKind::routeChange, MarkerKind::gap,
                                        MarkerKind::routeChange};
    EXPECT_EQ(kinds[Track::microphone], twice);
    EXPECT_EQ(kinds[Track::system], twice);
    const auto mic = samplesOf(*micSink);
    EXPECT_GT(toneShare(mic, 1500), 0.9) << "the tone before, between and after the outages";
}

TEST_P(SoundServerCaptureTest, OutputThatGoesIsARouteChange) {
    const auto feeder = server().feedMicrophone([](auto) { return 0.1f; });
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::off);
    RouteLog log(capture);
    capture->start(recordingSession());
    ASSERT_TRUE(eventually([&] { return capture->systemSamples() > 0; }));
    const auto modules = server().pactl({"list", "short", "modules"}).output;
    std::istringstream lines(modules);
    std::string module;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("sink_name=call ") != std::string::npos)
            module = line.substr(0, line.find('\t'));
    }
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    ASSERT_TRUE(eventually([&] { return log.count(Track::system, Phase::Kind::restored) > 0; }));
    const std::int64_t after = capture->systemSamples();
    ASSERT_TRUE(eventually([&] { return capture->systemSamples() > after + 8000; }));
    capture->stop();
    const auto events = log.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().phase, Phase::lost());
    EXPECT_EQ(events.back().phase, Phase::restored());
    EXPECT_EQ(events.back().device, "Lautsprecher") << "the new default output";
    EXPECT_EQ(log.count(Track::microphone, Phase::Kind::lost), 0u);
}

TEST_P(SoundServerCaptureTest, MeetingLandsInTheSpool) {
    constexpr double kToneSeconds = 1.0;
    // One second of tone into the microphone once the test says so, silence around it.
    std::atomic<bool> speak = false;
    const auto feeder = server().feedMicrophone(
        [&speak, from = std::optional<std::uint64_t>()](auto frame) mutable {
            if (!speak.load()) return 0.0f;
            if (!from) from = frame;
            return frame < *from + 48000 ? tone(frame, 1500) : 0.0f;
        });
    const auto micFolder = root() / "mic";
    const auto systemFolder = root() / "system";
    const auto micTrack = std::make_shared<ConsentAudioSink>(micFolder, keepingAudio());
    const auto systemTrack = std::make_shared<ConsentAudioSink>(systemFolder, keepingAudio());
    const auto capture = make(SystemAudioTap::Target::global(),
                              MicrophoneTrack::VoiceProcessing::off, micTrack, systemTrack);
    capture->start(recordingSession());
    const double startedAt = capture->clock().seconds(host->currentHostTime());
    ASSERT_TRUE(eventually([&] { return capture->systemSamples() > 0; }));
    // The player's stream joins the system track once its monitor is connected (PipeWire: up to
    // 0.3 s after the stream appears): half a second of silence comes first.
    auto played = testing::sine(1000, kToneSeconds, 48000, 0.5f);
    played.insert(played.begin(), 24000, 0.0f);
    const auto wav = root() / "late-tone.wav";
    testing::writeWav(wav, played, 48000);
    speak = true;
    const auto player = server().play(wav, "call");
    ASSERT_TRUE(eventually([&] { return player->finished(); }));
    ASSERT_TRUE(eventually([&] { return capture->micSamples() > 2 * 16000; }));
    // The sound server may begin a stream only after start returned: its first sample lies
    // near the start and before the moment both files held samples, on the capture's clock.
    const double heardAt = capture->clock().seconds(host->currentHostTime());
    capture->stop();
    const auto micFile = micTrack->finalize();
    const auto systemFile = systemTrack->finalize();
    ASSERT_TRUE(micFile && systemFile);

    for (const auto& [file, frequency] :
         {std::pair{*micFile, 1500.0}, std::pair{*systemFile, 1000.0}}) {
        SCOPED_TRACE(file.string());
        EXPECT_EQ(file.extension(), ".wav");
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string bytes = testing::readFile(file);
        const auto header = WavWriter::readHeader(std::string_view(bytes));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->sampleRate, 16000u);
        EXPECT_EQ(header->channels, 1);
        EXPECT_EQ(header->dataBytes, bytes.size() - WavWriter::kHeaderBytes);
        std::vector<std::int16_t> samples(header->dataBytes / 2);
        std::memcpy(samples.data(), bytes.data() + WavWriter::kHeaderBytes, samples.size() * 2);
        EXPECT_NEAR(soundingSeconds(samples, frequency), kToneSeconds, kBlockSeconds);
        const auto timeline = AudioTimeline::read(file);
        ASSERT_TRUE(timeline);
        ASSERT_FALSE(timeline->sections.empty());
        EXPECT_EQ(timeline->sections.front().sample, 0);
        EXPECT_GT(timeline->sections.front().t, startedAt - 1.0);
        EXPECT_LT(timeline->sections.front().t, heardAt);
        EXPECT_TRUE(std::filesystem::exists(AudioTimeline::url(file)));
    }
}

TEST_P(SoundServerCaptureTest, VoiceProcessingRecordsTheEchoCanceller) {
    const auto feeder = server().feedMicrophone([](auto frame) { return tone(frame, 1500); });
    const auto loaded =
        server().pactl({"load-module", "module-echo-cancel", "aec_method=null", "source_master=mic",
                        "sink_master=call", "source_name=mic_ec", "sink_name=call_ec", "rate=32000",
                        "channels=1"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::on);
    capture->start(recordingSession());
    EXPECT_FALSE(capture->mic()->usedVoiceProcessingFallback());
    ASSERT_EQ(capture->markers().size(), 1u);
    EXPECT_EQ(capture->markers()[0].detail, "Mikrofon + Systemaudio (Process Tap)");
    ASSERT_TRUE(eventually([&] { return countOf(*micSink) >= 8000; }));
    // The microphone's stream records the canceller. (What comes out of it is the canceller's
    // business: PipeWire's pulse server runs its own canceller whatever method is named, which
    // takes a steady tone for noise after a while.)
    EXPECT_EQ(sourceOf("Varn Mikrofon"), "mic_ec");
    capture->stop();
}

TEST_P(SoundServerCaptureTest, BothTracksKeepTheAudioUpToTheStop) {
    const auto feeder = server().feedMicrophone([](auto frame) { return tone(frame, 1500); });
    const auto player = server().play(toneFile(1000, 30), "call");
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::off);
    capture->start(recordingSession());
    ASSERT_TRUE(
        eventually([&] { return countOf(*micSink) >= 16000 && countOf(*systemSink) >= 16000; }));
    const double stopping = capture->clock().seconds(host->currentHostTime());
    capture->stop();
    for (const auto& [sink, frequency] :
         {std::pair{micSink, 1500.0}, std::pair{systemSink, 1000.0}}) {
        SCOPED_TRACE(frequency);
        const auto buffers = sink->buffers();
        ASSERT_FALSE(buffers.empty());
        const double end =
            buffers.back().t + static_cast<double>(buffers.back().samples.size()) / kRate;
        // Up to the stop call, give or take the time stamps' own tolerance.
        EXPECT_GT(end, stopping - 0.02);
        // Sound to the end: on PipeWire a stream may lie up to a few tens of milliseconds
        // early on the system track's time line, which then ends with that much silence.
        const auto samples = samplesOf(*sink);
        const auto last = std::span<const std::int16_t>(samples).last(1600);
        EXPECT_GT(testing::level(last, frequency, kRate), 0.25) << "sound to the end";
    }
}

// A band-limited signal that repeats every 25 ms: components at multiples of 40 Hz, all well
// below 8 kHz, so its 16 kHz samples are exactly the signal's.
double bandLimitedSignal(double seconds) {
    const double w = 2 * std::numbers::pi * seconds;
    return 0.3 * std::sin(w * 440) + 0.2 * std::sin(w * 1720 + 0.5) +
           0.15 * std::sin(w * 5120 + 1.0);
}

// Each track is the signal at 16 kHz, sample for sample: the signal converted whole, at one
// offset from the second second of the track to shortly before its end. So the stretch is
// exactly as long as the signal it carries: a sample lost or repeated at a buffer's edge (even a
// third of one, a 48 kHz frame) would shift all that follows, the 5120 Hz component by a good
// part of its period. The first second is left out (a microphone's first buffers bring what the
// pipe held before the recording began, a stream joins the system track late on PipeWire), as
// is the end, where the stop may cut a stream's last fragment short.
void expectTheSignalWhole(const RecordingSink& sink) {
    const auto samples = samplesOf(sink);
    constexpr std::size_t kSkipped = 16000;
    constexpr std::size_t kEnd = 4800;
    ASSERT_GE(samples.size(), kSkipped + kEnd + 2 * 16000u);
    const auto heard = testing::toFloat(
        std::span<const std::int16_t>(samples).subspan(kSkipped, samples.size() - kSkipped - kEnd));
    // Against each of the three phases a 16 kHz sample can take in the 48 kHz signal, at every
    // offset within one period of the signal.
    double best = 0;
    for (int phase = 0; phase < 3; ++phase) {
        std::vector<float> whole(3 * (heard.size() + 400));
        for (std::size_t k = 0; k < whole.size(); ++k)
            whole[k] = static_cast<float>(bandLimitedSignal(
                static_cast<double>(k + static_cast<std::size_t>(phase)) / 48000));
        const auto ideal = testing::toFloat(
            AudioConvert::int16(AudioConvert::resample(whole, 48000, AudioConvert::kSpeechRate)));
        best = std::max(best, testing::align(ideal, heard).correlation);
    }
    EXPECT_GE(best, 0.99) << heard.size() << " samples at one offset";
}

// The microphone gets the signal through the pipe source in the server's input fragments, the
// system track the same signal played into the call sink in its output fragments.
TEST_P(SoundServerCaptureTest, TracksAreTheSignalAtSixteenKilohertzWhole) {
    const auto feeder = server().feedMicrophone([](std::uint64_t frame) {
        return static_cast<float>(bandLimitedSignal(static_cast<double>(frame) / 48000));
    });
    std::vector<float> played(30 * 48000);
    for (std::size_t k = 0; k < played.size(); ++k)
        played[k] = static_cast<float>(bandLimitedSignal(static_cast<double>(k) / 48000));
    const auto wav = root() / "band.wav";
    testing::writeWav(wav, played, 48000);
    const auto player = server().play(wav, "call");
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::off);
    capture->start(recordingSession());
    ASSERT_TRUE(eventually(
        [&] { return countOf(*micSink) >= 4 * 16000 && countOf(*systemSink) >= 4 * 16000; }));
    capture->stop();
    {
        SCOPED_TRACE("microphone");
        expectTheSignalWhole(*micSink);
    }
    {
        SCOPED_TRACE("system");
        expectTheSignalWhole(*systemSink);
    }
}

TEST_P(SoundServerCaptureTest, WithoutAnInputTheStartFailsAndLeavesNothingRunning) {
    const auto modules = server().pactl({"list", "short", "modules"}).output;
    std::istringstream lines(modules);
    std::string module;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("module-pipe-source") != std::string::npos)
            module = line.substr(0, line.find('\t'));
    }
    ASSERT_EQ(server().pactl({"unload-module", module}).status, 0);
    const auto capture =
        make(SystemAudioTap::Target::global(), MicrophoneTrack::VoiceProcessing::on);
    try {
        capture->start(recordingSession());
        FAIL() << "started without an input";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "Format nicht unterstützt: kein Eingangsgerät");
    }
    EXPECT_FALSE(capture->system()->isStarted()) << "the system track this start began";
    EXPECT_TRUE(capture->markers().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerCaptureTest,
                         ::testing::ValuesIn(testing::soundServers()), testing::soundServerName);

}  // namespace
}  // namespace varn
