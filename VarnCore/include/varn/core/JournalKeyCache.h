// Journal keys already read from (or added to) the keychain, keyed by (service, account), so a
// key is fetched from the keychain once per process. KeychainJournalKey uses the process-wide
// cache unless it is handed one of its own; the process-wide one only grows, except through
// forget(). Thread-safe; no call blocks on anything but the cache's own mutex.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/Bytes.h"

namespace varn {

class JournalKeyCache final {
public:
    // The cache every KeychainJournalKey shares unless given another; lives as long as the
    // process.
    static std::shared_ptr<JournalKeyCache> processWide();

    std::optional<SecretBytes> find(const std::string& service, const std::string& account) const;
    void remember(const std::string& service, const std::string& account, const SecretBytes& key);
    void forget(const std::string& service, const std::string& account);

private:
    static std::string keyOf(const std::string& service, const std::string& account);

    mutable std::mutex mutex_;
    std::map<std::string, SecretBytes> keys_;
};

}  // namespace varn
