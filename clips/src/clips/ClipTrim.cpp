/*
 * Keeps a start and an end within a duration, at least shortest() apart, and converts between
 * times and fractions of that duration. Each setter clamps its own edge against the other one, so
 * moving one edge leaves the other where it is.
 */
#include "varn/clips/ClipTrim.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// The value when it is finite and not negative, else 0.
double clean(double value) {
    return std::isfinite(value) && value >= 0 ? value : 0;
}

}  // namespace

ClipTrim::ClipTrim(double duration) : start(0), end(clean(duration)), duration_(clean(duration)) {}

ClipTrim::ClipTrim(double givenStart, double givenEnd, double duration)
    : duration_(clean(duration)) {
    // shortest() reads duration_, which the initializer list has already set. The end is settled
    // before the start because the start is then clamped against it.
    const double shortWindow = shortest();
    double e = std::isfinite(givenEnd) ? givenEnd : duration_;
    e = std::min(std::max(e, shortWindow), duration_);
    end = e;
    double s = clean(givenStart);
    s = std::max(std::min(s, end - shortWindow), 0.0);
    start = s;
}

double ClipTrim::shortest() const {
    return std::min(duration_, minimumLength);
}

void ClipTrim::setStart(double time) {
    // A time that is not finite counts as 0 here, while setEnd takes it as the full duration.
    start = std::max(0.0, std::min(clean(time), end - shortest()));
}

void ClipTrim::setEnd(double time) {
    double x = std::isfinite(time) ? time : duration_;
    x = std::max(x, start + shortest());
    // The cap comes last, so the duration wins over the minimum length.
    end = std::min(x, duration_);
}

void ClipTrim::reset() {
    start = 0;
    end = duration_;
}

bool ClipTrim::isFull() const {
    return start <= kFullTolerance && end >= duration_ - kFullTolerance;
}

std::optional<double> ClipTrim::retime(double time) const {
    if (!contains(time)) return std::nullopt;
    return time - start;
}

double ClipTrim::fraction(double time) const {
    // The division below needs a duration above zero.
    if (!(duration_ > 0)) return 0;
    const double f = time / duration_;
    if (std::isnan(f)) return 0;
    return std::clamp(f, 0.0, 1.0);
}

double ClipTrim::time(double fraction) const {
    const double f = std::isfinite(fraction) && fraction >= 0 ? std::min(fraction, 1.0) : 0.0;
    return f * duration_;
}

ClipTrim::Handle ClipTrim::nearestHandle(double fraction) const {
    const double t = time(fraction);
    const double a = std::abs(t - start);
    const double b = std::abs(t - end);
    if (a < b) return Handle::start;
    if (a > b) return Handle::end;
    // On a tie the side decides: with handles at 2 and 6, time 4 picks the end. When both handles
    // coincide, a time before them picks the start.
    return t < start ? Handle::start : Handle::end;
}

Json ClipTrim::toJson() const {
    return Json{{"start", start}, {"end", end}, {"duration", duration_}};
}

ClipTrim ClipTrim::fromJson(const Json& value) {
    const double s = json::requireDouble(value, "start");
    const double e = json::requireDouble(value, "end");
    const double d = json::requireDouble(value, "duration");
    return ClipTrim(Stored{}, s, e, d);
}

}  // namespace varn
