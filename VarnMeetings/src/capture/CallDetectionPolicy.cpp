/*
 * Recognises call apps by identifier and suggests a meeting when one of them has audio input
 * running. Both use the table in callApps(), which includes browsers, so a browser with running
 * input leads to a suggestion as well.
 */
#include "varn/capture/CallDetectionPolicy.h"

#include "varn/platform/CallAppIdentities.h"

namespace varn {

const std::map<std::string, std::string>& CallDetectionPolicy::callApps() {
    static const std::map<std::string, std::string> apps{
        {"us.zoom.xos", "Zoom"},
        {"com.microsoft.teams2", "Teams"},
        {"com.microsoft.teams", "Teams"},
        {"com.apple.FaceTime", "FaceTime"},
        {"net.whatsapp.WhatsApp", "WhatsApp"},
        {"desktop.WhatsApp", "WhatsApp"},
        {"com.hnc.Discord", "Discord"},
        {"com.tinyspeck.slackmacgap", "Slack"},
        {"com.google.Chrome", "Chrome (Meet)"},
        {"com.apple.Safari", "Safari"},
        {"company.thebrowser.Browser", "Arc"},
        {"org.mozilla.firefox", "Firefox"},
    };
    return apps;
}

// A listed identifier comes back unchanged; anything else is tried as an app name, so different
// spellings of one app can be compared by the result.
std::optional<std::string> CallDetectionPolicy::callAppID(const std::string& bundleID) {
    if (callApps().contains(bundleID)) return bundleID;
    return CallAppIdentities::bundleIDOfName(bundleID);
}

std::optional<MeetingSuggestion> CallDetectionPolicy::suggestion(
    const std::vector<Process>& processes, const std::optional<std::string>& selfBundleID) {
    const auto& apps = callApps();
    for (const auto& process : processes) {
        if (!process.runningInput) continue;
        if (selfBundleID && process.bundleID == *selfBundleID) continue;
        // The exact identifier is needed here, without the name look-up of callAppID(). The first
        // match in process order wins.
        const auto app = apps.find(process.bundleID);
        if (app != apps.end()) return MeetingSuggestion(app->first, app->second);
    }
    return std::nullopt;
}

}  // namespace varn
