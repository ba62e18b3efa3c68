// How a track's signal looks to the meter: no buffers, buffers without audible signal
// (possibly exact digital zeros), or fine. A plain value; any thread.
#pragma once

namespace varn {

class TrackHealth {
public:
    enum class Kind { noFrames, silent, ok };

    // No buffer for 2 s or more; `since` is the last buffer's time (or the meter's start).
    static TrackHealth noFrames(double since) { return TrackHealth(Kind::noFrames, since, false); }
    // Nothing audible for 2 s or more; `since` is the last audible time (or the start).
    static TrackHealth silent(double since, bool digitalZeros) {
        return TrackHealth(Kind::silent, since, digitalZeros);
    }
    static TrackHealth ok() { return TrackHealth(Kind::ok, 0, false); }

    Kind kind() const { return kind_; }
    // The time of noFrames and silent; 0 for ok.
    double since() const { return since_; }
    // silent only: the latest buffer held exact zeros only.
    bool digitalZeros() const { return digitalZeros_; }
    bool isProblem() const { return kind_ != Kind::ok; }

    bool operator==(const TrackHealth&) const = default;

private:
    TrackHealth(Kind kind, double since, bool digitalZeros)
        : kind_(kind), since_(since), digitalZeros_(digitalZeros) {}
    Kind kind_;
    double since_;
    bool digitalZeros_;
};

}  // namespace varn
