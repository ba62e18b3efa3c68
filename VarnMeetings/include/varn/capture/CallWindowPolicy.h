// Chooses the window that shows a call for the meeting video: one window, a short list for the
// user (call apps first, then titled windows of other apps), or none. Pure; the window list is
// the caller's. Callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/capture/CallWindowCandidate.h"

namespace varn {

struct CallWindowPolicy {
    CallWindowPolicy() = delete;

    static constexpr double minimumSide = 240;  // screen units
    // Matched as substrings of the lower-cased title.
    static constexpr std::array<std::string_view, 7> titleKeywords{
        "meet", "zoom meeting", "teams", "facetime", "call", "huddle", "webex"};

    class Choice {
    public:
        enum class Kind { window, choose, none };

        static Choice window(CallWindowCandidate candidate) {
            return Choice(Kind::window, {std::move(candidate)});
        }
        // `candidates` is not empty.
        static Choice choose(std::vector<CallWindowCandidate> candidates) {
            return Choice(Kind::choose, std::move(candidates));
        }
        static Choice none() { return Choice(Kind::none, {}); }

        Kind kind() const { return kind_; }
        // One window for `window`, the list in order for `choose`, empty for `none`.
        const std::vector<CallWindowCandidate>& candidates() const { return candidates_; }

        bool operator==(const Choice&) const = default;

    private:
        Choice(Kind kind, std::vector<CallWindowCandidate> candidates)
            : kind_(kind), candidates_(std::move(candidates)) {}
        Kind kind_;
        std::vector<CallWindowCandidate> candidates_;
    };

    // On screen, both sides at least `minimumSide`, a bundle identifier; input order.
    static std::vector<CallWindowCandidate> eligible(
        const std::vector<CallWindowCandidate>& candidates);
    static Choice pick(const std::vector<CallWindowCandidate>& candidates,
                       const std::optional<std::string>& preferredBundleID,
                       const std::optional<std::string>& excluding);
};

}  // namespace varn
