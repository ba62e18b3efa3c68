/*
 * Turns secret store operations into D-Bus method calls, sends them through call() and checks the
 * shape of a reply before reading values out of it. call() takes the request as a function and
 * connects first when there is no live bus. connect() replaces bus_, session_ and cipher_
 * together, and secretStruct() and secret() depend on the last two matching: a null cipher_ means
 * that the session carries secrets unencrypted. Bus errors become a Failure in failureOfBus(),
 * replies of the wrong shape in malformedReply(), and a prompt path in a reply is dismissed and
 * reported as `locked`.
 */
#include "SecretService.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "varn/platform/Crypto.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
constexpr const char* kPromptInterface = "org.freedesktop.Secret.Prompt";
constexpr const char* kSessionInterface = "org.freedesktop.Secret.Session";
// A shared secret with a leading zero byte is given up for a fresh agreement (one in 256); a
// few tries make a failure as good as impossible.
constexpr int kAgreementAttempts = 8;
// The standard D-Bus interface for properties: the collection's Locked is read and the item's
// Label written through its Get and Set, not through the Secret Service interfaces.
constexpr const char* kBusProperties = "org.freedesktop.DBus.Properties";
// The schema other clients (secret-tool, seahorse) show generic passwords under; lookups never
// match on it.
constexpr const char* kGenericSchema = "org.freedesktop.Secret.Generic";
// Where the service answers "/" for an object, there is none (no prompt, no collection).
constexpr const char* kNoObject = "/";

using SecretFailure = SecretService::Failure;

SecretFailure secretFailure(SecretFailure::Kind kind, std::string detail) {
    return SecretFailure{kind, std::move(detail)};
}

// Maps a bus error to the kinds callers tell apart. For an error the remote side sent, `detail`
// takes only its name and leaves out its message text.
SecretFailure failureOfBus(const DBusError& error) {
    // Checked before the kind, since every branch of the switch ends in `unreachable` and a locked
    // keyring would look like a missing one.
    if (error.name == "org.freedesktop.Secret.Error.IsLocked")
        return secretFailure(SecretFailure::Kind::locked, error.name);
    switch (error.kind) {
        case DBusError::Kind::remote:
            return secretFailure(SecretFailure::Kind::unreachable, error.name);
        case DBusError::Kind::timeout:
            return secretFailure(SecretFailure::Kind::unreachable, "keine Antwort");
        default:
            return secretFailure(SecretFailure::Kind::unreachable, error.message);
    }
}

// The session or the bus went away (the keyring daemon restarted, the bus connection broke):
// worth one more try on a fresh connection.
bool worthReconnecting(const DBusError& error) {
    // A timeout is not in this list, so a request the service may still be working on is not sent
    // a second time. UnknownObject also fits an item that is gone; that costs one reconnect, after
    // which the second error is returned.
    return error.kind == DBusError::Kind::protocol ||
           error.name == "org.freedesktop.Secret.Error.NoSession" ||
           error.name == "org.freedesktop.DBus.Error.UnknownObject" ||
           error.name == "org.freedesktop.DBus.Error.UnknownMethod";
}

// Object paths in a fixed order (their numbers where the service numbers them), so that every
// process picks the same item of several.
std::vector<std::string> orderedPaths(const DBusValue& array) {
    std::vector<std::string> paths;
    for (const auto& item : array.items) {
        // Values of another type are skipped, so the result can be shorter than the array; an
        // empty array gives an empty list.
        if (item.kind() == 'o') paths.push_back(item.text);
    }
    // Shorter paths first, equal lengths by their characters: ".../9" comes before ".../10", where
    // a plain string comparison would put "10" first. Paths that differ only in a number without
    // leading zeros thus come out in numeric order.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return paths;
}

// Decides the content type stored with a secret. NUL is valid UTF-8, so it needs its own test: the
// bytes "a\0b" count as binary although the UTF-8 check alone would accept them.
bool readableAsText(const SecretBytes& data) {
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    return text.find('\0') == std::string_view::npos && text::isValidUTF8(text);
}

// For replies that arrived but do not have the expected count or types of values. They count as
// `unreachable`, like a service that does not answer.
SecretFailure malformedReply() {
    return secretFailure(SecretFailure::Kind::unreachable, "unerwartete Antwort");
}

}  // namespace

SecretService::SecretService(std::string address, std::chrono::milliseconds timeout)
    : address_(std::move(address)), timeout_(timeout) {}

