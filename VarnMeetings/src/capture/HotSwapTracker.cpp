/*
 * Turns the route events of a capture into timeline markers. started notes a track's first device,
 * a loss opens an interruption, and the restored event closes it and yields the markers. devices_
 * and open_ hold this state per track, so the two tracks do not affect each other.
 */
#include "varn/capture/HotSwapTracker.h"

#include "varn/meetings/MeetingTime.h"

namespace varn {

std::string HotSwapTracker::name(Track track) {
    return track == Track::microphone ? "Mikrofon" : "Systemton";
}

// Without a name, an earlier known device stays in place.
void HotSwapTracker::started(Track track, const std::optional<std::string>& device) {
    if (device) devices_[track] = *device;
}

std::vector<TimelineMarker> HotSwapTracker::handle(const CaptureRouteEvent& event) {
    const Track track = event.track;
    switch (event.phase.kind()) {
        case CaptureRouteEvent::Phase::Kind::lost: {
            if (open_.contains(track)) return {};  // the first loss keeps its time
            const auto known = devices_.find(track);
            open_[track] = {event.t, known != devices_.end()
                                         ? std::optional<std::string>(known->second)
                                         : event.device};
            return {};
        }
        case CaptureRouteEvent::Phase::Kind::retrying:
            return {};
        case CaptureRouteEvent::Phase::Kind::restored:
            break;
    }

    // Taken out of open_, so the next loss of this track can open a new interruption.
    std::optional<Open> interruption;
    if (const auto found = open_.find(track); found != open_.end()) {
        interruption = found->second;
        open_.erase(found);
    }
    std::optional<std::string> previous;
    if (interruption && interruption->device) {
        previous = interruption->device;
    } else if (const auto known = devices_.find(track); known != devices_.end()) {
        // Reached when no loss with a known device was open.
        previous = known->second;
    }
    if (event.device) devices_[track] = *event.device;

    std::vector<TimelineMarker> markers;
    // With minGap_ at 1, a loss at 10 restored at 12 gives a gap marker at 10 and a route change
    // at 12; one restored at 10.5 gives the route change alone.
    if (interruption && event.t - interruption->t >= minGap_) {
        markers.emplace_back(TimelineMarker::Kind::gap, interruption->t,
                             name(track) + " fehlt von " + MeetingTime::label(interruption->t) +
                                 " bis " + MeetingTime::label(event.t) + " (Gerätewechsel)");
    }
    // firstDeviceChange in MeetingAudioRecovery looks for the track name and this colon.
    std::string detail = name(track) + ": ";
    if (previous) detail += *previous + " → ";
    detail += event.device.value_or("Standardgerät");
    markers.emplace_back(TimelineMarker::Kind::routeChange, event.t, std::move(detail));
    return markers;
}

}  // namespace varn
