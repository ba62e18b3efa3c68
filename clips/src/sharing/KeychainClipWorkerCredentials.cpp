#include "varn/sharing/KeychainClipWorkerCredentials.h"

#include "varn/platform/Json.h"

namespace varn {

KeychainClipWorkerCredentials::KeychainClipWorkerCredentials(std::string service,
                                                             std::string account,
                                                             std::shared_ptr<SecretStore> keychain)
    : service_(std::move(service)), account_(std::move(account)), keychain_(std::move(keychain)) {}

std::shared_ptr<SecretStore> KeychainClipWorkerCredentials::keychain() const {
    return keychain_ ? keychain_ : SecretStore::shared();
}

SecretStore::Item KeychainClipWorkerCredentials::item() const {
    return {service_, account_, kLabel};
}

std::optional<ClipWorkerConfig> KeychainClipWorkerCredentials::load() const {
    const auto read = keychain()->read(item());
    if (read.status != SecretStore::Status::success) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(read.data.data()), read.data.size());
    const auto item = json::parse(text);
    if (!item || !item->is_object()) return std::nullopt;
    const auto base = item->find("base");
    const auto token = item->find("token");
    if (base == item->end() || token == item->end() || !base->is_string() || !token->is_string()) {
        return std::nullopt;
    }
    // The item passes the same checks as typed input, so an item written by an older version
    // with an address that is no longer accepted reads as no settings.
    return ClipWorkerConfig::make(base->get_ref<const std::string&>(),
                                  token->get_ref<const std::string&>());
}

bool KeychainClipWorkerCredentials::save(const ClipWorkerConfig& config) {
    std::string text;
    try {
        text = json::dump(OrderedJson{{"base", config.baseURL()}, {"token", config.token()}},
                          json::Layout::compact, json::Slashes::escaped);
    } catch (const JsonError&) {
        return false;
    }
    const SecretBytes data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    wipe(text.data(), text.size());

    const auto store = keychain();
    switch (store->update(item(), data)) {
        case SecretStore::Status::success:
            return true;
        case SecretStore::Status::notFound:
            switch (store->add(item(), data)) {
                case SecretStore::Status::success:
                    return true;
                case SecretStore::Status::duplicate:
                    // Another writer added it meanwhile: replace that one, keeping one item.
                    return store->update(item(), data) == SecretStore::Status::success;
                default:
                    return false;
            }
        default:
            return false;
    }
}

void KeychainClipWorkerCredentials::clear() {
    // A missing item is the wanted state; any other outcome has nowhere to go.
    static_cast<void>(keychain()->remove(item()));
}

}  // namespace varn
