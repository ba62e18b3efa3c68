/*
 * Holds journal keys in memory per service and account, with one mutex guarding the map for
 * lookups and changes alike.
 */
#include "varn/core/JournalKeyCache.h"

namespace varn {

std::shared_ptr<JournalKeyCache> JournalKeyCache::processWide() {
    // The local static is initialised once even with concurrent first calls, so callers share one
    // cache.
    static const std::shared_ptr<JournalKeyCache> cache = std::make_shared<JournalKeyCache>();
    return cache;
}

std::string JournalKeyCache::keyOf(const std::string& service, const std::string& account) {
    return service + "|" + account;
}

std::optional<SecretBytes> JournalKeyCache::find(const std::string& service,
                                                 const std::string& account) const {
    std::lock_guard lock(mutex_);
    // The key is copied out under the lock, so a later forget does not affect the caller's copy.
    if (auto it = keys_.find(keyOf(service, account)); it != keys_.end()) return it->second;
    return std::nullopt;
}

void JournalKeyCache::remember(const std::string& service, const std::string& account,
                               const SecretBytes& key) {
    std::lock_guard lock(mutex_);
    // Replaces an existing key, where a plain insert would keep the old one.
    keys_.insert_or_assign(keyOf(service, account), key);
}

void JournalKeyCache::forget(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    keys_.erase(keyOf(service, account));
}

}  // namespace varn
