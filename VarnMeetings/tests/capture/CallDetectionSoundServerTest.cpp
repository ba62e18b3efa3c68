// Call detection against a private sound server of each kind: test programs that carry the stream
// properties of the call apps (executable names, application names and ids, Flatpak ids) play
// and record through it, and the system audio host's input usage leads to the suggestion.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "varn/capture/CallDetectionPolicy.h"
#include "varn/capture/CoreAudioProcesses.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/StreamApplication.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"

namespace varn {
namespace {

using testing::eventually;
using Properties = std::vector<std::string>;

// Runs each test against a sound server of its own. The tests start players and recorders with
// chosen stream properties, wait until the server and the host show them, and then ask the policy
// for a suggestion.
class CallDetectionSoundServerTest : public testing::SoundServerTest {
protected:
    void SetUp() override {
        SoundServerTest::SetUp();
        host_ = AudioHost::system();
        wav_ = root() / "call.wav";
        testing::writeWav(wav_, testing::sine(440, 30, 48000, 0.1f), 48000);
    }

    // The stream lives as long as the returned player, so callers must hold on to the result;
    // dropping it ends the stream. A failed start is reported here, but the test goes on with a
    // null pointer.
    std::unique_ptr<testing::SoundServer::Player> play(const Properties& properties) {
        auto player = server().play(wav_, "call", properties);
        EXPECT_TRUE(player);
        return player;
    }
    std::unique_ptr<testing::SoundServer::Player> record(const Properties& properties) {
        auto recorder = server().record("", properties);
        EXPECT_TRUE(recorder);
        return recorder;
    }

    // Reads the host's current input usage at each call, so two calls in a row may differ while
    // streams come and go. Tests therefore poll it through eventually instead of asking once.
    std::optional<MeetingSuggestion> suggestion() const {
        return CallDetectionPolicy::suggestion(CoreAudioProcesses::inputUsage(*host_),
                                               std::nullopt);
    }
    // The host lists a process of `bundleID`.
    bool lists(const std::string& bundleID) const {
        // The usage also contains processes that only play, and under the identifier the policy
        // knows: a stream whose executable is "zoom" is found as "us.zoom.xos". Tests use this to
        // learn that a player has arrived.
        const auto usage = CoreAudioProcesses::inputUsage(*host_);
        return std::any_of(usage.begin(), usage.end(),
                           [&](const auto& process) { return process.bundleID == bundleID; });
    }
    // The record streams the server has.
    std::size_t recorders() {
        // Asks the server itself, where pactl prints one line for each recording stream. This also
        // sees recorders that belong to no known call app, for which there is no identifier to
        // look up with lists().
        std::istringstream lines(server().pactl({"list", "short", "source-outputs"}).output);
        std::size_t count = 0;
        // Empty lines are left out, so output without streams counts as 0.
        for (std::string line; std::getline(lines, line);)
            count += line.empty() ? 0u : 1u;
        return count;
    }

