#include "varn/core/JournalKeyStore.h"

#include "varn/platform/Crypto.h"

namespace varn {

KeychainJournalKey::KeychainJournalKey(std::string service, std::string account,
                                       std::shared_ptr<SecretStore> store,
                                       std::shared_ptr<JournalKeyCache> cache)
    : service_(std::move(service)),
      account_(std::move(account)),
      store_(std::move(store)),
      cache_(cache ? std::move(cache) : JournalKeyCache::processWide()) {}

std::shared_ptr<SecretStore> KeychainJournalKey::store() const {
    // Resolved per call, so a process that changes its keychain folder (tests) sees it.
    return store_ ? store_ : SecretStore::shared();
}

std::optional<SecretBytes> KeychainJournalKey::readItem(SecretStore& keychain) const {
    SecretStore::ReadResult item = keychain.read(service_, account_);
    if (item.status != SecretStore::Status::success) return std::nullopt;
    if (item.data.size() != kKeyBytes) return std::nullopt;
    return std::move(item.data);
}

std::optional<SecretBytes> KeychainJournalKey::key() const {
    if (auto cached = cache_->find(service_, account_)) return cached;
    // The cache lock is never held while the keychain is called.
    const std::shared_ptr<SecretStore> holder = store();
    SecretStore& keychain = *holder;
    std::optional<SecretBytes> key = readItem(keychain);
    if (!key) {
        SecretBytes fresh = crypto::randomKey(kKeyBytes);
        switch (keychain.add(service_, account_, fresh)) {
            case SecretStore::Status::success:
                key = std::move(fresh);
                break;
            case SecretStore::Status::duplicate:
                // Someone else added it meanwhile, or an item of the wrong length is in the
                // way: take what the keychain holds now (possibly nothing).
                key = readItem(keychain);
                break;
            default:
                break;
        }
    }
    if (key) cache_->remember(service_, account_, *key);
    return key;
}

bool KeychainJournalKey::remove() const {
    cache_->forget(service_, account_);
    return store()->remove(service_, account_) == SecretStore::Status::success;
}

std::optional<SecretBytes> InMemoryJournalKey::key() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

void InMemoryJournalKey::revoke() {
    std::lock_guard lock(mutex_);
    stored_.reset();
}

}  // namespace varn
