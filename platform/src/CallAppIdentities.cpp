#include "varn/platform/CallAppIdentities.h"

#include <algorithm>
#include <array>

namespace varn {

namespace {

using Kind = CallAppIdentities::Kind;

constexpr std::string_view kZoom = "us.zoom.xos";
constexpr std::string_view kTeams = "com.microsoft.teams";
constexpr std::string_view kDiscord = "com.hnc.Discord";
constexpr std::string_view kSlack = "com.tinyspeck.slackmacgap";
constexpr std::string_view kWhatsApp = "net.whatsapp.WhatsApp";
constexpr std::string_view kChrome = "com.google.Chrome";
constexpr std::string_view kFirefox = "org.mozilla.firefox";

// Where each name comes from. Seen on real streams here (PulseAudio 16.1 and PipeWire 0.3.65's
// pulse server): libpulse puts the executable's file name, the process id and the client's own
// properties on every playback and record stream, and both servers pass `application.id`,
// `application.name`, `application.process.binary`, `application.process.id` and
// `pipewire.access.portal.app_id` through unchanged; PipeWire's pulse server adds no peer
// credentials to a stream. No call app ran here, so every value below comes from
// documentation: Flathub's app ids, the files the vendors' .deb packages install, the desktop
// ids they install (also a window's app id), and the names the apps give libpulse.
constexpr std::array kRows{
    // Zoom
    CallAppIdentities::Row{Kind::appID, "us.zoom.Zoom", kZoom},     // Flathub id
    CallAppIdentities::Row{Kind::binary, "zoom", kZoom},            // .deb: /opt/zoom/zoom
    CallAppIdentities::Row{Kind::binary, "ZoomLauncher", kZoom},    // .deb: /opt/zoom/ZoomLauncher
    CallAppIdentities::Row{Kind::name, "ZOOM VoiceEngine", kZoom},  // its call audio's name
    // Teams: Microsoft's retired client and the community client; Teams in a browser is the
    // browser.
    CallAppIdentities::Row{Kind::appID, "com.microsoft.Teams", kTeams},  // Flathub id
    CallAppIdentities::Row{Kind::appID, "com.github.IsmaelMartinez.teams_for_linux",
                           kTeams},                         // Flathub id
    CallAppIdentities::Row{Kind::binary, "teams", kTeams},  // .deb: /usr/share/teams/teams
    CallAppIdentities::Row{Kind::binary, "teams-for-linux", kTeams},  // .deb and AppImage
    // Discord, its stable, test and canary builds
    CallAppIdentities::Row{Kind::appID, "com.discordapp.Discord", kDiscord},  // Flathub id
    CallAppIdentities::Row{Kind::binary, "Discord", kDiscord},  // .deb: /usr/share/discord/Discord
    CallAppIdentities::Row{Kind::binary, "DiscordPTB", kDiscord},     // .deb of the test build
    CallAppIdentities::Row{Kind::binary, "DiscordCanary", kDiscord},  // .deb of the canary build
    CallAppIdentities::Row{Kind::name, "Discord", kDiscord},          // its Electron app name
    // Slack
    CallAppIdentities::Row{Kind::appID, "com.slack.Slack", kSlack},  // Flathub id
    CallAppIdentities::Row{Kind::binary, "slack", kSlack},           // .deb: /usr/lib/slack/slack
    CallAppIdentities::Row{Kind::name, "Slack", kSlack},             // its Electron app name
    // WhatsApp: no client of its own on Linux; the desktop wrappers of WhatsApp Web
    CallAppIdentities::Row{Kind::appID, "com.github.eneshecan.WhatsAppForLinux",
                           kWhatsApp},                                      // Flathub id
    CallAppIdentities::Row{Kind::binary, "whatsapp-for-linux", kWhatsApp},  // its executable
    CallAppIdentities::Row{Kind::appID, "com.rtosta.zapzap", kWhatsApp},    // Flathub id (ZapZap)
    CallAppIdentities::Row{Kind::binary, "zapzap", kWhatsApp},              // its executable
    // Chrome and the Chromium family (Meet, Teams and WhatsApp Web run in them)
    CallAppIdentities::Row{Kind::appID, "com.google.Chrome", kChrome},      // Flathub id
    CallAppIdentities::Row{Kind::appID, "org.chromium.Chromium", kChrome},  // Flathub id
    CallAppIdentities::Row{Kind::appID, "com.brave.Browser", kChrome},      // Flathub id
    CallAppIdentities::Row{Kind::appID, "com.microsoft.Edge", kChrome},     // Flathub id
    CallAppIdentities::Row{Kind::appID, "google-chrome", kChrome},          // .deb's desktop id
    CallAppIdentities::Row{Kind::appID, "chromium", kChrome},               // Debian's desktop id
    CallAppIdentities::Row{Kind::appID, "brave-browser", kChrome},          // .deb's desktop id
    CallAppIdentities::Row{Kind::appID, "microsoft-edge", kChrome},         // .deb's desktop id
    CallAppIdentities::Row{Kind::binary, "chrome", kChrome},  // .deb: /opt/google/chrome/chrome
    CallAppIdentities::Row{Kind::binary, "chromium",
                           kChrome},                          // Debian: /usr/lib/chromium/chromium
    CallAppIdentities::Row{Kind::binary, "brave", kChrome},   // .deb: /opt/brave.com/brave/brave
    CallAppIdentities::Row{Kind::binary, "msedge", kChrome},  // .deb: /opt/microsoft/msedge/msedge
    CallAppIdentities::Row{Kind::name, "Google Chrome", kChrome},   // product name for libpulse
    CallAppIdentities::Row{Kind::name, "Chromium", kChrome},        // product name for libpulse
    CallAppIdentities::Row{Kind::name, "Brave", kChrome},           // product name for libpulse
    CallAppIdentities::Row{Kind::name, "Microsoft Edge", kChrome},  // product name for libpulse
    // Firefox: Mozilla's Flatpak and .deb, Debian's ESR
    CallAppIdentities::Row{Kind::appID, "org.mozilla.firefox", kFirefox},  // Flathub id
    CallAppIdentities::Row{Kind::appID, "firefox", kFirefox},              // .deb's desktop id
    CallAppIdentities::Row{Kind::appID, "firefox-esr", kFirefox},          // Debian's desktop id
    CallAppIdentities::Row{Kind::binary, "firefox", kFirefox},  // .deb: /usr/lib/firefox/firefox
    CallAppIdentities::Row{Kind::binary, "firefox-esr", kFirefox},  // Debian: .../firefox-esr
    CallAppIdentities::Row{Kind::binary, "firefox-bin", kFirefox},  // Mozilla's archive
    CallAppIdentities::Row{Kind::name, "Firefox", kFirefox},        // brand name for libpulse
};

std::optional<std::string> lookUp(Kind kind, std::string_view value) {
    if (value.empty()) return std::nullopt;
    const auto found = std::find_if(kRows.begin(), kRows.end(), [&](const auto& row) {
        return row.kind == kind && row.value == value;
    });
    if (found == kRows.end()) return std::nullopt;
    return std::string(found->bundleID);
}

}  // namespace

std::span<const CallAppIdentities::Row> CallAppIdentities::rows() {
    return kRows;
}

std::optional<std::string> CallAppIdentities::bundleID(const StreamApplication& application) {
    for (const auto& [kind, value] :
         {std::pair{Kind::appID, std::string_view(application.sandboxID)},
          std::pair{Kind::appID, std::string_view(application.id)},
          std::pair{Kind::binary, std::string_view(application.binary)},
          std::pair{Kind::name, std::string_view(application.name)}}) {
        if (auto found = lookUp(kind, value)) return found;
    }
    return std::nullopt;
}

std::optional<std::string> CallAppIdentities::bundleIDOfName(std::string_view name) {
    if (auto found = lookUp(Kind::appID, name)) return found;
    return lookUp(Kind::binary, name);
}

}  // namespace varn
