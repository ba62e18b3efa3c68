#include "varn/platform/KeyringSecretStore.h"

#include <algorithm>
#include <utility>

#include "SecretService.h"
#include "varn/platform/Log.h"

namespace varn {

namespace {

std::string settledKey(const SecretStore::Item& item) {
    std::string key = item.service;
    key.push_back('\0');
    key += item.account;
    return key;
}

std::string shownLabel(const SecretStore::Item& item) {
    return item.label.empty() ? item.service : item.label;
}

}  // namespace

std::shared_ptr<KeyringSecretStore> KeyringSecretStore::connect(Options options) {
    auto service = SecretService::open(options.address, options.callTimeout);
    if (!service) return nullptr;
    // A service without a default collection (one started on demand before any keyring was
    // made) can keep nothing, and a prompt to make one is never asked for.
    if (!(*service)->defaultCollectionLocked()) return nullptr;
    return std::shared_ptr<KeyringSecretStore>(
        new KeyringSecretStore(std::move(options), std::move(*service)));
}

KeyringSecretStore::KeyringSecretStore(Options options, std::unique_ptr<SecretService> service)
    : options_(std::move(options)), service_(std::move(service)) {}

KeyringSecretStore::~KeyringSecretStore() = default;

std::string KeyringSecretStore::location() const {
    return kLocation;
}

void KeyringSecretStore::step(Step step) const {
    if (options_.onStep) options_.onStep(step);
}

void KeyringSecretStore::report(const Item& item, Trouble trouble, const std::string& detail) {
    if (trouble == reported_) return;
    const Trouble before = std::exchange(reported_, trouble);
    const std::string label = "„" + shownLabel(item) + "“";
    switch (trouble) {
        case Trouble::none:
            if (before != Trouble::none) log::line("Varn: Schlüsselbund antwortet wieder");
            break;
        case Trouble::locked:
            log::line("Varn: Schlüsselbund gesperrt, " + label +
                      " nicht zugänglich; nach dem Entsperren geht es weiter");
            break;
        case Trouble::noCollection:
            log::line("Varn: Schlüsselbund ohne Standard-Sammlung, " + label +
                      " nicht gespeichert");
            break;
        case Trouble::unreachable:
            log::line("Varn: Schlüsselbund antwortet nicht (" + detail + "), " + label +
                      " nicht zugänglich");
            break;
    }
}

namespace {

// How the store reports a failure of the service.
KeyringSecretStore::Status failed() {
    return KeyringSecretStore::Status::failure;
}

}  // namespace

void KeyringSecretStore::report(const Item& item, const SecretServiceFailure& failure) {
    switch (failure.kind) {
        case SecretServiceFailure::Kind::locked:
            return report(item, Trouble::locked, failure.detail);
        case SecretServiceFailure::Kind::noCollection:
            return report(item, Trouble::noCollection, failure.detail);
        case SecretServiceFailure::Kind::unreachable:
            return report(item, Trouble::unreachable, failure.detail);
    }
}

std::optional<SecretServiceMatches> KeyringSecretStore::search(const Item& item) {
    auto found = service_->search(item.service, item.account);
    if (found) return std::move(*found);
    report(item, found.error());
    return std::nullopt;
}

SecretStore::ReadResult KeyringSecretStore::lookup(const Item& item) {
    auto found = search(item);
    if (!found) return {failed(), {}};
    if (!found->unlocked.empty()) {
        auto secret = service_->secret(found->unlocked.front());
        if (!secret) {
            report(item, secret.error());
            return {failed(), {}};
        }
        report(item, Trouble::none, {});
        return {Status::success, std::move(*secret)};
    }
    if (!found->locked.empty()) {
        report(item, Trouble::locked, {});
        return {failed(), {}};
    }
    // Nothing matched. A locked collection may hide what it holds, so only an open one (or
    // none at all) can say that the item is missing.
    auto locked = service_->defaultCollectionLocked();
    if (locked && *locked) {
        report(item, Trouble::locked, {});
        return {failed(), {}};
    }
    if (!locked && locked.error().kind != SecretService::Failure::Kind::noCollection) {
        report(item, locked.error());
        return {failed(), {}};
    }
    report(item, Trouble::none, {});
    return {Status::notFound, {}};
}

SecretStore::Status KeyringSecretStore::addLocked(const Item& item, const SecretBytes& data) {
    auto found = search(item);
    if (!found) return failed();
    if (!found->empty()) return Status::duplicate;
    step(Step::addSearched);
    auto created = service_->create(shownLabel(item), item.service, item.account, data);
    if (!created) {
        report(item, created.error());
        return failed();
    }
    step(Step::addCreated);
    // The service adds a second item with the same attributes rather than refuse it. Of two
    // writers that raced, the one that sees the other's item takes its own back: two that see
    // each other both take theirs back (and the callers read again, finding none and trying
    // anew), and two cannot both miss each other, as each looks after its own add.
    auto after = search(item);
    if (!after) return failed();
    const auto other = [&](const std::string& path) { return path != *created; };
    if (std::any_of(after->unlocked.begin(), after->unlocked.end(), other) ||
        std::any_of(after->locked.begin(), after->locked.end(), other)) {
        auto removed = service_->remove(*created);
        if (!removed) {
            report(item, removed.error());
            return failed();
        }
        return Status::duplicate;
    }
    report(item, Trouble::none, {});
    return Status::success;
}

bool KeyringSecretStore::settle(const Item& item) {
    if (!options_.legacy) return true;
    const std::string key = settledKey(item);
    if (settled_.count(key) != 0) return true;
    const std::string label = "„" + shownLabel(item) + "“";
    const std::string folder = options_.legacy->directory().string();
    const ReadResult file = options_.legacy->read(item);
    if (file.status == Status::notFound) {
        settled_.insert(key);
        return true;
    }
    if (file.status != Status::success) {
        log::line("Varn: Schlüsseldatei für " + label + " in " + folder +
                  " nicht lesbar, sie bleibt liegen");
        settled_.insert(key);
        return true;
    }
    step(Step::moveRead);
    ReadResult stored = lookup(item);
    if (stored.status == Status::failure) return false;
    if (stored.status == Status::notFound) {
        if (addLocked(item, file.data) == Status::failure) return false;
        step(Step::moveCopied);
        // Read back what the keyring holds now (this copy, or a racing writer's).
        stored = lookup(item);
        if (stored.status != Status::success) return false;
    }
    if (!(stored.data == file.data)) {
        log::line("Varn: " + label + " liegt in " + folder +
                  " und anders im Schlüsselbund; es gilt der Schlüsselbund, die Datei bleibt");
        settled_.insert(key);
        return true;
    }
    step(Step::moveVerified);
    if (options_.legacy->remove(item) == Status::failure) {
        // The keyring holds it; the next process tries the file again.
        log::line("Varn: " + label + " ist im Schlüsselbund, die Datei in " + folder +
                  " ließ sich nicht löschen");
        settled_.insert(key);
        return true;
    }
    step(Step::moveRemoved);
    log::line("Varn: " + label + " aus " + folder + " in den Schlüsselbund übernommen");
    settled_.insert(key);
    return true;
}

SecretStore::ReadResult KeyringSecretStore::read(const Item& item) {
    std::lock_guard lock(mutex_);
    if (!settle(item)) return {failed(), {}};
    return lookup(item);
}

SecretStore::Status KeyringSecretStore::add(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    if (!settle(item)) return failed();
    return addLocked(item, data);
}

SecretStore::Status KeyringSecretStore::update(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    if (!settle(item)) return failed();
    auto found = search(item);
    if (!found) return failed();
    if (found->unlocked.empty()) {
        if (found->locked.empty()) return Status::notFound;
        report(item, Trouble::locked, {});
        return failed();
    }
    // Every copy, so that whichever a reader picks holds the new data.
    for (const auto& path : found->unlocked) {
        if (!item.label.empty()) {
            auto labelled = service_->setLabel(path, item.label);
            if (!labelled) {
                report(item, labelled.error());
                return failed();
            }
        }
        auto written = service_->setSecret(path, data);
        if (!written) {
            report(item, written.error());
            return failed();
        }
    }
    report(item, Trouble::none, {});
    return Status::success;
}

SecretStore::Status KeyringSecretStore::remove(const Item& item) {
    std::lock_guard lock(mutex_);
    if (!settle(item)) return failed();
    auto found = search(item);
    if (!found) return failed();
    if (!found->locked.empty()) {
        report(item, Trouble::locked, {});
        return failed();
    }
    for (const auto& path : found->unlocked) {
        auto removed = service_->remove(path);
        if (!removed) {
            report(item, removed.error());
            return failed();
        }
    }
    report(item, Trouble::none, {});
    // A file the move left behind (one that differed) would otherwise come back.
    const bool fileRemoved = options_.legacy && options_.legacy->remove(item) == Status::success;
    return !found->unlocked.empty() || fileRemoved ? Status::success : Status::notFound;
}

}  // namespace varn
