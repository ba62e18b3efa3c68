// Generic-password items keyed by (service, account): the system's keychain.
// The file backend keeps one 0600 file per item in a private 0700 folder outside the data
// root: $VARN_KEYCHAIN_DIR, else $XDG_DATA_HOME/varn/keychain, else ~/.local/share/varn/keychain
// (the variables read as files::pathVariable reads them: "~" expanded, made absolute).
// An item's file name is the lower-case hex SHA-256 of service bytes, one NUL, account bytes;
// its content is the item's data bytes exactly. Secrets never reach logs or error texts.
// Both backends are thread-safe.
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

    // An item's data (empty unless the status is `success`) with the status of the read.
    struct ReadResult {
        Status status = Status::failure;
        SecretBytes data;
    };

    virtual ~SecretStore() = default;
    virtual ReadResult read(const std::string& service, const std::string& account) = 0;
    // Adds a new item; `duplicate` when one exists already.
    [[nodiscard]] virtual Status add(const std::string& service, const std::string& account,
                                     const SecretBytes& data) = 0;
    // Replaces an existing item's data atomically; `notFound` when there is none.
    [[nodiscard]] virtual Status update(const std::string& service, const std::string& account,
                                        const SecretBytes& data) = 0;
    [[nodiscard]] virtual Status remove(const std::string& service, const std::string& account) = 0;

    // Where the items live, as a German phrase that log lines name ("Schlüsselordner /x"), so
    // a user can tell which keys a program uses. Never a secret.
    virtual std::string location() const;

    // The process-wide store: the file backend at its default folder, resolved on first use.
    static std::shared_ptr<SecretStore> shared();
    // Replaces the process-wide store (tests); no value restores the default.
    static void setShared(std::shared_ptr<SecretStore> store);
};

class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::filesystem::path directory);
    static std::filesystem::path defaultDirectory();

    // An item file that is a link, a FIFO, a device or larger than files::kMaxWholeFileBytes
    // reads as `failure`.
    ReadResult read(const std::string& service, const std::string& account) override;
    [[nodiscard]] Status add(const std::string& service, const std::string& account,
                             const SecretBytes& data) override;
    [[nodiscard]] Status update(const std::string& service, const std::string& account,
                                const SecretBytes& data) override;
    [[nodiscard]] Status remove(const std::string& service, const std::string& account) override;
    // "Schlüsselordner " and the folder.
    std::string location() const override;

    const std::filesystem::path& directory() const { return directory_; }
    std::filesystem::path itemPath(const std::string& service, const std::string& account) const;

private:
    bool ensureDirectory();
    std::filesystem::path directory_;
    std::mutex mutex_;
};

class InMemorySecretStore final : public SecretStore {
public:
    ReadResult read(const std::string& service, const std::string& account) override;
    [[nodiscard]] Status add(const std::string& service, const std::string& account,
                             const SecretBytes& data) override;
    [[nodiscard]] Status update(const std::string& service, const std::string& account,
                                const SecretBytes& data) override;
    [[nodiscard]] Status remove(const std::string& service, const std::string& account) override;
    std::string location() const override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, SecretBytes> items_;
};

}  // namespace varn
