// The keychain in the desktop keyring: items of the freedesktop Secret Service (GNOME Keyring,
// KWallet, KeePassXC) on the session bus, with the item's label and the attributes `service`
// and `account`, found by those two attributes alone, so an item another client stored with
// them (`secret-tool store --label=… service S account A`) is the same item. A locked
// collection or a service that does not answer is a failure, never "not found", and is said
// once on standard error until a call works again; the store never asks for a prompt.
//
// Items of the file store (the `legacy` folder) move over on first use, one by one: copied into
// the keyring, read back and compared, and only then removed from the folder, so a process
// ended at any point loses nothing and the next one finishes the move. An item whose copy in
// the keyring differs stays in its file and the keyring's counts; the log says so.
//
// Thread-safe: one lock serialises the calls, which each wait for the service (at most the
// call time-out).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "varn/platform/SecretStore.h"

namespace varn {

class SecretService;
struct SecretServiceFailure;
struct SecretServiceMatches;

class KeyringSecretStore final : public SecretStore {
public:
    // The points the seam below is called at: after each step of moving one item out of the
    // file store, and after the search and the creation of an add.
    enum class Step { moveRead, moveCopied, moveVerified, moveRemoved, addSearched, addCreated };

    struct Options {
        // The session bus's address (DBusConnection::sessionBusAddress()).
        std::string address;
        // The file store whose items move into the keyring; none: nothing moves.
        std::shared_ptr<FileSecretStore> legacy;
        // How long one call to the service may take.
        std::chrono::milliseconds callTimeout{10000};
        // A seam for tests: runs after each step, under the store's lock.
        std::function<void(Step)> onStep;
    };

    // What location() says.
    static constexpr const char* kLocation = "Schlüsselbund (Secret Service)";

    // The store, when a Secret Service with a default collection (locked or not) answers on
    // that bus; null otherwise.
    static std::shared_ptr<KeyringSecretStore> connect(Options options);
    ~KeyringSecretStore() override;

    ReadResult read(const Item& item) override;
    // Searches first; when another writer adds the same item between the search and the add,
    // one of the two keeps its item and the other removes its own and reports `duplicate`.
    [[nodiscard]] Status add(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status update(const Item& item, const SecretBytes& data) override;
    // Also removes the item's file in the legacy folder, so it never comes back.
    [[nodiscard]] Status remove(const Item& item) override;
    std::string location() const override;

private:
    KeyringSecretStore(Options options, std::unique_ptr<SecretService> service);
    // Moves the item's file into the keyring once per process; false when the keyring could
    // not be asked (the call then fails).
    bool settle(const Item& item);
    ReadResult lookup(const Item& item);
    // The items with the item's service and account; none (and said) when the search failed.
    std::optional<SecretServiceMatches> search(const Item& item);
    Status addLocked(const Item& item, const SecretBytes& data);
    void step(Step step) const;
    enum class Trouble { none, locked, noCollection, unreachable };
    // Says once on standard error what keeps the keyring from answering, until it answers.
    void report(const Item& item, Trouble trouble, const std::string& detail);
    void report(const Item& item, const SecretServiceFailure& failure);

    Options options_;
    std::unique_ptr<SecretService> service_;
    std::mutex mutex_;
    std::set<std::string> settled_;
    Trouble reported_ = Trouble::none;
};

}  // namespace varn
