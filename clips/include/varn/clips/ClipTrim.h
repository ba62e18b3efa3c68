// The kept window of a clip, in seconds from the start of the recording: start <= t < end of a
// recording of `duration` seconds. The operations keep the window valid while the user drags its
// two handles; a window read from JSON is taken exactly as stored. A plain value; any thread.
#pragma once

#include <optional>

#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipTrim {
public:
    // The two draggable ends of the window.
    enum class Handle { start, end };

    // No window the operations make is shorter than this (or than the whole recording).
    static constexpr double minimumLength = 0.5;
    // How close to both ends a window must come to count as the whole recording.
    static constexpr double kFullTolerance = 0.0005;

    // The whole recording; a duration that is negative or not finite counts as 0.
    explicit ClipTrim(double duration);
    // A window from any three values, clamped; the end wins where start and end conflict.
    ClipTrim(double start, double end, double duration);

    double start = 0;  // first kept instant
    double end = 0;    // end of the window, itself not kept

    double duration() const { return duration_; }

    void setStart(double time);
    void setEnd(double time);
    void reset();

    bool isFull() const;
    double length() const { return end - start; }
    bool contains(double time) const { return start <= time && time < end; }
    // The time on the trimmed clip's time line; no value outside the window.
    std::optional<double> retime(double time) const;
    // Where a time lies on the whole recording, 0…1.
    double fraction(double time) const;
    // The recording's time at a fraction 0…1 of its duration.
    double time(double fraction) const;
    // The handle to move when the user presses at a fraction of the time line.
    Handle nearestHandle(double fraction) const;

    bool operator==(const ClipTrim&) const = default;

    // {"duration", "end", "start"}, all three required numbers; throws JsonError.
    Json toJson() const;
    static ClipTrim fromJson(const Json& value);

private:
    struct Stored {};
    ClipTrim(Stored, double start, double end, double duration)
        : start(start), end(end), duration_(duration) {}

    double shortest() const;

    double duration_ = 0;
};

template <>
struct EnumTraits<ClipTrim::Handle> {
    static constexpr std::string_view name = "Handle";
    static constexpr std::array cases{
        EnumCase{ClipTrim::Handle::start, "start"},
        EnumCase{ClipTrim::Handle::end, "end"},
    };
};

}  // namespace varn