    std::shared_ptr<AudioHost> host_;
    std::filesystem::path wav_;
};

TEST_P(CallDetectionSoundServerTest, ProgramsThatPlayAndRecordAsACallAppAreSuggested) {
    // One row is a player and a recorder that together must look like a call in the expected app.
    // Different names may lead to the same suggestion: Chromium, Brave and Edge are all reported
    // as Chrome.
    struct Case {
        const char* what;
        Properties playing;
        Properties recording;
        MeetingSuggestion expected;
    };
    const MeetingSuggestion zoom("us.zoom.xos", "Zoom");
    const MeetingSuggestion teams("com.microsoft.teams", "Teams");
    const MeetingSuggestion chrome("com.google.Chrome", "Chrome (Meet)");
    const MeetingSuggestion firefox("org.mozilla.firefox", "Firefox");
    const std::string binary = "application.process.binary=";
    const std::string flatpak = std::string(StreamApplication::kSandboxIDProperty) + "=";
    // Inside a Flatpak, process ids are counted in the sandbox's own namespace, so 2 says nothing
    // about the host's process 2. In the row for Zoom's Flatpak the player is 2 and the recorder
    // 3, and only the sandbox id connects them.
    const std::string namespacedPID = "application.process.id=2";
    const std::vector<Case> cases{
        {"Zoom", {binary + "zoom"}, {binary + "zoom"}, zoom},
        {"Zoom playing and recording in two programs",
         {binary + "ZoomLauncher"},
         {binary + "zoom"},
         zoom},
        {"Zoom's Flatpak",
         {flatpak + "us.zoom.Zoom", namespacedPID},
         {flatpak + "us.zoom.Zoom", "application.process.id=3"},
         zoom},
        {"Zoom's call audio by its name",
         {"application.name=ZOOM VoiceEngine"},
         {"application.name=ZOOM VoiceEngine"},
         zoom},
        {"Teams for Linux", {binary + "teams-for-linux"}, {binary + "teams-for-linux"}, teams},
        {"Microsoft's Teams", {binary + "teams"}, {binary + "teams"}, teams},
        {"Discord", {binary + "Discord"}, {binary + "Discord"}, {"com.hnc.Discord", "Discord"}},
        {"Slack by its application id",
         {"application.id=com.slack.Slack"},
         {"application.id=com.slack.Slack"},
         {"com.tinyspeck.slackmacgap", "Slack"}},
        {"a WhatsApp Web wrapper's Flatpak",
         {flatpak + "com.github.eneshecan.WhatsAppForLinux", namespacedPID},
         {flatpak + "com.github.eneshecan.WhatsAppForLinux", namespacedPID},
         {"net.whatsapp.WhatsApp", "WhatsApp"}},
        {"Google Chrome",
         {binary + "chrome", "application.name=Google Chrome"},
         {binary + "chrome", "application.name=Google Chrome"},
         chrome},
        {"Chromium", {binary + "chromium"}, {binary + "chromium"}, chrome},
        {"Brave", {binary + "brave"}, {binary + "brave"}, chrome},
        {"Edge", {binary + "msedge"}, {binary + "msedge"}, chrome},
        {"Debian's Firefox", {binary + "firefox-esr"}, {binary + "firefox-esr"}, firefox},
        {"Firefox's Flatpak",
         {flatpak + "org.mozilla.firefox", binary + "firefox", namespacedPID},
         {flatpak + "org.mozilla.firefox", binary + "firefox", namespacedPID},
         firefox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Both streams belong to this inner block, so they have ended by the time the check
            // after it waits for the suggestion to vanish.
            const auto player = play(c.playing);
            const auto recorder = record(c.recording);
            // The server and the host take note of new streams with some delay, hence the polling.
            // The message asks again, so it shows the state after the wait has failed.
            EXPECT_TRUE(eventually([&] { return suggestion() == c.expected; }))
                << (suggestion() ? suggestion()->headline() : "no suggestion");
            EXPECT_EQ(suggestion() ? suggestion()->headline() : "",
                      "Call in " + c.expected.appName);
        }
        // Several neighbouring rows expect the same app. If a stream of this row were still
        // listed, the next row could pass without its own streams, so the test stops here instead
        // of going on.
        ASSERT_TRUE(eventually([&] { return !suggestion(); })) << "the programs are gone";
    }
}

TEST_P(CallDetectionSoundServerTest, PlayingAloneOrBesideAnotherRecorderIsNoCall) {
    const auto zoom = play({"application.process.binary=zoom"});
    const auto other = record({"application.process.binary=recorder"});
    // Without this wait the next check would prove nothing, since there is no suggestion before
    // the streams arrive either.
    ASSERT_TRUE(eventually([&] { return lists("us.zoom.xos") && recorders() == 1; }));
    EXPECT_EQ(suggestion(), std::nullopt);
}

TEST_P(CallDetectionSoundServerTest, SandboxesThatShareAPidNumberAreNotMixedUp) {
    const std::string flatpak = std::string(StreamApplication::kSandboxIDProperty) + "=";
    {
        // On a server that names no sandbox: two sandboxed apps, each process 2 in its own
        // namespace; Zoom plays, the other app records.
        const auto zoom = play({"application.process.id=2", "application.process.binary=zoom"});
        const auto other =
            record({"application.process.id=2", "application.process.binary=recorder"});
        // Both streams must be visible before the check. If processes were joined by their number
        // alone, Zoom would seem to be recording through the other app's stream.
        ASSERT_TRUE(eventually([&] { return lists("us.zoom.xos") && recorders() == 1; }));
        EXPECT_EQ(suggestion(), std::nullopt);
    }
    // The second half waits for exactly the state the first half ended in, so the old streams have
    // to be gone or that wait would succeed at once.
    ASSERT_TRUE(eventually([&] { return !lists("us.zoom.xos") && recorders() == 0; }));
    // With the sandboxes named, even the same executable in both does not join them.
    const auto zoom = play(
        {flatpak + "us.zoom.Zoom", "application.process.id=2", "application.process.binary=zoom"});
    // Process number and executable equal those of the player, which leaves the sandbox id as the
    // only difference.
    const auto other = record({flatpak + "org.example.Recorder", "application.process.id=2",
                               "application.process.binary=zoom"});
    ASSERT_TRUE(eventually([&] { return lists("us.zoom.xos") && recorders() == 1; }));
    EXPECT_EQ(suggestion(), std::nullopt);

    // Zoom's own recording, in another process of its sandbox, makes it a call.
    const auto zoomRecorder = record(
        {flatpak + "us.zoom.Zoom", "application.process.id=5", "application.process.binary=zoom"});
    // Process 5 counts as Zoom's although the player is process 2, because they share a sandbox
    // id. The other app is still recording and does not get in the way.
    EXPECT_TRUE(
        eventually([&] { return suggestion() == MeetingSuggestion("us.zoom.xos", "Zoom"); }));
}

// Repeats every test for each server kind in the list. GoogleTest puts the generated name into the
// test's name, so it must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, CallDetectionSoundServerTest,
                         ::testing::ValuesIn(testing::soundServers()), testing::soundServerName);

}  // namespace
}  // namespace varn
