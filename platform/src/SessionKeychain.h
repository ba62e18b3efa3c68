// The process-wide keychain: the desktop keyring where a Secret Service answers on the session
// bus, else the file store. It decides at its first secret, not when it is made, so a program
// that never needs a secret never opens the bus, and one that says where its keys are at start
// (location()) says it without waiting for the bus. Falling back to the files where there is a
// session bus but no keyring answers is said once per process on standard error. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/SecretStore.h"

namespace varn {

class SessionKeychain final : public SecretStore {
public:
    // `busAddress`: the session bus, where there is one.
    SessionKeychain(std::shared_ptr<FileSecretStore> files, std::optional<std::string> busAddress);

    ReadResult read(const Item& item) override;
    [[nodiscard]] Status add(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status update(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status remove(const Item& item) override;
    // The chosen store's; before the choice, both candidates.
    std::string location() const override;

private:
    std::shared_ptr<SecretStore> chosen();

    std::shared_ptr<FileSecretStore> files_;
    std::optional<std::string> address_;
    mutable std::mutex mutex_;
    std::shared_ptr<SecretStore> chosen_;
};

}  // namespace varn
