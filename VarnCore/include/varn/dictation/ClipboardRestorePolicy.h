// When dictated text is pasted, the user's previous clipboard is put back afterwards: how long
// to wait first (some apps read the pasted clipboard late and get a floor), and whether to put it
// back at all. Constants and pure operations; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace varn {

struct ClipboardRestorePolicy {
    static constexpr std::int64_t slowReaderMs = 380;  // least wait for a slow-reading app
    static constexpr std::int64_t maxMs = 1000;        // largest wait a setting can ask for

    // Bundle identifiers (lower case) of apps that read the clipboard late; 28 entries.
    static const std::unordered_set<std::string>& slowReaders();

    // Whether the target may read the clipboard late. `chromiumFramework` (is the app built on
    // Chromium?) is asked at most once, and only when the identifier does not decide.
    static bool isSlowReader(std::optional<std::string_view> bundleID,
                             const std::function<bool()>& chromiumFramework);
    // The user's setting clamped to 0…1000 ms; a slow reader waits at least 380 ms.
    static std::int64_t delayMs(std::int64_t setting, std::optional<std::string_view> bundleID,
                                const std::function<bool()>& chromiumFramework);
    // True when the clipboard still holds what we put on it (`ours` ≥ 0 and unchanged since).
    static bool shouldRestore(std::int64_t currentChangeCount, std::int64_t ours);
};

}  // namespace varn
