// Where the clip worker's address and upload token are kept: in memory for a session, or as
// one keychain item that stays on this machine. The stores report failures only through their
// results: `load` gives nothing, `save` returns false.
#pragma once

#include <optional>

#include "varn/sharing/ClipWorkerConfig.h"

namespace varn {

class ClipWorkerCredentialStore {
public:
    virtual ~ClipWorkerCredentialStore() = default;
    virtual std::optional<ClipWorkerConfig> load() const = 0;
    [[nodiscard]] virtual bool save(const ClipWorkerConfig& config) = 0;
    virtual void clear() = 0;
};

}  // namespace varn
