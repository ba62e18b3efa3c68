/*
 * Checks how sound streams and window names are matched to the bundle ids of known call apps, and
 * when two streams count as one application. Small helpers build streams with just the fields a
 * case is about, and tables pair them with the expected result. A stream that matches no call app
 * reports its sandbox id or, without one, its binary. The comparison of two streams is tried in
 * both directions.
 */
#include "varn/platform/CallAppIdentities.h"

#include <gtest/gtest.h>

#include <set>

#include "varn/platform/StreamApplication.h"

namespace varn {
namespace {

constexpr const char* kZoomID = "us.zoom.xos";
constexpr const char* kChromeID = "com.google.Chrome";

// Leaves the name and both ids empty, so that the binary alone can decide the match. The pid
// matters only to the comparisons of two streams.
StreamApplication binaryOnly(std::string binary, std::optional<int> pid = std::nullopt) {
    return {.pid = pid, .binary = std::move(binary), .name = {}, .id = {}, .sandboxID = {}};
}

TEST(CallAppIdentities, KnowsTheCallAppsByTheirLinuxNames) {
    struct Case {
        StreamApplication application;
        std::optional<std::string> expected;
    };
    // The binary "pacat" matches no call app, as a row below confirms, so a match must come from
    // the name.
    const auto named = [](std::string name) {
        return StreamApplication{
            .pid = 7, .binary = "pacat", .name = std::move(name), .id = {}, .sandboxID = {}};
    };
    // The default binary matches nothing either, which leaves the sandbox id to decide. Passing a
    // binary as well sets the two against each other.
    const auto flatpak = [](std::string sandbox, std::string binary = "bwrap-app") {
        return StreamApplication{.pid = 2,
                                 .binary = std::move(binary),
                                 .name = {},
                                 .id = {},
                                 .sandboxID = std::move(sandbox)};
    };
    const std::vector<Case> cases{
        {binaryOnly("zoom"), kZoomID},
        {binaryOnly("ZoomLauncher"), kZoomID},
        {flatpak("us.zoom.Zoom"), kZoomID},
        {named("ZOOM VoiceEngine"), kZoomID},
        {binaryOnly("teams"), "com.microsoft.teams"},
        {binaryOnly("teams-for-linux"), "com.microsoft.teams"},
        {binaryOnly("Discord"), "com.hnc.Discord"},
        {flatpak("com.discordapp.Discord"), "com.hnc.Discord"},
        {binaryOnly("slack"), "com.tinyspeck.slackmacgap"},
        {flatpak("com.github.eneshecan.WhatsAppForLinux"), "net.whatsapp.WhatsApp"},
        {binaryOnly("chrome"), kChromeID},
        {binaryOnly("chromium"), kChromeID},
        {binaryOnly("brave"), kChromeID},
        {binaryOnly("msedge"), kChromeID},
        {named("Google Chrome"), kChromeID},
        {binaryOnly("firefox"), "org.mozilla.firefox"},
        {binaryOnly("firefox-esr"), "org.mozilla.firefox"},
        {flatpak("org.mozilla.firefox", "firefox"), "org.mozilla.firefox"},
        // An application id set by the application itself counts as a sandbox's.
        {StreamApplication{
             .pid = 9, .binary = "x", .name = {}, .id = "us.zoom.Zoom", .sandboxID = {}},
         kZoomID},
        // Exact and case-sensitive; other programs are no call app.
        {binaryOnly("discord"), std::nullopt},
        {binaryOnly("Zoom"), std::nullopt},
        {binaryOnly("pacat"), std::nullopt},
        {named("Chrome"), std::nullopt},
        {binaryOnly(""), std::nullopt},
        {flatpak("org.example.Recorder"), std::nullopt},
    };
    // All rows share one assertion, so the message prints the fields that tell which row failed.
    for (const auto& c : cases) {
        EXPECT_EQ(CallAppIdentities::bundleID(c.application), c.expected)
            << c.application.binary << " " << c.application.name << " " << c.application.sandboxID;
    }
    // The sandbox goes first: a Firefox Flatpak whose binary another table row names.
    EXPECT_EQ(CallAppIdentities::bundleID(flatpak("org.mozilla.firefox", "chrome")),
              "org.mozilla.firefox");
}

// A window offers one bare string that does not say which kind it is, so both a sandbox id such as
// "us.zoom.Zoom" and a binary such as "zoom" have to be found by it.
TEST(CallAppIdentities, NamesOfWindowsAreAppIDsOrExecutables) {
    EXPECT_EQ(CallAppIdentities::bundleIDOfName("google-chrome"), kChromeID);
    EXPECT_EQ(CallAppIdentities::bundleIDOfName("chrome"), kChromeID);
    EXPECT_EQ(CallAppIdentities::bundleIDOfName("us.zoom.Zoom"), kZoomID);
    EXPECT_EQ(CallAppIdentities::bundleIDOfName("zoom"), kZoomID);
    // Names applications give the sound server are no window's name.
    EXPECT_EQ(CallAppIdentities::bundleIDOfName("ZOOM VoiceEngine"), std::nullopt);
    EXPECT_EQ(CallAppIdentities::bundleIDOfName(""), std::nullopt);
}

TEST(CallAppIdentities, EachNameStandsForOneApp) {
    // The key is the kind together with the value: the same text may appear under two kinds, but
    // twice under one kind would let two rows claim one name.
    std::set<std::pair<CallAppIdentities::Kind, std::string_view>> seen;
    for (const auto& row : CallAppIdentities::rows()) {
        // An empty value could match streams that merely leave that field empty.
        EXPECT_FALSE(row.value.empty());
        EXPECT_TRUE(seen.emplace(row.kind, row.value).second) << row.value;
    }
}

TEST(StreamApplication, ReportsTheCallAppElseTheSandboxElseTheBinary) {
    EXPECT_EQ(binaryOnly("zoom").bundleID(), kZoomID);
    // No call app and no sandbox, so the binary's own name is the answer.
    EXPECT_EQ(binaryOnly("pacat").bundleID(), "pacat");
    EXPECT_EQ(
        (StreamApplication{
             .pid = 2, .binary = "app", .name = {}, .id = {}, .sandboxID = "org.example.Recorder"})
            .bundleID(),
        "org.example.Recorder");
}

// Inside sandboxes the sandbox id decides, whatever the pid and binary. Outside them, two streams
// belong together if they are the same call app, or if they share both pid and binary. A sandboxed
// stream and one on the host stay apart, even for the same call app.
TEST(StreamApplication, OneApplicationAcrossItsStreamsButNeverAcrossSandboxes) {
    const auto sandboxed = [](std::string sandbox, int pid, std::string binary) {
        return StreamApplication{.pid = pid,
                                 .binary = std::move(binary),
                                 .name = {},
                                 .id = {},
                                 .sandboxID = std::move(sandbox)};
    };
    struct Case {
        const char* what;
        StreamApplication a;
        StreamApplication b;
        bool same;
    };
    // A pid alone proves little, since separate pid namespaces reuse small numbers: "zoom" and
    // "recorder" may both be 2. A missing pid proves nothing, yet two empty optionals compare
    // equal in C++, so the row without pids guards against taking that for a match.
    const std::vector<Case> cases{
        {"one process", binaryOnly("pacat", 100), binaryOnly("pacat", 100), true},
        {"two processes of a program", binaryOnly("pacat", 100), binaryOnly("pacat", 101), false},
        {"a shared namespaced pid", binaryOnly("zoom", 2), binaryOnly("recorder", 2), false},
        {"no pid", binaryOnly("pacat"), binaryOnly("pacat"), false},
        {"a call app in two processes", binaryOnly("zoom", 100), binaryOnly("ZoomLauncher", 200),
         true},
        {"two call apps", binaryOnly("chrome", 100), binaryOnly("firefox", 100), false},
        {"one sandbox, two processes", sandboxed("org.example.App", 2, "app"),
         sandboxed("org.example.App", 3, "helper"), true},
        {"two sandboxes, one pid number", sandboxed("us.zoom.Zoom", 2, "zoom"),
         sandboxed("org.example.Recorder", 2, "zoom"), false},
        {"a sandbox and the host", sandboxed("us.zoom.Zoom", 2, "zoom"), binaryOnly("zoom", 2),
         false},
        {"a sandbox and the same app on the host", sandboxed("us.zoom.Zoom", 2, "zoom"),
         binaryOnly("zoom", 4000), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.isSameApplication(c.b), c.same) << c.what;
        // The answer must not depend on which stream asks, so each pair is also checked the other
        // way round.
        EXPECT_EQ(c.b.isSameApplication(c.a), c.same) << c.what << " (reversed)";
    }
}

}  // namespace
}  // namespace varn
