/*
 * Picks a Mode from a web domain or an application's bundle identifier. The domain is tried first,
 * as a suffix match against host lists in their order; without a match the identifier is looked up
 * in a map built on first use, then searched for two substrings, and Mode::default_ is what
 * remains. Comparisons run on lower-cased text, so stored hosts and keys must be lower case as
 * well. The terminal set answers a separate question and has no influence on the mode.
 */
#include "varn/dictation/ModeTable.h"

#include <array>
#include <utility>
#include <vector>

#include "varn/platform/Text.h"

namespace varn {

namespace {

// The size is fixed at six, so a seventh host in one list means enlarging the array for all of
// them.
struct HostList {
    Mode mode;
    std::array<std::string_view, 6> hosts;  // empty entries unused
};

// Web interfaces, tried in this order; each entry all lower case.
constexpr std::array kHostLists{
    // Mail: four services, one of them under two hosts.
    HostList{Mode::email,
             {"mail.google.com", "outlook.live.com", "outlook.office.com", "mail.yahoo.com",
              "app.fastmail.com", ""}},
    // Chat: two messengers, three workplace chats, one community chat.
    HostList{Mode::chat,
             {"web.whatsapp.com", "web.telegram.org", "app.slack.com", "teams.microsoft.com",
              "chat.google.com", "discord.com"}},
    // Code: two code hosts, an AI code editor, a web-app host, a hosted database.
    HostList{Mode::code,
             {"github.com", "gitlab.com", "cursor.com", "vercel.com", "supabase.com", ""}},
    // Notes: a notes and wiki workspace, a document editor.
    HostList{Mode::notes, {"notion.so", "docs.google.com", "", "", "", ""}},
};

// Expects text that is already lower case; the search itself is case-sensitive.
bool mentionsT3Code(std::string_view lowered) {
    return lowered.find("t3code") != std::string_view::npos ||
           lowered.find("t3-code") != std::string_view::npos;
}

}  // namespace

const std::unordered_map<std::string, Mode>& ModeTable::table() {
    static const std::unordered_map<std::string, Mode> table = [] {
        const std::pair<Mode, std::vector<std::string_view>> lists[] = {
            {Mode::chat,
             {"net.whatsapp.WhatsApp", "desktop.WhatsApp", "ru.keepcoder.Telegram",
              "org.telegram.desktop", "com.tdesktop.Telegram", "com.apple.MobileSMS",
              "com.tinyspeck.slackmacgap", "com.hnc.Discord", "org.whispersystems.signal-desktop"}},
            {Mode::email,
             {"com.apple.mail", "com.microsoft.Outlook", "com.superhuman.electron",
              "com.readdle.smartemail-Mac", "com.readdle.SparkDesktop"}},
            {Mode::code,
             {"com.todesktop.230313mzl4w4u92", "com.microsoft.VSCode", "com.mitchellh.ghostty",
              "com.apple.Terminal", "com.googlecode.iterm2", "com.apple.dt.Xcode",
              "com.t3tools.t3code", "dev.zed.Zed", "dev.zed.Zed-Preview"}},
            {Mode::notes, {"md.obsidian", "com.apple.Notes", "notion.id", "net.shinyfrog.bear"}},
        };
        std::unordered_map<std::string, Mode> built;
        for (const auto& [mode, identifiers] : lists) {
            // Lower-casing here lets the lists keep the identifiers' usual spelling. If one
            // identifier stood in two lists, the later list would win.
            for (const std::string_view identifier : identifiers)
                built.insert_or_assign(text::lowercased(identifier), mode);
        }
        return built;
    }();
    return table;
}

const std::unordered_set<std::string>& ModeTable::terminals() {
    // Unlike the mode table, these entries are not lower-cased in code and must be typed that way.
    // An entry here gains no mode: "net.kovidgoyal.kitty" is a terminal, yet mode() gives it
    // Mode::default_.
    static const std::unordered_set<std::string> terminals = {
        "com.apple.terminal",    "com.mitchellh.ghostty", "com.googlecode.iterm2",
        "dev.warp.warp-stable",  "net.kovidgoyal.kitty",  "io.alacritty",
        "com.github.wez.wezterm"};
    return terminals;
}

Mode ModeTable::mode(std::optional<std::string_view> bundleID,
                     std::optional<std::string_view> domain) {
    if (domain) {
        // A plain suffix test: sub-domains match, and so does any name ending the same way.
        const std::string lowered = text::lowercased(*domain);
        for (const HostList& list : kHostLists) {
            for (const std::string_view host : list.hosts) {
                // Every string ends with the empty string, so without the first test an unused
                // slot would claim any domain. "gist.github.com" ends with "github.com" and gives
                // Mode::code.
                if (!host.empty() && lowered.ends_with(host)) return list.mode;
            }
        }
    }
    return mode(bundleID);
}

Mode ModeTable::mode(std::optional<std::string_view> bundleID) {
    if (!bundleID) return Mode::default_;
    const std::string lowered = text::lowercased(*bundleID);
    if (lowered.empty()) return Mode::default_;
    if (const auto it = table().find(lowered); it != table().end()) return it->second;
    // Reached only when the exact lookup fails, so a table entry takes precedence over the
    // substring match.
    if (mentionsT3Code(lowered)) return Mode::code;
    return Mode::default_;
}

bool ModeTable::isTerminal(std::optional<std::string_view> bundleID) {
    return terminals().contains(text::lowercased(bundleID.value_or("")));
}

}  // namespace varn
