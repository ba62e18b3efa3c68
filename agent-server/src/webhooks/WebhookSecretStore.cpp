/*
 * Looks up, replaces and removes webhook signing secrets by reference, either in a map guarded by
 * a lock or in a SecretStore, and generates new ones. Each store supplies the plain lookup
 * secret(), while validSecret() calls that lookup and adds the checks on reference and length.
 */
#include "varn/webhooks/WebhookSecretStore.h"

#include <utility>

#include "varn/platform/Crypto.h"

namespace varn {

namespace {

constexpr std::size_t kGeneratedSecretRandomBytes = 32;

}  // namespace

// An empty reference is refused without a lookup, and a secret shorter than minimumSecretBytes
// counts as missing, so the caller gets one of sufficient length or nothing.
std::optional<SecretBytes> WebhookSecretStore::validSecret(const std::string& reference) const {
    if (reference.empty()) return std::nullopt;
    auto found = secret(reference);
    if (!found || found->size() < minimumSecretBytes) return std::nullopt;
    return found;
}

InMemoryWebhookSecretStore::InMemoryWebhookSecretStore(std::map<std::string, SecretBytes> secrets)
    : secrets_(std::move(secrets)) {}

std::optional<SecretBytes> InMemoryWebhookSecretStore::secret(const std::string& reference) const {
    std::lock_guard guard(lock_);
    const auto found = secrets_.find(reference);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

bool InMemoryWebhookSecretStore::setSecret(const SecretBytes& secret,
                                           const std::string& reference) {
    std::lock_guard guard(lock_);
    secrets_[reference] = secret;
    return true;
}

bool InMemoryWebhookSecretStore::removeSecret(const std::string& reference) {
    std::lock_guard guard(lock_);
    return secrets_.erase(reference) > 0;
}

KeychainWebhookSecretStore::KeychainWebhookSecretStore(std::string service,
                                                       std::shared_ptr<SecretStore> keychain)
    : service_(std::move(service)), keychain_(std::move(keychain)) {}

// Without an injected store, the shared one is fetched anew on each call.
std::shared_ptr<SecretStore> KeychainWebhookSecretStore::keychain() const {
    return keychain_ ? keychain_ : SecretStore::shared();
}

SecretStore::Item KeychainWebhookSecretStore::item(const std::string& reference) const {
    return {service_, reference, kLabel};
}

std::optional<SecretBytes> KeychainWebhookSecretStore::secret(const std::string& reference) const {
    auto read = keychain()->read(item(reference));
    if (read.status != SecretStore::Status::success) return std::nullopt;
    return std::move(read.data);
}

// Tries an update first and adds only when nothing is there yet, so an existing secret is replaced
// under the same item.
bool KeychainWebhookSecretStore::setSecret(const SecretBytes& secret,
                                           const std::string& reference) {
    const auto store = keychain();
    switch (store->update(item(reference), secret)) {
        case SecretStore::Status::success:
            return true;
        case SecretStore::Status::notFound:
            switch (store->add(item(reference), secret)) {
                case SecretStore::Status::success:
                    return true;
                case SecretStore::Status::duplicate:
                    // Another writer added it meanwhile: replace that one.
                    return store->update(item(reference), secret) == SecretStore::Status::success;
                default:
                    return false;
            }
        default:
            return false;
    }
}

// Any status other than success gives false.
bool KeychainWebhookSecretStore::removeSecret(const std::string& reference) {
    return keychain()->remove(item(reference)) == SecretStore::Status::success;
}

// The 32 random bytes become 64 hex characters, and the secret is that ASCII text, not the raw
// bytes. It must be built before hex is wiped, since it takes its bytes from there. Both
// intermediate buffers are cleared before returning.
SecretBytes generateWebhookSecret() {
    Bytes random = crypto::randomBytes(kGeneratedSecretRandomBytes);
    std::string hex = hexLower(random);
    wipe(random.data(), random.size());
    SecretBytes secret(reinterpret_cast<const std::uint8_t*>(hex.data()), hex.size());
    wipe(hex.data(), hex.size());
    return secret;
}

}  // namespace varn
