/*
 * Checks the small values around a capture: the clock that turns host ticks into seconds, the
 * error texts and the route events. All are built directly and compared, with no audio host
 * involved.
 */
#include <gtest/gtest.h>

#include <limits>

#include "varn/capture/CaptureError.h"
#include "varn/capture/CaptureRouteEvent.h"
#include "varn/capture/MeetingClock.h"

namespace varn {
namespace {

TEST(MeetingClock, SecondsSinceTheStart) {
    const MeetingClock clock(5'000'000'000);
    EXPECT_EQ(clock.numer(), 1);
    EXPECT_EQ(clock.denom(), 1);
    // A time before the start gives 0. Plain unsigned subtraction would wrap around to 2^64 - 1
    // nanoseconds, about 584 years.
    EXPECT_EQ(clock.seconds(4'999'999'999), 0);
    EXPECT_EQ(clock.seconds(0), 0);
    EXPECT_EQ(clock.seconds(5'000'000'000), 0);
    EXPECT_DOUBLE_EQ(clock.seconds(6'500'000'000), 1.5);
    EXPECT_DOUBLE_EQ(MeetingClock(0).seconds(std::numeric_limits<std::uint64_t>::max()),
                     18446744073.709551615);
}

TEST(CaptureError, TextsByteForByte) {
    // what() returns a C string, so EXPECT_STREQ is needed; EXPECT_EQ would compare the pointers.
    EXPECT_STREQ(CaptureError::osStatus("Tap starten", -50).what(),
                 "Tap starten fehlgeschlagen (OSStatus -50)");
    EXPECT_EQ(CaptureError::osStatus("Aggregat-Gerät anlegen", 1852797029).description(),
              "Aggregat-Gerät anlegen fehlgeschlagen (OSStatus 1852797029)");
    EXPECT_EQ(CaptureError::unsupportedFormat("kein Eingangsgerät").description(),
              "Format nicht unterstützt: kein Eingangsgerät");
    EXPECT_EQ(CaptureError::alreadyRunning().description(), "Aufnahme läuft schon");
    EXPECT_EQ(CaptureError::osStatus("x", 1), CaptureError::osStatus("x", 1));
    EXPECT_FALSE(CaptureError::osStatus("x", 1) == CaptureError::osStatus("x", 2));
}

TEST(CaptureRouteEvent, TracksAndPhases) {
    using Track = CaptureRouteEvent::Track;
    using Phase = CaptureRouteEvent::Phase;
    EXPECT_EQ(fromRawValue<Track>("microphone"), Track::microphone);
    EXPECT_EQ(fromRawValue<Track>("system"), Track::system);
    // An unknown name gives no value instead of falling back to some track.
    EXPECT_EQ(fromRawValue<Track>("speaker"), std::nullopt);
    EXPECT_EQ(rawValue(Track::system), "system");

    // Leaving out the device means none is known. Equality includes the phase's reason and the
    // device, so events differing only in one of these are distinct.
    const CaptureRouteEvent event(Track::system, Phase::retrying("a"), 5);
    EXPECT_EQ(event.device, std::nullopt);
    EXPECT_EQ(event, CaptureRouteEvent(Track::system, Phase::retrying("a"), 5));
    EXPECT_NE(event, CaptureRouteEvent(Track::system, Phase::retrying("b"), 5));
    EXPECT_NE(event, CaptureRouteEvent(Track::system, Phase::retrying("a"), 5, "Headset"));
    EXPECT_NE(Phase::lost(), Phase::restored());
}

}  // namespace
}  // namespace varn
