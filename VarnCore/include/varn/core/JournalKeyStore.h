// Sources of the 256-bit journal key: the interface, the keychain-backed key (cached in a
// JournalKeyCache), and a revocable in-memory key. All are thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/core/JournalKeyCache.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/SecretStore.h"

namespace varn {

class JournalKeyStore {
public:
    virtual ~JournalKeyStore() = default;
    // The key, or no value when it is unavailable (revoked, refused by the keychain).
    virtual std::optional<SecretBytes> key() const = 0;
};

// The journal key kept as a generic-password item (service, account) in the keychain.
// The first key() of an account without an item creates one; an item of another length
// than 32 bytes gives no key and is never overwritten, and so does a keychain that cannot be
// read (locked, not answering): no key, and no new one made.
class KeychainJournalKey final : public JournalKeyStore {
public:
    static constexpr const char* defaultService = "de.ostrevalk.varn.journal";
    static constexpr const char* meetingsAccount = "meetings-v1";
    static constexpr std::size_t kKeyBytes = 32;
    // What keyrings show for the item.
    static constexpr const char* kLabel = "Varn Meetings Journal";

    // `store` defaults to the process-wide keychain and `cache` to the process-wide cache. A
    // cache of its own is the seam for callers whose keychain differs from the process's
    // (each test's sandbox), so that no key of another keychain is served.
    KeychainJournalKey(std::string service, std::string account,
                       std::shared_ptr<SecretStore> store = nullptr,
                       std::shared_ptr<JournalKeyCache> cache = nullptr);

    std::optional<SecretBytes> key() const override;
    // Forgets the cached key and deletes the item; true only when the delete succeeded.
    [[nodiscard]] bool remove() const;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    SecretStore::Item item() const;
    static std::optional<SecretBytes> keyOf(SecretStore::ReadResult& read);
    std::shared_ptr<SecretStore> store() const;

    std::string service_;
    std::string account_;
    std::shared_ptr<SecretStore> store_;
    std::shared_ptr<JournalKeyCache> cache_;
};

class InMemoryJournalKey final : public JournalKeyStore {
public:
    explicit InMemoryJournalKey(SecretBytes key) : stored_(std::move(key)) {}
    std::optional<SecretBytes> key() const override;
    // Forgets the key for good: every later seal or open fails with keyUnavailable.
    void revoke();

private:
    mutable std::mutex mutex_;
    std::optional<SecretBytes> stored_;
};

}  // namespace varn
