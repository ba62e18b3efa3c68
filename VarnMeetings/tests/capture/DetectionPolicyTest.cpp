/*
 * Checks how running processes and calendar events are narrowed down to at most one meeting
 * suggestion. A process counts when its name leads to a call app and it holds the microphone, and
 * the order of the list decides between several. An event counts when its start lies in a window
 * around the given time, and there the nearest start decides. The headline tests cover suggestions
 * built from an app, an event or both.
 */
#include <gtest/gtest.h>

#include "varn/capture/CalendarDetectionPolicy.h"
#include "varn/capture/CallDetectionPolicy.h"
#include "varn/platform/CallAppIdentities.h"

namespace varn {
namespace {

using Process = CallDetectionPolicy::Process;

TEST(CallDetectionPolicy, KnowsExactlyTheTwelveCallApps) {
    const auto& apps = CallDetectionPolicy::callApps();
    EXPECT_EQ(apps.size(), 12u);
    EXPECT_EQ(apps.at("com.google.Chrome"), "Chrome (Meet)");
    EXPECT_EQ(apps.at("company.thebrowser.Browser"), "Arc");
    EXPECT_EQ(apps.at("com.microsoft.teams2"), "Teams");
    EXPECT_EQ(apps.at("desktop.WhatsApp"), "WhatsApp");
    EXPECT_FALSE(apps.contains("us.zoom.XOS"));  // case-sensitive
}

TEST(CallDetectionPolicy, LinuxNamesStandForTheCallApps) {
    // Every name the platform's table knows leads to a call app of the table above, whose
    // name the suggestion shows.
    for (const auto& row : CallAppIdentities::rows())
        EXPECT_TRUE(CallDetectionPolicy::callApps().contains(std::string(row.bundleID)))
            << row.value;
    // A call app's own ID maps to itself, a Linux name maps to the ID in the table, and an unknown
    // name gives nullopt.
    EXPECT_EQ(CallDetectionPolicy::callAppID("us.zoom.xos"), "us.zoom.xos");
    EXPECT_EQ(CallDetectionPolicy::callAppID("ZoomLauncher"), "us.zoom.xos");
    EXPECT_EQ(CallDetectionPolicy::callAppID("org.chromium.Chromium"), "com.google.Chrome");
    EXPECT_EQ(CallDetectionPolicy::callAppID("com.example.recorder"), std::nullopt);
}

TEST(CallDetectionPolicy, SuggestsTheFirstCallAppHoldingTheMicrophone) {
    const auto zoom = CallDetectionPolicy::suggestion({{"us.zoom.xos", true}}, std::nullopt);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(*zoom, MeetingSuggestion("us.zoom.xos", "Zoom"));
    EXPECT_EQ(zoom->headline(), "Call in Zoom");

    // Both conditions are needed: a call app without the microphone and an unknown app with it
    // each give nothing.
    EXPECT_FALSE(CallDetectionPolicy::suggestion({{"us.zoom.xos", false}}, std::nullopt));
    EXPECT_FALSE(CallDetectionPolicy::suggestion({{"com.example.recorder", true}}, std::nullopt));
    // The app itself is skipped even though it is a call app; then the first qualifying wins.
    const std::vector<Process> processes{{"com.apple.Safari", true},
                                         {"com.example.editor", true},
                                         {"com.hnc.Discord", true},
                                         {"org.mozilla.firefox", true}};
    // With Safari passed over as the app itself and the editor not a call app, Discord is the next
    // in the list.
    const auto found = CallDetectionPolicy::suggestion(processes, std::string("com.apple.Safari"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->appName, "Discord");
    EXPECT_EQ(CallDetectionPolicy::suggestion(processes, std::nullopt)->appName, "Safari");
}

TEST(MeetingSuggestion, Headlines) {
    const CalendarEventCandidate weekly("e1", "Weekly", 1000, false, {"Mara"});
    EXPECT_EQ(MeetingSuggestion(weekly).headline(), "Termin: Weekly");
    EXPECT_EQ(MeetingSuggestion("com.microsoft.teams", "Teams", weekly).headline(),
              "Weekly in Teams");
    EXPECT_EQ(MeetingSuggestion("us.zoom.xos", "Zoom").headline(), "Call in Zoom");
    EXPECT_NE(MeetingSuggestion(weekly), MeetingSuggestion("", "", std::nullopt));
}

TEST(CalendarDetectionPolicy, KeepsEventsFromFiveMinutesAgoToOneMinuteAhead) {
    const double now = 1'700'000'000;
    const auto event = [&](std::string id, double offset, bool allDay = false) {
        return CalendarEventCandidate(std::move(id), "T", now + offset, allDay, {});
    };
    // Returns the chosen event's ID, or "-" for no event.
    const auto pick = [&](std::vector<CalendarEventCandidate> events,
                          std::set<std::string> dismissed = {}) -> std::string {
        const auto found = CalendarDetectionPolicy::evaluateUpcoming(events, now, dismissed);
        return found ? found->id : "-";
    };
    // Both ends of the window belong to it: 60 s ahead and 300 s ago still count.
    EXPECT_EQ(pick({event("in60", 60)}), "in60");
    EXPECT_EQ(pick({event("in61", 61)}), "-");
    EXPECT_EQ(pick({event("ago300", -300)}), "ago300");
    // The ID is only a label: the offset is -300.5, so half a second past the edge already drops
    // the event.
    EXPECT_EQ(pick({event("ago301", -300.5)}), "-");
    // Comparisons with NaN are false, so such a start must not slip through the window check.
    EXPECT_EQ(pick({event("nan", std::nan(""))}), "-");
    // Nearest start wins; on a tie the earlier in the list.
    EXPECT_EQ(pick({event("before", 30), event("after", -30)}), "before");
    EXPECT_EQ(pick({event("far", -200), event("near", 10)}), "near");
    // The all-day event at 0 s and the dismissed one at 1 s are both nearer than "ok" at 50 s, so
    // they must be filtered out before the nearest is picked.
    EXPECT_EQ(
        pick({event("allday", 0, true), event("dismissed", 1), event("ok", 50)}, {"dismissed"}),
        "ok");
    EXPECT_EQ(pick({}), "-");
}

}  // namespace
}  // namespace varn