SecretService::Result<std::unique_ptr<SecretService>> SecretService::open(
    std::string address, std::chrono::milliseconds timeout) {
    // The constructor is private, which rules out std::make_unique. The object is handed out only
    // after connect() succeeded; on failure it is destroyed here and the caller gets the reason.
    std::unique_ptr<SecretService> service(new SecretService(std::move(address), timeout));
    auto connected = service->connect();
    if (!connected) return Unexpected(connected.error());
    return service;
}

// Opens bus and session under one common deadline, so a slow connection leaves less time for the
// key agreement. The old state is cleared first: a cipher left from an encrypted session would
// otherwise be used on a plain one.
SecretService::Done SecretService::connect() {
    bus_.reset();
    session_.clear();
    cipher_.reset();
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    auto bus = DBusConnection::open(address_, deadline);
    if (!bus) return Unexpected(failureOfBus(bus.error()));
    auto session = openSession(**bus, deadline);
    if (!session) return Unexpected(session.error());
    session_ = std::move(*session);
    // Set last, once the session is there. A failed attempt leaves bus_ null, which makes the next
    // call() connect again instead of sending with an empty session path.
    bus_ = std::move(*bus);
    return std::monostate{};
}

SecretService::Result<std::string> SecretService::openSession(DBusConnection& bus,
                                                              DBusConnection::Deadline deadline) {
    const auto open = [&](const char* algorithm, DBusValue input) {
        return bus.call({kSecretsName,
                         kSecretsPath,
                         kServiceInterface,
                         "OpenSession",
                         {DBusValue::string(algorithm), DBusValue::variant(std::move(input))}},
                        deadline);
    };
    for (int attempt = 0; attempt < kAgreementAttempts; ++attempt) {
        // A new key pair for every attempt: the same exponent would give the same shared secret
        // again if the service repeated its public value.
        std::unique_ptr<SecretSessionCipher> cipher;
        try {
            cipher = std::make_unique<SecretSessionCipher>();
        } catch (const crypto::CryptoError&) {
            return Unexpected(secretFailure(Failure::Kind::unreachable, "Kryptografiefehler"));
        }
        const Bytes& mine = cipher->publicKey();
        auto opened =
            open(SecretSessionCipher::kAlgorithm, DBusValue::byteArray(mine.data(), mine.size()));
        if (!opened) {
            // Only NotSupported leads on to the plain session. Any other error, a timeout
            // included, ends the opening, so a passing fault does not downgrade the session to an
            // unencrypted one.
            if (opened.error().name != "org.freedesktop.DBus.Error.NotSupported")
                return Unexpected(failureOfBus(opened.error()));
            break;  // a service without it: the plain session below
        }
        // The reply is a variant with the service's public value and the path of the new session.
        // Both types are checked before the bytes and the path are used.
        if (opened->size() != 2 || (*opened)[1].kind() != 'o' ||
            (*opened)[0].unwrapped().signature != "ay")
            return Unexpected(malformedReply());
        // The cipher is kept only when the agreement holds. Otherwise the session the service has
        // already opened is closed below, its result ignored, and the next attempt starts from a
        // new key pair.
        if (cipher->agree((*opened)[0].unwrapped().bytes)) {
            cipher_ = std::move(cipher);
            return (*opened)[1].text;
        }
        (void)bus.call({kSecretsName, (*opened)[1].text, kSessionInterface, "Close", {}}, deadline);
    }
    // The bus is a local socket of this user, which is all the "plain" algorithm asks for.
    auto opened = open("plain", DBusValue::string(""));
    if (!opened) return Unexpected(failureOfBus(opened.error()));
    // Only the session path matters here; the first value, the algorithm's output, is not looked
    // at. cipher_ stays null, as connect() left it.
    if (opened->size() != 2 || (*opened)[1].kind() != 'o') return Unexpected(malformedReply());
    return (*opened)[1].text;
}

// Sends at most two requests. A first error that worthReconnecting() accepts leads to a second
// round on a new connection; the second error is returned whatever it is. A failed connect() ends
// the call at once.
SecretService::Result<std::vector<DBusValue>> SecretService::call(const Request& request) {
    for (int attempt = 0;; ++attempt) {
        if (!bus_ || bus_->closed()) {
            auto connected = connect();
            if (!connected) return Unexpected(connected.error());
        }
        // Made for each attempt: a secret is encrypted for the session it is sent in.
        DBusConnection::Call made;
        // Building the request can encrypt a secret, and seal() throws when OpenSSL fails. The
        // exception is turned into a Failure here, so the callers' lambdas need no handling of
        // their own.
        try {
            made = request();
        } catch (const crypto::CryptoError&) {
            return Unexpected(secretFailure(Failure::Kind::unreachable, "Kryptografiefehler"));
        }
        // The time starts anew for each request, and connect() counts its own, so a call that
        // reconnects can take several times timeout_.
        auto reply = bus_->call(made, std::chrono::steady_clock::now() + timeout_);
        if (reply) return std::move(*reply);
        if (attempt == 0 && worthReconnecting(reply.error())) {
            // Dropping the bus forces connect() in the next round even if the connection is still
            // up and only the session is gone, which closed() would not show.
            bus_.reset();
            continue;
        }
        return Unexpected(failureOfBus(reply.error()));
    }
}

