// The clip worker settings as one keychain item (service, account) holding the compact JSON
// object {"base", "token"} with slashes written as "\/", labelled "Varn Clip-Worker". The
// keychain here has no accessibility class or synchronisation flag; the item never leaves this
// machine. Holds no state of its own; the keychain serialises access, so any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/SecretStore.h"
#include "varn/sharing/ClipWorkerCredentialStore.h"

namespace varn {

class KeychainClipWorkerCredentials final : public ClipWorkerCredentialStore {
public:
    static constexpr std::string_view defaultService = "de.ostrevalk.varn.clip-worker";
    static constexpr const char* kLabel = "Varn Clip-Worker";

    // `keychain` defaults to the process-wide keychain (looked up at each call).
    KeychainClipWorkerCredentials(std::string service, std::string account,
                                  std::shared_ptr<SecretStore> keychain = nullptr);
    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // Nothing when there is no item, its JSON cannot be read, or its address or token no
    // longer pass the checks of ClipWorkerConfig::make.
    std::optional<ClipWorkerConfig> load() const override;
    // Replaces the item in place and adds one only when there is none, so one item remains.
    [[nodiscard]] bool save(const ClipWorkerConfig& config) override;
    // Removes the item; a missing item is no failure, and nothing is reported.
    void clear() override;

private:
    std::shared_ptr<SecretStore> keychain() const;
    SecretStore::Item item() const;
    std::string service_;
    std::string account_;
    std::shared_ptr<SecretStore> keychain_;
};

}  // namespace varn
