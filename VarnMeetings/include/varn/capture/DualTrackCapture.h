// Records one meeting as two independent tracks, the microphone (required) and the system
// audio (optional: when it cannot start, the reason is kept and the microphone runs alone).
// Every buffer is stamped with meeting seconds by the MeetingClock and handed to the track's
// sink; sample counts, start and stop markers are kept, and the tracks' device interruptions
// become CaptureRouteEvent values delivered through onRouteEvent.
//
// Made only through `make` (the tracks' callbacks hold it weakly). Thread-safe: sample
// callbacks arrive concurrently on both tracks' threads, route callbacks on their recovery
// queues; one lock guards markers, counts, track ends and the awaited restores, and sinks and
// onRouteEvent are always called outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/capture/CaptureRouteEvent.h"
#include "varn/capture/MeetingClock.h"
#include "varn/capture/MeetingSessionState.h"
#include "varn/capture/MicrophoneTrack.h"
#include "varn/capture/SystemAudioTap.h"
#include "varn/capture/TrackSink.h"
#include "varn/meetings/TimelineMarker.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/Env.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class DualTrackCapture : public std::enable_shared_from_this<DualTrackCapture> {
public:
    using Track = CaptureRouteEvent::Track;
    using RouteEventHandler = std::function<void(const CaptureRouteEvent&)>;

    static constexpr double kSampleRate = 16000;

    // Makes both tracks on `host` (their queues on the Env's scheduler); starts nothing.
    static std::shared_ptr<DualTrackCapture> make(
        std::shared_ptr<TrackSink> micSink, std::shared_ptr<TrackSink> systemSink,
        SystemAudioTap::Target target, MicrophoneTrack::VoiceProcessing voiceProcessing,
        MeetingClock clock, std::shared_ptr<AudioHost> host = AudioHost::system(),
        const Env& env = Env::system());

    // Starts the system track (its failure only recorded) and the microphone. Throws
    // MeetingSessionState::StartError consentMissing unless the session records;
    // CaptureError alreadyRunning while either track runs or rebuilds (nothing touched); the
    // microphone's error (the system track this start began is stopped again, no marker).
    void start(const MeetingSessionState& session);
    // Stops the microphone, then the system track, and appends a "beide Spuren" stop marker.
    void stop();

    const MeetingClock& clock() const { return clock_; }
    const std::shared_ptr<MicrophoneTrack>& mic() const { return mic_; }
    const std::shared_ptr<SystemAudioTap>& system() const { return system_; }
    std::vector<TimelineMarker> markers() const;
    std::int64_t micSamples() const;
    std::int64_t systemSamples() const;
    std::optional<std::string> systemUnavailableReason() const;
    void setOnRouteEvent(RouteEventHandler handler);
    RouteEventHandler onRouteEvent() const;

private:
    struct Token {};

public:
    DualTrackCapture(Token, std::shared_ptr<TrackSink> micSink,
                     std::shared_ptr<TrackSink> systemSink, std::shared_ptr<SystemAudioTap> system,
                     std::shared_ptr<MicrophoneTrack> mic, MeetingClock clock,
                     std::shared_ptr<AudioHost> host);

private:
    std::function<void(std::span<const std::int16_t>, std::uint64_t)> sampleCallback(Track track);
    void deliver(Track track, std::span<const std::int16_t> samples, std::uint64_t hostTime);
    void interrupted(Track track);
    void retrying(Track track, const std::string& reason);
    void reconnected(Track track, const std::optional<std::string>& device);
    void emit(const CaptureRouteEvent& event) const;

    const MeetingClock clock_;
    const std::shared_ptr<AudioHost> host_;
    const std::shared_ptr<MicrophoneTrack> mic_;
    const std::shared_ptr<SystemAudioTap> system_;
    const std::shared_ptr<TrackSink> micSink_;
    const std::shared_ptr<TrackSink> systemSink_;

    mutable std::mutex mutex_;
    std::vector<TimelineMarker> markers_;
    std::int64_t micSamples_ = 0;
    std::int64_t systemSamples_ = 0;
    std::optional<std::string> systemUnavailableReason_;
    std::map<Track, double> trackEnd_;
    std::map<Track, std::optional<std::string>> awaiting_;

    mutable std::mutex handlerMutex_;
    RouteEventHandler onRouteEvent_;
};

}  // namespace varn
