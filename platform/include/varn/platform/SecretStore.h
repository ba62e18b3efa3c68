// Generic-password items keyed by (service, account): the system's keychain.
// `shared()` is the desktop keyring (the Secret Service on the session bus, KeyringSecretStore.h)
// where one answers, else the file backend, which says so once on standard error; it decides at
// its first secret, not before. The file backend keeps one 0600 file per item in a private 0700
// folder outside the data root, marked for exclusion from backups: $VARN_KEYCHAIN_DIR, else
// $XDG_DATA_HOME/varn/keychain, else ~/.local/share/varn/keychain (the variables read as
// files::pathVariable reads them: "~" expanded, made absolute). An item's file name is the
// lower-case hex SHA-256 of service bytes, one NUL, account bytes; its content is the item's
// data bytes exactly. Secrets never reach logs or error texts. Every backend is thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "varn/platform/Bytes.h"

namespace varn {

class SecretStore {
public:
    enum class Status { success, notFound, duplicate, failure };

    // What names an item: its service and account (the only attributes an item is found by)
    // and the label a keyring shows for it.
    struct Item {
        std::string service;
        std::string account;
        std::string label;
    };

    // An item's data (empty unless the status is `success`) with the status of the read.
    struct ReadResult {
        Status status = Status::failure;
        SecretBytes data;
    };

    virtual ~SecretStore() = default;
    // `failure` whenever the backend cannot tell (a locked or unreachable keyring), never
    // `notFound`: a caller that made a new item on `notFound` would replace a key in use.
    virtual ReadResult read(const Item& item) = 0;
    // Adds a new item; `duplicate` when one exists already.
    [[nodiscard]] virtual Status add(const Item& item, const SecretBytes& data) = 0;
    // Replaces an existing item's data (and label) atomically; `notFound` when there is none.
    [[nodiscard]] virtual Status update(const Item& item, const SecretBytes& data) = 0;
    // Deletes the item; `notFound` when there is none.
    [[nodiscard]] virtual Status remove(const Item& item) = 0;

    // Where the items live, as a German phrase that log lines name ("Schlüsselordner /x"), so
    // a user can tell which keys a program uses. Never a secret.
    virtual std::string location() const;

    // The process-wide store: the keyring where a Secret Service answers on the session bus,
    // else the file backend at its default folder. Which of the two is decided at its first
    // secret (so a program that needs none never opens the bus); location() says it before.
    static std::shared_ptr<SecretStore> shared();
    // Replaces the process-wide store (tests); no value restores the default.
    static void setShared(std::shared_ptr<SecretStore> store);
};

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path directory);
    static std::filesystem::path defaultDirectory();

    // An item file that is a link, a FIFO, a device or larger than files::kMaxWholeFileBytes
    // reads as `failure`. Labels are not kept.
    ReadResult read(const Item& item) override;
    [[nodiscard]] Status add(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status update(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status remove(const Item& item) override;
    // "Schlüsselordner " and the folder.
    std::string location() const override;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

private:
    // Makes the folder where missing and marks it for exclusion from backups.
    bool ensureDirectory();
    std::filesystem::path directory_;
    std::mutex mutex_;
};

class InMemorySecretStore final : public SecretStore {
public:
    ReadResult read(const Item& item) override;
    [[nodiscard]] Status add(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status update(const Item& item, const SecretBytes& data) override;
    [[nodiscard]] Status remove(const Item& item) override;
    std::string location() const override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
};

}  // namespace varn
