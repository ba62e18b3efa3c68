/*
 * Chooses the window for a call: one window when the case is clear, a list to choose from when it
 * is not, or none. pick() narrows the eligible windows to call apps, then to the preferred app,
 * then by title keywords. A stage that finds nothing leaves the wider set in use.
 */
#include "varn/capture/CallWindowPolicy.h"

#include <algorithm>

#include "varn/capture/CallDetectionPolicy.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// Only the title is lower-cased, so a keyword must itself be lower-case to match.
bool hasKeyword(const CallWindowCandidate& window) {
    const std::string lower = text::lowercased(window.title);
    return std::any_of(
        CallWindowPolicy::titleKeywords.begin(), CallWindowPolicy::titleKeywords.end(),
        [&lower](std::string_view keyword) { return lower.find(keyword) != std::string::npos; });
}

}  // namespace

std::vector<CallWindowCandidate> CallWindowPolicy::eligible(
    const std::vector<CallWindowCandidate>& candidates) {
    std::vector<CallWindowCandidate> out;
    for (const auto& window : candidates) {
        // Both sides must reach the minimum, and a side of exactly that size passes. Windows
        // without an identifier are dropped because the later steps tell apps apart by it.
        if (window.isOnScreen && window.width >= minimumSide && window.height >= minimumSide &&
            !window.bundleID.empty())
            out.push_back(window);
    }
    return out;
}

CallWindowPolicy::Choice CallWindowPolicy::pick(const std::vector<CallWindowCandidate>& candidates,
                                                const std::optional<std::string>& preferredBundleID,
                                                const std::optional<std::string>& excluding) {
    std::vector<CallWindowCandidate> pool = eligible(candidates);
    // Done before the split, so the excluded app appears neither as a call nor in the final list.
    if (excluding)
        std::erase_if(pool, [&](const auto& window) { return window.bundleID == *excluding; });

    std::vector<CallWindowCandidate> calls;
    std::copy_if(pool.begin(), pool.end(), std::back_inserter(calls),
                 [](const auto& window) { return window.isCallApp(); });
    if (preferredBundleID && !preferredBundleID->empty()) {
        // The detected call names its app by its identifier, a window perhaps by a Linux name
        // of the same app.
        const auto app = CallDetectionPolicy::callAppID(*preferredBundleID);
        std::vector<CallWindowCandidate> preferred;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(preferred),
                     [&](const auto& window) {
                         return window.bundleID == *preferredBundleID ||
                                (app && CallDetectionPolicy::callAppID(window.bundleID) == app);
                     });
        // When the preferred app has no window here, the other call windows stay candidates.
        if (!preferred.empty()) calls = std::move(preferred);
    }
    if (calls.size() == 1) return Choice::window(calls.front());

    std::vector<CallWindowCandidate> titled;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(titled), hasKeyword);
    // Of three call windows, one with a keyword is taken; with none or two, all three go to the
    // list.
    if (titled.size() == 1) return Choice::window(titled.front());

    // Call windows come first, untitled ones included, then titled windows of other apps. If the
    // preferred app narrowed `calls`, windows of other call apps are not listed.
    std::vector<CallWindowCandidate> list = std::move(calls);
    for (const auto& window : pool) {
        if (!window.isCallApp() && !window.title.empty()) list.push_back(window);
    }
    if (list.empty()) return Choice::none();
    return Choice::choose(std::move(list));
}

}  // namespace varn
