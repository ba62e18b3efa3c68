#include "varn/platform/SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "varn/platform/Crypto.h"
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
    if (!sharedSlot()) {
        sharedSlot() = std::make_shared<FileSecretStore>(FileSecretStore::defaultDirectory());
    }
    return sharedSlot();
}

void SecretStore::setShared(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(store);
}

FileSecretStore::FileSecretStore(std::filesystem::path directory)
    : directory_(std::move(directory)) {}

std::filesystem::path FileSecretStore::defaultDirectory() {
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
            return files::restrictToOwner(directory_, files::Entry::folder);
        }
        if (errno != EEXIST) return false;
        struct stat st {};
        return ::stat(directory_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } catch (const Error&) {
        return false;
    }
}

SecretStore::ReadResult FileSecretStore::read(const std::string& service,
                                              const std::string& account) {
    std::lock_guard lock(mutex_);
    try {
        // An item is a few bytes: a FIFO, a device or a large file in its place is a failure,
        // never a read that blocks the caller or fills its memory.
        std::string data =
            files::readRegularFile(itemPath(service, account), files::FinalLink::refuse);
        ReadResult result{
            Status::success,
            SecretBytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())};
        wipe(data.data(), data.size());
        return result;
    } catch (const FileError& error) {
        return {error.isNotFound() ? Status::notFound : Status::failure, {}};
    }
}

SecretStore::Status FileSecretStore::add(const std::string& service, const std::string& account,
                                         const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    if (!ensureDirectory()) return Status::failure;
    const auto path = itemPath(service, account);
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    options.replace = false;
    try {
        files::writeAtomically(
            path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            options);
        return Status::success;
    } catch (const FileError& error) {
        return error.code() == EEXIST ? Status::duplicate : Status::failure;
    }
}

SecretStore::Status FileSecretStore::update(const std::string& service, const std::string& account,
                                            const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    const auto path = itemPath(service, account);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Status::notFound : Status::failure;
    files::AtomicWriteOptions options;
    options.mode = files::kPrivateFileMode;
    try {
        files::writeAtomically(
            path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
            options);
        return Status::success;
    } catch (const FileError&) {
        return Status::failure;
    }
}

SecretStore::Status FileSecretStore::remove(const std::string& service,
                                            const std::string& account) {
    std::lock_guard lock(mutex_);
    try {
        return files::removeFile(itemPath(service, account)) ? Status::success : Status::notFound;
    } catch (const FileError&) {
        return Status::failure;
    }
}

SecretStore::ReadResult InMemorySecretStore::read(const std::string& service,
                                                  const std::string& account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return {Status::notFound, {}};
    return {Status::success, it->second};
}

SecretStore::Status InMemorySecretStore::add(const std::string& service, const std::string& account,
                                             const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = items_.try_emplace({service, account}, data);
    (void)it;
    return inserted ? Status::success : Status::duplicate;
}

SecretStore::Status InMemorySecretStore::update(const std::string& service,
                                                const std::string& account,
                                                const SecretBytes& data) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({service, account});
    if (it == items_.end()) return Status::notFound;
    it->second = data;
    return Status::success;
}

SecretStore::Status InMemorySecretStore::remove(const std::string& service,
                                                const std::string& account) {
    std::lock_guard lock(mutex_);
    return items_.erase({service, account}) > 0 ? Status::success : Status::notFound;
}

}  // namespace varn
