// What the capture reports when a track loses its device, retries and comes back; the app
// feeds these to HotSwapTracker. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "varn/platform/Enum.h"

namespace varn {

struct CaptureRouteEvent {
    // Raw values "microphone" and "system"; fromRawValue gives no track for any other text.
    enum class Track { microphone, system };

    class Phase {
    public:
        enum class Kind { retrying, lost, restored };

        static Phase retrying(std::string reason) {
            return Phase(Kind::retrying, std::move(reason));
        }
        static Phase lost() { return Phase(Kind::lost, {}); }
        static Phase restored() { return Phase(Kind::restored, {}); }

        Kind kind() const { return kind_; }
        // The reason of `retrying`; empty otherwise.
        const std::string& reason() const { return reason_; }

        bool operator==(const Phase&) const = default;

    private:
        Phase(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}
        Kind kind_;
        std::string reason_;
    };

    Track track = Track::microphone;
    Phase phase = Phase::lost();
    double t = 0;  // seconds since the meeting start
    std::optional<std::string> device;

    CaptureRouteEvent(Track track, Phase phase, double t,
                      std::optional<std::string> device = std::nullopt)
        : track(track), phase(std::move(phase)), t(t), device(std::move(device)) {}

    bool operator==(const CaptureRouteEvent&) const = default;
};

template <>
struct EnumTraits<CaptureRouteEvent::Track> {
    static constexpr std::string_view name = "Track";
    static constexpr std::array cases{
        EnumCase{CaptureRouteEvent::Track::microphone, "microphone"},
        EnumCase{CaptureRouteEvent::Track::system, "system"},
    };
};

}  // namespace varn
