/*
 * Checks two sets of rules that depend on the app being dictated into. The first picks a writing
 * mode from the web domain and, failing that, from the bundle identifier, and says separately
 * whether the app is a terminal. The second decides how long to wait before the old clipboard is
 * put back, and whether to put it back at all. Both take identifiers that may be absent.
 */
#include "varn/dictation/ModeTable.h"

#include <gtest/gtest.h>

#include <string>

#include "varn/dictation/ClipboardRestorePolicy.h"
#include "varn/platform/Text.h"

namespace varn {
namespace {

using Id = std::optional<std::string_view>;

TEST(ModeTableTest, TablesHoldTheirEntries) {
    // The sizes are fixed on purpose: whoever adds or removes an entry has to change the number
    // here too.
    EXPECT_EQ(ModeTable::table().size(), 27u);
    EXPECT_EQ(ModeTable::terminals().size(), 7u);
    // Lookups ignore the case of the identifier they are given, so the keys have to be stored in
    // lower case to be found.
    for (const auto& [identifier, mode] : ModeTable::table())
        EXPECT_EQ(identifier, text::lowercased(identifier));
    EXPECT_EQ(ModeTable::table().at("com.readdle.smartemail-mac"), Mode::email);

    // Raw values are matched exactly, so "Chat" is no mode. The enumerator has an underscore
    // because default is a C++ keyword; its raw value has none.
    EXPECT_EQ(fromRawValue<Mode>("chat"), Mode::chat);
    EXPECT_EQ(fromRawValue<Mode>("default"), Mode::default_);
    EXPECT_EQ(fromRawValue<Mode>("Chat"), std::nullopt);
    EXPECT_EQ(rawValue(Mode::default_), "default");
    EXPECT_EQ(allCases<Mode>(),
              (std::array{Mode::chat, Mode::email, Mode::code, Mode::notes, Mode::default_}));
}

TEST(ModeTableTest, ModeByBundleIdentifier) {
    struct Case {
        Id bundleID;
        Mode mode;
        bool terminal;
    };
    // Mode and terminal are separate answers: Warp is a terminal yet has the default mode. The T3
    // Code rows differ in vendor and suffix and are recognised by a part of the identifier. A
    // missing and an empty identifier both give the default.
    const Case cases[] = {
        {"com.apple.Terminal", Mode::code, true},
        {"COM.APPLE.TERMINAL", Mode::code, true},
        {"com.apple.terminal", Mode::code, true},
        {"dev.warp.warp-stable", Mode::default_, true},
        {"com.mitchellh.ghostty", Mode::code, true},
        {"com.t3tools.t3-code-dev", Mode::code, false},
        {"org.example.T3Code.beta", Mode::code, false},
        {"net.whatsapp.WhatsApp", Mode::chat, false},
        {"com.apple.mail", Mode::email, false},
        {"md.obsidian", Mode::notes, false},
        {"org.example.unknown", Mode::default_, false},
        {"", Mode::default_, false},
        {std::nullopt, Mode::default_, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bundleID.value_or("(none)")));
        EXPECT_EQ(ModeTable::mode(c.bundleID), c.mode);
        // Passing no domain explicitly must give the same mode as leaving the argument out.
        EXPECT_EQ(ModeTable::mode(c.bundleID, std::nullopt), c.mode);
        EXPECT_EQ(ModeTable::isTerminal(c.bundleID), c.terminal);
    }
}

TEST(ModeTableTest, DomainBeforeBundleIdentifier) {
    struct Case {
        Id bundleID;
        Id domain;
        Mode mode;
    };
    // A known domain beats the app, as with Slack showing a mail page. An unknown or empty one
    // falls back to the bundle identifier, so "example.org" leaves Slack at chat. Case is ignored
    // and the end of the name is compared, which is why a port spoils the match: "github.com:443"
    // ends at the default for Chrome.
    const Case cases[] = {
        {"com.tinyspeck.slackmacgap", "mail.google.com", Mode::email},
        {"com.tinyspeck.slackmacgap", "example.org", Mode::chat},
        {"com.google.Chrome", "EU.MAIL.GOOGLE.COM", Mode::email},
        {"com.google.Chrome", "app.slack.com", Mode::chat},
        {"com.google.Chrome", "github.com", Mode::code},
        {"com.google.Chrome", "notmygithub.com", Mode::code},  // a plain suffix test
        {"com.google.Chrome", "www.notion.so", Mode::notes},
        {"com.google.Chrome", "github.com:443", Mode::default_},
        {std::nullopt, "docs.google.com", Mode::notes},
        {std::nullopt, "", Mode::default_},
        {"com.apple.Notes", "", Mode::notes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.domain.value_or("(none)")));
        EXPECT_EQ(ModeTable::mode(c.bundleID, c.domain), c.mode);
    }
}

TEST(ClipboardRestorePolicyTest, DelayAndSlowReaders) {
    EXPECT_EQ(ClipboardRestorePolicy::slowReaders().size(), 28u);
    struct Case {
        std::int64_t setting;
        Id bundleID;
        bool chromium;
        std::int64_t delay;
    };
    // The setting is held between 0 and 1000 ms, and a slow reader gets at least 380 ms. So -5
    // becomes 0 for a plain editor but 380 for a Chromium app, and 5000 becomes 1000.
    const Case cases[] = {
        {0, "com.google.Chrome", false, 380},
        {500, "com.apple.Safari", false, 500},
        {5000, "com.apple.Safari", false, 1000},
        {381, "com.apple.Safari", false, 381},
        {380, "com.apple.Safari", false, 380},
        {-5, "org.example.editor", false, 0},
        {5000, "org.example.editor", false, 1000},
        {200, "org.example.editor", false, 200},
        {200, std::nullopt, true, 380},
        {-5, std::nullopt, true, 380},
        {200, std::nullopt, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::string(c.bundleID.value_or("(none)")));
        int asked = 0;
        // The answer is passed as a function and counted, so that the test sees whether it was
        // asked for. One decision may ask once at most.
        const auto chromium = [&] {
            ++asked;
            return c.chromium;
        };
        EXPECT_EQ(ClipboardRestorePolicy::delayMs(c.setting, c.bundleID, chromium), c.delay);
        EXPECT_LE(asked, 1);
    }

    // A listed app never asks the deferred answer.
    int asked = 0;
    const auto chromium = [&] {
        ++asked;
        return false;
    };
    EXPECT_TRUE(ClipboardRestorePolicy::isSlowReader("COM.LINEAR", chromium));
    EXPECT_EQ(ClipboardRestorePolicy::delayMs(10, "md.obsidian", chromium), 380);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(ClipboardRestorePolicy::isSlowReader("org.example", chromium));
    EXPECT_EQ(asked, 1);
    // Without a bundle identifier a null function is accepted, and the app does not count as slow.
    EXPECT_FALSE(ClipboardRestorePolicy::isSlowReader(std::nullopt, nullptr));
}

TEST(ClipboardRestorePolicyTest, RestoreOnlyOurUnchangedClipboard) {
    // Different numbers mean that the clipboard changed after our own write, and restoring would
    // overwrite newer content. A negative number is no usable count, so even two equal ones are
    // refused; zero is valid.
    EXPECT_TRUE(ClipboardRestorePolicy::shouldRestore(7, 7));
    EXPECT_FALSE(ClipboardRestorePolicy::shouldRestore(8, 7));
    EXPECT_FALSE(ClipboardRestorePolicy::shouldRestore(-1, -1));
    EXPECT_TRUE(ClipboardRestorePolicy::shouldRestore(0, 0));
}

}  // namespace
}  // namespace varn
