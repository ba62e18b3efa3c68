// Where a meeting stands with agents: shared (with its active entry), revoked (with the date),
// or never shared. A plain value; any thread.
#pragma once

#include <optional>

#include "varn/meetings/AgentShare.h"
#include "varn/platform/Time.h"

namespace varn {

class AgentShareState {
public:
    enum class Kind { shared, revoked, never };

    static AgentShareState shared(AgentShare share) {
        return AgentShareState(Kind::shared, std::move(share), std::nullopt);
    }
    static AgentShareState revoked(Timestamp at) {
        return AgentShareState(Kind::revoked, std::nullopt, at);
    }
    static AgentShareState never() {
        return AgentShareState(Kind::never, std::nullopt, std::nullopt);
    }

    Kind kind() const { return kind_; }
    // The active entry of a shared meeting; absent for the other cases.
    const std::optional<AgentShare>& share() const { return share_; }
    // The revocation date of a revoked meeting; absent for the other cases.
    const std::optional<Timestamp>& revokedAt() const { return revokedAt_; }

    // The same case with equal payloads.
    bool operator==(const AgentShareState&) const = default;

private:
    AgentShareState(Kind kind, std::optional<AgentShare> share, std::optional<Timestamp> revokedAt)
        : kind_(kind), share_(std::move(share)), revokedAt_(revokedAt) {}

    Kind kind_;
    std::optional<AgentShare> share_;
    std::optional<Timestamp> revokedAt_;
};

}  // namespace varn
