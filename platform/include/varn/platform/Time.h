// Wall-clock time as seconds since 1970, ISO 8601 texts, and the injectable clocks.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

// Seconds since 1970-01-01 00:00:00 UTC.
using Timestamp = double;

namespace iso8601 {
// Whether the text forms hold the time as it is: finite, from 0001-01-01T00:00:00Z to before
// 10000-01-01T00:00:00Z. The writers clamp any other time to that range.
bool isRepresentable(Timestamp time);
// "2025-03-01T09:30:00Z": UTC, whole seconds (the fraction is dropped, rounding down).
std::string format(Timestamp time);
// "2025-03-01T09:30:00.250Z": UTC with milliseconds.
std::string formatMilliseconds(Timestamp time);
// Reads "YYYY-MM-DDTHH:MM:SS[.fff…](Z|±HH:MM|±HHMM)"; no value for anything else.
std::optional<Timestamp> parse(std::string_view text);
// Reads only the whole-second UTC form "YYYY-MM-DDTHH:MM:SSZ".
std::optional<Timestamp> parseWholeSeconds(std::string_view text);
}  // namespace iso8601

// Whole seconds toward minus infinity (the archive's rule for stored dates).
Timestamp floorSeconds(Timestamp time);

// A source of the current time. Code that waits, retries or expires takes one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Timestamp now() const = 0;
    // The process-wide system clock.
    static const Clock& system();
};

class SystemClock final : public Clock {
public:
    Timestamp now() const override;
};

// A clock for tests: time moves only when told.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = 1'700'000'000.0) : now_(start) {}
    Timestamp now() const override;
    void set(Timestamp time);
    void advance(double seconds);

private:
    mutable std::mutex mutex_;
    Timestamp now_;
};

}  // namespace varn
