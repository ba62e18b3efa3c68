/*
 * Checks how a tracker turns route events into timeline markers. For each track the first loss
 * opens an interruption, later losses and retries leave it as it is, and the restored event closes
 * it. Only then do markers come back: a gap if the interruption was long enough, followed by the
 * change of device.
 */
#include "varn/capture/HotSwapTracker.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Track = CaptureRouteEvent::Track;
using Phase = CaptureRouteEvent::Phase;
using MarkerKind = TimelineMarker::Kind;

CaptureRouteEvent event(Track track, Phase phase, double t,
                        std::optional<std::string> device = std::nullopt) {
    return {track, std::move(phase), t, std::move(device)};
}

TEST(HotSwapTracker, GapFromTheFirstLossAndTheDeviceSwitch) {
    HotSwapTracker tracker;
    tracker.started(Track::microphone, "Mikro A");
    tracker.started(Track::microphone, std::nullopt);  // changes nothing
    EXPECT_TRUE(tracker.handle(event(Track::microphone, Phase::lost(), 192.4)).empty());
    EXPECT_TRUE(tracker.isInterrupted(Track::microphone));
    // Does not move the start: the gap below still runs from 192.4.
    EXPECT_TRUE(tracker.handle(event(Track::microphone, Phase::lost(), 193.0)).empty());
    EXPECT_TRUE(tracker.handle(event(Track::microphone, Phase::retrying("x"), 193.5)).empty());
    // Labels show whole seconds, cut off: 192.4 s is 03:12. The gap is stamped with the loss, the
    // route change with the return.
    EXPECT_EQ(tracker.handle(event(Track::microphone, Phase::restored(), 195.0, "Headset")),
              (std::vector<TimelineMarker>{
                  {MarkerKind::gap, 192.4, "Mikrofon fehlt von 03:12 bis 03:15 (Gerätewechsel)"},
                  {MarkerKind::routeChange, 195.0, "Mikrofon: Mikro A → Headset"}}));
    EXPECT_FALSE(tracker.isInterrupted(Track::microphone));
    // The restored device is now the known one.
    EXPECT_EQ(tracker.handle(event(Track::microphone, Phase::restored(), 300)),
              (std::vector<TimelineMarker>{
                  {MarkerKind::routeChange, 300, "Mikrofon: Headset → Standardgerät"}}));
}

TEST(HotSwapTracker, ShortInterruptionsGetOnlyTheRouteChange) {
    // The second value is the number of gap markers expected: 0.04 s is under the minimum of 0.05
    // s, 0.05 s reaches it.
    for (const auto& [restoredAt, gaps] : {std::pair{20.04, 0u}, std::pair{20.05, 1u}}) {
        HotSwapTracker tracker;
        EXPECT_EQ(tracker.minGap(), 0.05);
        tracker.handle(event(Track::system, Phase::lost(), 20.0, "Lautsprecher"));
        const auto markers = tracker.handle(event(Track::system, Phase::restored(), restoredAt));
        ASSERT_EQ(markers.size(), 1 + gaps) << restoredAt;
        // The lost event's device stands in when none was known.
        EXPECT_EQ(markers.back().detail, "Systemton: Lautsprecher → Standardgerät");
        // The gap is shorter than a second, so both ends read 00:20.
        if (gaps) {
            EXPECT_EQ(markers.front().detail,
                      "Systemton fehlt von 00:20 bis 00:20 (Gerätewechsel)");
        }
    }
    HotSwapTracker fresh;
    EXPECT_EQ(
        fresh.handle(event(Track::system, Phase::restored(), 1)),
        (std::vector<TimelineMarker>{{MarkerKind::routeChange, 1, "Systemton: Standardgerät"}}));
    EXPECT_EQ(HotSwapTracker::name(Track::microphone), "Mikrofon");
}

}  // namespace
}  // namespace varn
