/*
 * Checks how a list of open windows is reduced to the one to capture, to a choice for the user, or
 * to nothing. Windows first have to be eligible by size, visibility and owner; the pick then
 * weighs call apps, title keywords, and a preferred and an excluded app. The windows are plain
 * values built by a helper, so no window system is needed.
 */
#include "varn/capture/CallWindowPolicy.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Choice = CallWindowPolicy::Choice;

// The default size and visibility make a window eligible, so a test spells out only the property
// it wants to fail.
CallWindowCandidate window(std::uint32_t id, std::string bundle, std::string app, std::string title,
                           double width = 800, double height = 600, bool onScreen = true) {
    return {id, std::move(bundle), std::move(app), std::move(title), width, height, onScreen};
}

const auto zoom = window(1, "us.zoom.xos", "Zoom", "");
// The capitals matter: the title has to match a keyword regardless of case. The chat window below
// has the same owner, so only the title tells the two apart.
const auto teamsMeeting = window(2, "com.microsoft.teams2", "Teams", "Weekly MEETING | Teams");
const auto teamsChat = window(3, "com.microsoft.teams2", "Teams", "Chat");
const auto chromeMeet = window(4, "com.google.Chrome", "Chrome (Meet)", "Meet - abc-defg");
const auto editor = window(5, "com.example.editor", "Editor", "notes.txt");
const auto untitled = window(6, "com.example.other", "Other", "");

TEST(CallWindowPolicy, EligibleWindows) {
    // The smallest size is 240 on each side, inclusive: 239 and 239.9 fail, 240 × 240 passes.
    // Hidden windows and those without a bundle are dropped, but an empty title is no obstacle
    // here, as windows 1 and 11 show.
    const std::vector<CallWindowCandidate> windows{
        zoom,
        window(7, "us.zoom.xos", "Zoom", "short", 800, 239),
        window(8, "us.zoom.xos", "Zoom", "narrow", 239.9, 800),
        window(9, "us.zoom.xos", "Zoom", "hidden", 800, 600, false),
        window(10, "", "Nobody", "no bundle"),
        window(11, "com.example.square", "Square", "", 240, 240),
    };
    const auto kept = CallWindowPolicy::eligible(windows);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].id(), 1u);
    EXPECT_EQ(kept[1].id(), 11u);
}

TEST(CallWindowPolicy, Picks) {
    struct Case {
        const char* name;
        std::vector<CallWindowCandidate> windows;
        std::optional<std::string> preferred;
        std::optional<std::string> excluding;
        Choice expected;
    };
    // Its owner and title both speak for a call, yet its height of 239 rules it out, so it must
    // not influence any pick.
    const auto shortZoom = window(7, "us.zoom.xos", "Zoom", "Zoom Meeting", 800, 239);
    // A single remaining call window is taken directly. Otherwise the choice lists call windows
    // first, in input order, then titled windows of other apps. Zoom is picked without a title,
    // while an untitled window of another app is not even offered. A preferred app that has no
    // window is ignored rather than leading to an empty result.
    const std::vector<Case> cases{
        {"single call window among browsers",
         {window(20, "com.example.browser", "Browser", "News"), zoom},
         {},
         {},
         Choice::window(zoom)},
        {"keyword in capitals decides between two Teams windows",
         {teamsChat, teamsMeeting},
         {},
         {},
         Choice::window(teamsMeeting)},
        {"two keyword titles and an editor: choose, calls first",
         {editor, teamsMeeting, chromeMeet, shortZoom, untitled},
         {},
         {},
         Choice::choose({teamsMeeting, chromeMeet, editor})},
        {"preferred app with a window narrows the calls",
         {teamsMeeting, chromeMeet},
         std::string("com.google.Chrome"),
         {},
         Choice::window(chromeMeet)},
        {"preferred app without a window keeps every call window",
         {teamsMeeting, chromeMeet, editor},
         std::string("us.zoom.xos"),
         {},
         Choice::choose({teamsMeeting, chromeMeet, editor})},
        {"excluded app never appears",
         {teamsMeeting, chromeMeet},
         {},
         std::string("com.microsoft.teams2"),
         Choice::window(chromeMeet)},
        {"only untitled windows of other apps", {untitled}, {}, {}, Choice::none()},
        {"nothing eligible", {shortZoom}, {}, {}, Choice::none()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallWindowPolicy::pick(c.windows, c.preferred, c.excluding), c.expected)
            << c.name;
    }
}

TEST(CallWindowPolicy, KnowsCallAppsByTheirLinuxNames) {
    // On Linux a window names its owner by its app id or its process's executable.
    const auto linuxZoom = window(30, "zoom", "Zoom", "Zoom Meeting");
    const auto chromium = window(31, "chromium", "Chromium", "Meet - abc-defg");
    const auto flatpakFirefox = window(32, "org.mozilla.firefox", "Firefox", "Teams call");
    EXPECT_TRUE(linuxZoom.isCallApp());
    EXPECT_TRUE(flatpakFirefox.isCallApp());
    EXPECT_FALSE(window(33, "org.gnome.TextEditor", "Text", "notes").isCallApp());
    // The detected call names Zoom by its identifier; its window goes by its Linux name.
    EXPECT_EQ(CallWindowPolicy::pick({chromium, linuxZoom, flatpakFirefox},
                                     std::string("us.zoom.xos"), {}),
              Choice::window(linuxZoom));
    // A preference for "chrome" also finds the window owned by "chromium", and it wins over Zoom's
    // window, which is a call app's as well.
    EXPECT_EQ(CallWindowPolicy::pick({chromium, editor, linuxZoom}, std::string("chrome"), {}),
              Choice::window(chromium));
    EXPECT_EQ(CallWindowPolicy::pick({chromium, flatpakFirefox}, {}, {}),
              Choice::choose({chromium, flatpakFirefox}));
}

TEST(CallWindowCandidate, LabelAndCallApp) {
    // Without a title the label is the app's name alone, with no colon after it.
    EXPECT_EQ(zoom.label(), "Zoom");
    EXPECT_EQ(teamsChat.label(), "Teams: Chat");
    EXPECT_TRUE(zoom.isCallApp());
    EXPECT_FALSE(editor.isCallApp());
    // Fixes the number of keywords, so adding or removing one means changing this line too.
    EXPECT_EQ(CallWindowPolicy::titleKeywords.size(), 7u);
}

}  // namespace
}  // namespace varn
