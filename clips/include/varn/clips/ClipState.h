// The lifecycle of a clip: still recording (never playable), ready, or partial with the German
// reason the recording ended early. A plain value; any thread.
#pragma once

#include <string>

#include "varn/platform/Json.h"

namespace varn {

class ClipState {
public:
    enum class Kind { recording, ready, partial };

    static ClipState recording() { return ClipState(Kind::recording, {}); }
    static ClipState ready() { return ClipState(Kind::ready, {}); }
    static ClipState partial(std::string reason) {
        return ClipState(Kind::partial, std::move(reason));
    }

    Kind kind() const { return kind_; }
    // Why the recording ended early; empty unless partial.
    const std::string& reason() const { return reason_; }

    bool operator==(const ClipState&) const = default;

    // A one-key variant object: {"recording": {}}, {"ready": {}}, {"partial": {"reason"}};
    // throws JsonError.
    Json toJson() const;
    static ClipState fromJson(const Json& value);

private:
    ClipState(Kind kind, std::string reason) : kind_(kind), reason_(std::move(reason)) {}

    Kind kind_;
    std::string reason_;
};

}  // namespace varn
