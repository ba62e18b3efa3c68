// Turns a meeting's stream of capture route events into timeline markers: a gap marker that
// says which track was missing from when to when, and a route-change marker naming the device
// switch. A plain value owned by the app (one per meeting); its owner serialises access.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "varn/capture/CaptureRouteEvent.h"
#include "varn/meetings/TimelineMarker.h"

namespace varn {

class HotSwapTracker {
public:
    using Track = CaptureRouteEvent::Track;

    // The interruption still open on a track.
    struct Open {
        double t = 0;                       // when the track was lost
        std::optional<std::string> device;  // the device in use then
        bool operator==(const Open&) const = default;
    };

    static constexpr double kDefaultMinGap = 0.05;

    // "Mikrofon" or "Systemton".
    static std::string name(Track track);

    // Records the device a track started on; no device changes nothing.
    void started(Track track, const std::optional<std::string>& device);
    bool isInterrupted(Track track) const { return open_.contains(track); }
    // The markers an event produces (a gap, then a route change, on restore).
    std::vector<TimelineMarker> handle(const CaptureRouteEvent& event);

    // Shorter interruptions get no gap marker.
    double minGap() const { return minGap_; }
    void setMinGap(double seconds) { minGap_ = seconds; }

private:
    std::map<Track, Open> open_;
    std::map<Track, std::string> devices_;
    double minGap_ = kDefaultMinGap;
};

}  // namespace varn
