#include "SessionKeychain.h"

#include <atomic>
#include <utility>

#include "varn/platform/KeyringSecretStore.h"
#include "varn/platform/Log.h"

namespace varn {

SessionKeychain::SessionKeychain(std::shared_ptr<FileSecretStore> files,
                                 std::optional<std::string> busAddress)
    : files_(std::move(files)), address_(std::move(busAddress)) {}

std::shared_ptr<SecretStore> SessionKeychain::chosen() {
    std::lock_guard lock(mutex_);
    if (chosen_) return chosen_;
    if (address_) {
        KeyringSecretStore::Options options;
        options.address = *address_;
        options.legacy = files_;
        chosen_ = KeyringSecretStore::connect(std::move(options));
    }
    if (!chosen_) {
        chosen_ = files_;
        // Said where a keyring was looked for (there is a session bus) and none answered, once
        // per process however often a test makes the store anew. Without a bus, location()
        // named the files from the start (varn-mcp's start line says it).
        static std::atomic<bool> said{false};
        if (address_ && !said.exchange(true)) {
            log::line("Varn: kein Schlüsselbund (Secret Service) erreichbar, Schlüssel liegen in " +
                      files_->directory().string());
        }
    }
    return chosen_;
}

SecretStore::ReadResult SessionKeychain::read(const Item& item) {
    return chosen()->read(item);
}

SecretStore::Status SessionKeychain::add(const Item& item, const SecretBytes& data) {
    return chosen()->add(item, data);
}

SecretStore::Status SessionKeychain::update(const Item& item, const SecretBytes& data) {
    return chosen()->update(item, data);
}

SecretStore::Status SessionKeychain::remove(const Item& item) {
    return chosen()->remove(item);
}

std::string SessionKeychain::location() const {
    std::lock_guard lock(mutex_);
    if (chosen_) return chosen_->location();
    if (!address_) return files_->location();
    return KeyringSecretStore::kLocation + std::string(", sonst ") + files_->location();
}

}  // namespace varn