// Builds the (session, parameters, value, content type) structure of the Secret Service. It has to
// run inside a request function: built earlier, it would name a session that a reconnect may have
// replaced.
DBusValue SecretService::secretStruct(const SecretBytes& data) const {
    const char* type = readableAsText(data) ? "text/plain" : "application/octet-stream";
    // Stays an empty byte array in a plain session; in an encrypted one it carries the IV that the
    // receiver needs for decryption.
    DBusValue parameters = DBusValue::byteArray(nullptr, 0);
    DBusValue value;
    if (cipher_) {
        auto [iv, sealed] = cipher_->seal(data);
        parameters = DBusValue::byteArray(iv.data(), iv.size());
        value = DBusValue::byteArray(sealed.data(), sealed.size());
    } else {
        value = DBusValue::byteArray(data.data(), data.size());
    }
    return DBusValue::structure({DBusValue::objectPath(session_), std::move(parameters),
                                 std::move(value), DBusValue::string(type)});
}

SecretService::Result<SecretService::Matches> SecretService::search(const std::string& service,
                                                                    const std::string& account) {
    auto reply = call([&] {
        return DBusConnection::Call{
            kSecretsName,
            kSecretsPath,
            kServiceInterface,
            "SearchItems",
            {DBusValue::stringDictionary({{"service", service}, {"account", account}})}};
    });
    if (!reply) return Unexpected(reply.error());
    // The first list holds the unlocked items, the second the locked ones. No match at all is a
    // success with two empty lists, not a failure.
    if (reply->size() != 2 || (*reply)[0].signature != "ao" || (*reply)[1].signature != "ao")
        return Unexpected(malformedReply());
    return Matches{orderedPaths((*reply)[0]), orderedPaths((*reply)[1])};
}

SecretService::Result<SecretBytes> SecretService::secret(const std::string& item) {
    auto reply = call([&] {
        return DBusConnection::Call{kSecretsName,
                                    kSecretsPath,
                                    kServiceInterface,
                                    "GetSecrets",
                                    {DBusValue::array("o", {DBusValue::objectPath(item)}),
                                     DBusValue::objectPath(session_)}};
    });
    if (!reply) return Unexpected(reply.error());
    // This signature check carries the indexing below: it fixes that an entry is a path followed
    // by a structure of session, parameters, value and content type.
    if (reply->size() != 1 || (*reply)[0].signature != "a{o(oayays)}")
        return Unexpected(malformedReply());
    for (const auto& entry : (*reply)[0].items) {
        if (entry.items[0].text != item) continue;
        const DBusValue& parameters = entry.items[1].items[1];
        const DBusValue& value = entry.items[1].items[2];
        // cipher_ is read after call() returned, so it belongs to the session that was named in
        // the answered request, even when call() had to reconnect.
        if (!cipher_) return SecretBytes(value.bytes.data(), value.bytes.size());
        auto plain = cipher_->open(parameters.bytes, value.bytes);
        if (!plain) return Unexpected(secretFailure(Failure::Kind::unreachable, "Entschlüsselung"));
        return std::move(*plain);
    }
    // Left out: the item was locked after the search found it unlocked.
    return Unexpected(secretFailure(Failure::Kind::locked, "Eintrag gesperrt"));
}

SecretService::Result<std::string> SecretService::defaultCollection() {
    auto reply = call([&] {
        return DBusConnection::Call{kSecretsName,
                                    kSecretsPath,
                                    kServiceInterface,
                                    "ReadAlias",
                                    {DBusValue::string("default")}};
    });
    if (!reply) return Unexpected(reply.error());
    if (reply->size() != 1 || (*reply)[0].kind() != 'o') return Unexpected(malformedReply());
    // A missing default collection is a valid answer of ReadAlias, not an error, so it gets its
    // own kind and callers can tell it from a service that fails.
    if ((*reply)[0].text == kNoObject)
        return Unexpected(secretFailure(Failure::Kind::noCollection, "keine Standard-Sammlung"));
    return (*reply)[0].text;
}

