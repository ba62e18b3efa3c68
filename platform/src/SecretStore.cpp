/*
 * Holds the process-wide slot for the secret store and two stores that can stand behind it, one
 * with a file per item and one with a map in memory. The first shared() fills the slot with a
 * session keychain that wraps a file store, unless setShared() has put another store there. In
 * both stores add refuses an item that is present and update one that is missing, so a caller
 * chooses between them by the status it gets. Their reads and writes run under the store's own
 * mutex, which does nothing against another process working in the same folder.
 */
#include "varn/platform/SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "SessionKeychain.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/DBusConnection.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<SecretStore>& sharedSlot() {
    static std::shared_ptr<SecretStore> store;
    return store;
}

}  // namespace

std::shared_ptr<SecretStore> SecretStore::shared() {
    std::lock_guard lock(sharedMutex());
    // Test and creation share one lock, so two threads asking first at the same time get the same
    // store.
    if (!sharedSlot()) {
        sharedSlot() = std::make_shared<SessionKeychain>(
            std::make_shared<FileSecretStore>(FileSecretStore::defaultDirectory()),
            DBusConnection::sessionBusAddress());
    }
    return sharedSlot();
}

// A null store empties the slot, and the next shared() builds the default again. The replaced
// store may be destroyed under the lock, so its destructor must not call back into this slot.
void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(store);
}

FileSecretStore::FileSecretStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path FileSecretStore::defaultDirectory() {
    // The first variable names the folder itself, the second only a base: /data there gives
    // /data/varn/keychain.
    if (const auto dir = files::pathVariable("VARN_KEYCHAIN_DIR")) return *dir;
    if (const auto xdg = files::pathVariable("XDG_DATA_HOME")) return *xdg / "varn" / "keychain";
    return files::homeDirectory() / ".local" / "share" / "varn" / "keychain";
}

std::string SecretStore::location() const {
    return "Schlüsselspeicher des Programms";
}

std::string FileSecretStore::location() const {
    return "Schlüsselordner " + directory_.string();
}

std::string InMemorySecretStore::location() const {
    return "Schlüssel nur im Arbeitsspeicher";
}

std::filesystem::path FileSecretStore::itemPath(const std::string& service,
                                                const std::string& account) const {
    std::string key = service;
    // The zero byte keeps the two names apart: without it, service ab with account c and service a
    // with account bc would hash the same text and share one file.
    key.push_back('\0');
    key += account;
    return directory_ / hexLower(crypto::sha256(key));
}

bool FileSecretStore::ensureDirectory() {
    try {
        if (directory_.has_parent_path()) files::createDirectories(directory_.parent_path());
        if (::mkdir(directory_.c_str(), files::kPrivateFolderMode) == 0) {
            // Made here: private whatever the umask. A folder that was there (one given with
            // VARN_KEYCHAIN_DIR, say) keeps the mode its owner chose.
            // Keys must not travel with a copy of the home folder beside the data they open.
            (void)files::excludeFromBackup(directory_);
            return files::restrictToOwner(directory_, files::Entry::folder);
        }
        if (errno != EEXIST) return false;
        // EEXIST says only that the name is taken. stat then follows a symbolic link and accepts a
        // folder at its end, while a plain file there is a failure.
        struct stat st {};
        return ::stat(directory_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } catch (const Error&) {
        return false;
    }
}

SecretStore::ReadResult FileSecretStore::read(const Item& item) {
    std::lock_guard lock(mutex_);
    try {
        // An item is a few bytes: a FIFO, a device or a large file in its place is a failure,
        // never a read that blocks the caller or fills its memory.
        std::string data =
            files::readRegularFile(itemPath(item.service, item.account), files::FinalLink::refuse);
        ReadResult result{
            Status::success,
            SecretBytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())};
        // The result has its own copy, so the string is wiped before its memory goes back to the
        // heap.
        wipe(data.data(), data.size());
        // An item an older version wrote gets the mark its folder may lack.
        (void)files::excludeFromBackup(itemPath(item.service, item.account));
        return result;
    } catch (const FileError& error) {
        return {error.isNotFound() ? Status::notFound : Status::failure, {}};
    }
}

SecretStore::Status FileSecretStore::add(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    // Only add makes the folder, so a search for a secret that was never stored leaves no folder
    // behind.
    if (!ensureDirectory()) return Status::failure;
    const auto path = itemPath(item.service, item.account);
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    // The write itself refuses an existing file with EEXIST, reported below as duplicate, so no
    // separate look is needed beforehand.
    options.replace = false;
    try {
        files::writeAtomically(
            path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            options);
        (void)files::excludeFromBackup(path);
        return Status::success;
    } catch (const FileError& error) {
        return error.code() == EEXIST ? Status::duplicate : Status::failure;
    }
}

SecretStore::Status FileSecretStore::update(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    const auto path = itemPath(item.service, item.account);
    struct stat st {};
    // lstat judges the name itself, so a dangling link counts as present; a missing folder gives
    // ENOENT and thus notFound.
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status::notFound : Status::failure;
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    try {
        files::writeAtomically(
            path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            options);
        (void)files::excludeFromBackup(path);
        return Status::success;
    } catch (const FileError&) {
        return Status::failure;
    }
}

SecretStore::Status FileSecretStore::remove(const Item& item) {
    std::lock_guard lock(mutex_);
    try {
        return files::removeFile(itemPath(item.service, item.account)) ? Status::success
                                                                       : Status::notFound;
    } catch (const FileError&) {
        return Status::failure;
    }
}

SecretStore::ReadResult InMemorySecretStore::read(const Item& item) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({item.service, item.account});
    if (it == items_.end()) return {Status::notFound, {}};
    return {Status::success, it->second};
}

SecretStore::Status InMemorySecretStore::add(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    // try_emplace leaves a present entry untouched, so a duplicate keeps its old secret.
    auto [it, inserted] = items_.try_emplace({item.service, item.account}, data);
    (void)it;
    return inserted ? Status::success : Status::duplicate;
}

SecretStore::Status InMemorySecretStore::update(const Item& item, const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({item.service, item.account});
    if (it == items_.end()) return Status::notFound;
    it->second = data;
    return Status::success;
}

SecretStore::Status InMemorySecretStore::remove(const Item& item) {
    std::lock_guard lock(mutex_);
    return items_.erase({item.service, item.account}) > 0 ? Status::success : Status::notFound;
}

}  // namespace varn
