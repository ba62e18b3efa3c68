/*
 * Picks how long to wait before the clipboard is restored and decides whether it may be restored
 * at all. The delay starts from the user's setting and is raised for apps found in a fixed
 * identifier list or reported by a caller-supplied check. The restore decision is separate and
 * compares two change counts. Nothing here touches the clipboard itself.
 */
#include "varn/dictation/ClipboardRestorePolicy.h"

#include <algorithm>

#include "varn/platform/Text.h"

namespace varn {

// Entries must be lower case, because isSlowReader lowers the identifier before the lookup.
const std::unordered_set<std::string>& ClipboardRestorePolicy::slowReaders() {
    static const std::unordered_set<std::string> identifiers = {
        "com.google.chrome",
        "com.google.chrome.canary",
        "com.google.chrome.beta",
        "company.thebrowser.browser",
        "company.thebrowser.dia",
        "com.brave.browser",
        "com.brave.browser.beta",
        "com.microsoft.edgemac",
        "com.operasoftware.opera",
        "com.vivaldi.vivaldi",
        "com.apple.safari",
        "org.mozilla.firefox",
        "app.zen-browser.zen",
        "com.tinyspeck.slackmacgap",
        "com.microsoft.vscode",
        "com.microsoft.vscodeinsiders",
        "com.todesktop.230313mzl4w4u92",
        "notion.id",
        "com.hnc.discord",
        "com.linear",
        "com.figma.desktop",
        "md.obsidian",
        "com.microsoft.teams2",
        "net.whatsapp.whatsapp",
        "com.spotify.client",
        "com.anthropic.claudefordesktop",
        "com.openai.chat",
        "com.exafunction.windsurf",
    };
    return identifiers;
}

bool ClipboardRestorePolicy::isSlowReader(std::optional<std::string_view> bundleID,
                                          const std::function<bool()>& chromiumFramework) {
    // The list is asked first, so the callback runs only for an app that is missing or not listed.
    // An empty callback counts as no.
    if (bundleID && slowReaders().contains(text::lowercased(*bundleID))) return true;
    return chromiumFramework && chromiumFramework();
}

std::int64_t ClipboardRestorePolicy::delayMs(std::int64_t setting,
                                             std::optional<std::string_view> bundleID,
                                             const std::function<bool()>& chromiumFramework) {
    const std::int64_t clamped = std::clamp<std::int64_t>(setting, 0, maxMs);
    // Compares the setting as given, before clamping, so a zero or negative one is raised as well.
    // A setting above slowReaderMs is kept, up to maxMs.
    if (isSlowReader(bundleID, chromiumFramework) && setting <= slowReaderMs) return slowReaderMs;
    return clamped;
}

bool ClipboardRestorePolicy::shouldRestore(std::int64_t currentChangeCount, std::int64_t ours) {
    // A negative `ours` never permits a restore. Any difference means the clipboard changed after
    // our own write, and restoring would overwrite that newer content.
    return ours >= 0 && currentChangeCount == ours;
}

}  // namespace varn