SecretService::Result<bool> SecretService::defaultCollectionLocked() {
    auto collection = defaultCollection();
    if (!collection) return Unexpected(collection.error());
    auto reply = call([&] {
        return DBusConnection::Call{
            kSecretsName,
            *collection,
            kBusProperties,
            "Get",
            {DBusValue::string(kCollectionInterface), DBusValue::string("Locked")}};
    });
    if (!reply) return Unexpected(reply.error());
    // Get returns its value inside a variant, hence unwrapped() before the type test and again
    // before the value is read.
    if (reply->size() != 1 || (*reply)[0].unwrapped().kind() != 'b')
        return Unexpected(malformedReply());
    return (*reply)[0].unwrapped().number != 0;
}

SecretService::Result<std::string> SecretService::create(const std::string& label,
                                                         const std::string& service,
                                                         const std::string& account,
                                                         const SecretBytes& data) {
    auto collection = defaultCollection();
    if (!collection) return Unexpected(collection.error());
    std::vector<DBusValue> properties;
    properties.push_back(
        DBusValue::dictEntry(DBusValue::string("org.freedesktop.Secret.Item.Label"),
                             DBusValue::variant(DBusValue::string(label))));
    properties.push_back(DBusValue::dictEntry(
        DBusValue::string("org.freedesktop.Secret.Item.Attributes"),
        DBusValue::variant(DBusValue::stringDictionary(
            {{"service", service}, {"account", account}, {"xdg:schema", kGenericSchema}}))));
    auto reply = call([&] {
        return DBusConnection::Call{kSecretsName,
                                    *collection,
                                    kCollectionInterface,
                                    "CreateItem",
                                    {DBusValue::array("{sv}", std::move(properties)),
                                     secretStruct(data), DBusValue::boolean(false)}};
    });
    if (!reply) return Unexpected(reply.error());
    if (reply->size() != 2 || (*reply)[0].kind() != 'o' || (*reply)[1].kind() != 'o')
        return Unexpected(malformedReply());
    // CreateItem returns an item path and a prompt path. "/" as the item means that nothing was
    // created yet and the service waits for the prompt, which is dismissed before the collection
    // is reported as locked.
    if ((*reply)[0].text == kNoObject) {
        dismiss((*reply)[1].text);
        return Unexpected(secretFailure(Failure::Kind::locked, "Sammlung gesperrt"));
    }
    return (*reply)[0].text;
}

// Replaces only the value and content type of an existing item; its label and attributes are not
// sent. The contents of a successful reply are not examined.
SecretService::Done SecretService::setSecret(const std::string& item, const SecretBytes& data) {
    auto reply = call([&] {
        return DBusConnection::Call{
            kSecretsName, item, kItemInterface, "SetSecret", {secretStruct(data)}};
    });
    if (!reply) return Unexpected(reply.error());
    return std::monostate{};
}

SecretService::Done SecretService::setLabel(const std::string& item, const std::string& label) {
    auto reply = call([&] {
        return DBusConnection::Call{kSecretsName,
                                    item,
                                    kBusProperties,
                                    "Set",
                                    {DBusValue::string(kItemInterface), DBusValue::string("Label"),
                                     DBusValue::variant(DBusValue::string(label))}};
    });
    if (!reply) return Unexpected(reply.error());
    return std::monostate{};
}

SecretService::Done SecretService::remove(const std::string& item) {
    auto reply = call([&] {
        return DBusConnection::Call{kSecretsName, item, kItemInterface, "Delete", {}};
    });
    if (!reply) return Unexpected(reply.error());
    if (reply->size() != 1 || (*reply)[0].kind() != 'o') return Unexpected(malformedReply());
    // Delete returns only a prompt path: "/" means that the item was deleted without asking. With
    // any other path the deletion still waits for the user, so it is dismissed and reported as
    // `locked`.
    if ((*reply)[0].text != kNoObject) {
        dismiss((*reply)[0].text);
        return Unexpected(secretFailure(Failure::Kind::locked, "Eintrag gesperrt"));
    }
    return std::monostate{};
}

// Best effort: a failure of the dismissal is dropped, because the caller reports `locked` either
// way.
void SecretService::dismiss(const std::string& prompt) {
    if (prompt.empty() || prompt == kNoObject) return;
    // Nobody would answer it: a prompt left open keeps a dialog (or nothing) waiting.
    (void)call([&] {
        return DBusConnection::Call{kSecretsName, prompt, kPromptInterface, "Dismiss", {}};
    });
}

}  // namespace varn
