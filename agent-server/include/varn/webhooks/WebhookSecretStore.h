// Where the secrets of webhook endpoints live, each under the reference text that the
// settings file names ("secret_ref"). The interface is handed in by the host; the in-memory
// store serves tests and sessions, the keychain store the installed app. Stores report
// failures only through their results.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/Bytes.h"
#include "varn/platform/SecretStore.h"

namespace varn {

class WebhookSecretStore {
public:
    // A secret shorter than this is stored but treated as missing.
    static constexpr std::size_t minimumSecretBytes = 16;

    virtual ~WebhookSecretStore() = default;
    virtual std::optional<SecretBytes> secret(const std::string& reference) const = 0;
    [[nodiscard]] virtual bool setSecret(const SecretBytes& secret,
                                         const std::string& reference) = 0;
    [[nodiscard]] virtual bool removeSecret(const std::string& reference) = 0;

    // The secret only when the reference is not empty and it holds at least
    // minimumSecretBytes bytes; everything that sends or lists endpoints uses only this.
    std::optional<SecretBytes> validSecret(const std::string& reference) const;
};

// A map behind one mutex; `setSecret` always succeeds and applies no length check.
class InMemoryWebhookSecretStore final : public WebhookSecretStore {
public:
    explicit InMemoryWebhookSecretStore(std::map<std::string, SecretBytes> secrets = {});
    std::optional<SecretBytes> secret(const std::string& reference) const override;
    [[nodiscard]] bool setSecret(const SecretBytes& secret, const std::string& reference) override;
    [[nodiscard]] bool removeSecret(const std::string& reference) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, SecretBytes> secrets_;
};

// One keychain item per endpoint: (service, reference), labelled "Varn Webhook". The keychain
// has no accessibility class or synchronisation flag here; the items never leave this machine.
// Holds no state of its own; the keychain serialises access.
class KeychainWebhookSecretStore final : public WebhookSecretStore {
public:
    // `keychain` defaults to the process-wide keychain (looked up at each call).
    static constexpr const char* kLabel = "Varn Webhook";

    explicit KeychainWebhookSecretStore(std::string service,
                                        std::shared_ptr<SecretStore> keychain = nullptr);
    const std::string& service() const { return service_; }

    std::optional<SecretBytes> secret(const std::string& reference) const override;
    // Replaces an existing item in place, and adds one only when there is none, so a failed
    // write never leaves the endpoint without its previous secret.
    [[nodiscard]] bool setSecret(const SecretBytes& secret, const std::string& reference) override;
    // False when there was no item.
    [[nodiscard]] bool removeSecret(const std::string& reference) override;

private:
    std::shared_ptr<SecretStore> keychain() const;
    SecretStore::Item item(const std::string& reference) const;
    std::string service_;
    std::shared_ptr<SecretStore> keychain_;
};

// A new endpoint secret: 32 random bytes written as 64 lower-case hex characters; those
// characters (not the raw bytes) are the key. Throws crypto::CryptoError when the system's
// random source fails.
SecretBytes generateWebhookSecret();

}  // namespace varn
