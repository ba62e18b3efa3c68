// The calls of the freedesktop Secret Service (org.freedesktop.secrets: GNOME Keyring, KWallet,
// KeePassXC) that the keyring store needs, over one bus connection and one session (encrypted,
// as libsecret's; "plain" only with a service that offers nothing else):
// search by attributes, read, create, change and delete items, and whether the default
// collection is locked. Nothing here ever asks for a prompt: what needs one (a locked
// collection) is reported as `locked`. A connection or session that broke is opened again once
// per call. Not thread-safe: KeyringSecretStore serialises its calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "SecretSessionCipher.h"
#include "varn/platform/Bytes.h"
#include "varn/platform/DBusConnection.h"
#include "varn/platform/Expected.h"

namespace varn {

// Why a call gave nothing: a locked collection (or item), no default collection to add to, or
// the service or bus not answering as it should (`detail` says how, never a secret).
struct SecretServiceFailure {
    enum class Kind { locked, noCollection, unreachable };
    Kind kind = Kind::unreachable;
    std::string detail;
};

// The items whose attributes include the ones searched for, each list in a fixed order.
struct SecretServiceMatches {
    std::vector<std::string> unlocked;
    std::vector<std::string> locked;
    bool empty() const { return unlocked.empty() && locked.empty(); }
};

class SecretService {
public:
    using Failure = SecretServiceFailure;
    template <class T>
    using Result = Expected<T, Failure>;
    using Done = Result<std::monostate>;

    using Matches = SecretServiceMatches;

    // Connects and opens a session; `unreachable` when no Secret Service answers there.
    static Result<std::unique_ptr<SecretService>> open(std::string address,
                                                       std::chrono::milliseconds timeout);

    Result<Matches> search(const std::string& service, const std::string& account);
    // The secret of an unlocked item.
    Result<SecretBytes> secret(const std::string& item);
    // Adds an item to the default collection (never replacing one); its object path.
    Result<std::string> create(const std::string& label, const std::string& service,
                               const std::string& account, const SecretBytes& data);
    Done setSecret(const std::string& item, const SecretBytes& data);
    Done setLabel(const std::string& item, const std::string& label);
    Done remove(const std::string& item);
    // Whether the default collection is locked; `noCollection` when there is none.
    Result<bool> defaultCollectionLocked();

private:
    SecretService(std::string address, std::chrono::milliseconds timeout);
    Done connect();
    // Opens the session on `bus`: its path, with the cipher set when it is encrypted.
    Result<std::string> openSession(DBusConnection& bus, DBusConnection::Deadline deadline);
    // One call with the session opened again once when the bus or the session went away; the
    // request is made for each attempt, with the session's path and key at that time.
    using Request = std::function<DBusConnection::Call()>;
    Result<std::vector<DBusValue>> call(const Request& request);
    DBusValue secretStruct(const SecretBytes& data) const;
    Result<std::string> defaultCollection();
    // Dismisses a prompt the service made instead of acting; the action counts as refused.
    void dismiss(const std::string& prompt);

    std::string address_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<DBusConnection> bus_;
    std::string session_;
    std::unique_ptr<SecretSessionCipher> cipher_;
};

}  // namespace varn
