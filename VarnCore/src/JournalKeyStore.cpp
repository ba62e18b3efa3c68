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

SecretStore::Item KeychainJournalKey::item() const {
    return {service_, account_, kLabel};
}

std::optional<SecretBytes> KeychainJournalKey::keyOf(SecretStore::ReadResult& read) {
    if (read.status != SecretStore::Status::success) return std::nullopt;
    if (read.data.size() != kKeyBytes) return std::nullopt;
    return std::move(read.data);
}

std::optional<SecretBytes> KeychainJournalKey::key() const {
    if (auto cached = cache_->find(service_, account_)) return cached;
    // The cache lock is never held while the keychain is called.
    const std::shared_ptr<SecretStore> holder = store();
    SecretStore& keychain = *holder;
    SecretStore::ReadResult read = keychain.read(item());
    std::optional<SecretBytes> key = keyOf(read);
    // A new key only where the keychain says there is none: one it cannot read now (a locked
    // keyring, a service that does not answer) may hold the key every sealed file needs.
    if (!key && read.status == SecretStore::Status::notFound) {
        SecretBytes fresh = crypto::randomKey(kKeyBytes);
        switch (keychain.add(item(), fresh)) {
            case SecretStore::Status::success:
                key = std::move(fresh);
                break;
            case SecretStore::Status::duplicate:
                // Someone else added it meanwhile, or an item of the wrong length is in the
                // way: take what the keychain holds now (possibly nothing).
                read = keychain.read(item());
                key = keyOf(read);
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
    return store()->remove(item()) == SecretStore::Status::success;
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
