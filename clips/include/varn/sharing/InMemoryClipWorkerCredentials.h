// The clip worker settings of one session, kept in memory: one configuration behind a lock
// held only while it is read or written; any thread. `save` always succeeds.
#pragma once

#include <mutex>
#include <optional>

#include "varn/sharing/ClipWorkerCredentialStore.h"

namespace varn {

class InMemoryClipWorkerCredentials final : public ClipWorkerCredentialStore {
public:
    explicit InMemoryClipWorkerCredentials(std::optional<ClipWorkerConfig> initial = std::nullopt);
    std::optional<ClipWorkerConfig> load() const override;
    [[nodiscard]] bool save(const ClipWorkerConfig& config) override;
    void clear() override;

private:
    mutable std::mutex lock_;
    std::optional<ClipWorkerConfig> stored_;
};

}  // namespace varn
