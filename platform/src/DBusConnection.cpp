/*
 * A blocking D-Bus client over a non-blocking Unix socket, with poll bounding each wait by an
 * absolute deadline. open tries the address entries in turn, and each new connection must
 * authenticate and then say Hello before it can be used. call encodes and sends a message, and
 * awaitReply reads from the shared receive buffer until the reply with the matching serial
 * arrives. An error that leaves the byte stream in doubt closes the socket, after which further
 * calls fail at once, whereas a timeout while reading keeps it open. Nothing here takes a lock, so
 * a connection must not be used by two threads at once.
 */
#include "varn/platform/DBusConnection.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "DBusWire.h"
#include "varn/platform/EnvironmentVariables.h"

namespace varn {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";
// The authentication exchange is a few short lines.
constexpr std::size_t kMaxAuthLineBytes = 4096;
constexpr std::size_t kReadChunkBytes = 16384;

// Gives poll its timeout. A deadline well past becomes 0, so poll only checks, and the upper clamp
// keeps a distant one from overflowing int. The result is never negative, which poll would take as
// waiting forever.
int millisecondsUntil(DBusConnection::Deadline deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded up, so a deadline less than a millisecond away still gets its poll.
    return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 1 << 30));
}

// Returns -1 for anything that is not a hex digit, so callers must test before they combine
// digits.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A value of a bus address, with its %-escapes undone; no value when an escape is broken.
std::optional<std::string> unescapeAddressValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out.push_back(value[i]);
            continue;
        }
        // Both digits must be there: "%2f" has size 3, passes with i at 0, and gives 2 * 16 + 15 =
        // 47, a slash. "%2" ends too early and is refused.
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexValue(value[i + 1]);
        const int low = hexValue(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// The socket address of one "unix:" entry; no value for another transport or a broken entry.
std::optional<std::pair<sockaddr_un, socklen_t>> unixSocketOf(std::string_view entry) {
    constexpr std::string_view kUnix = "unix:";
    if (entry.substr(0, kUnix.size()) != kUnix) return std::nullopt;
    entry.remove_prefix(kUnix.size());
    std::optional<std::string> path;
    std::optional<std::string> abstract;
    // Walks the comma-separated key=value pairs. For "path=/run/bus,guid=ab" it keeps the path and
    // passes over guid, but a pair without an equals sign makes the whole entry invalid.
    while (!entry.empty()) {
        const std::size_t comma = std::min(entry.find(','), entry.size());
        const std::string_view pair = entry.substr(0, comma);
        // The clamp is for the last pair, where no comma follows and comma + 1 would go past the
        // end.
        entry.remove_prefix(std::min(comma + 1, entry.size()));
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        auto value = unescapeAddressValue(pair.substr(equals + 1));
        if (!value) return std::nullopt;
        if (pair.substr(0, equals) == "path") path = std::move(value);
        if (pair.substr(0, equals) == "abstract") abstract = std::move(value);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path ? *path : abstract ? *abstract : std::string();
    // Neither key, or an empty value, ends here too. The limit leaves two bytes of sun_path free,
    // enough for the NUL that ends a path or starts an abstract name.
    if (name.empty() || name.size() >= sizeof address.sun_path - 1) return std::nullopt;
    // An abstract name starts with a NUL byte and is not terminated.
    const std::size_t offset = path ? 0 : 1;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    // The length has to be exact for an abstract name, because the kernel counts every byte as
    // part of it. For "bus" it is the offset of sun_path plus 1 + 3; for the path "/bus" it is the
    // offset plus 4 and the ending NUL, which the zeroed struct supplies.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (path ? 1 : 0));
    return std::make_pair(address, length);
}

// Connects without blocking past the deadline; an invalid descriptor when nothing answers.
files::UniqueFd connectUnix(const sockaddr_un& address, socklen_t length,
                            DBusConnection::Deadline deadline) {
    files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return fd;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    if (errno != EINPROGRESS && errno != EAGAIN) return files::UniqueFd();
    pollfd ready{fd.get(), POLLOUT, 0};
    if (::poll(&ready, 1, millisecondsUntil(deadline)) != 1) return files::UniqueFd();
    // Being writable only says that the connect has finished. Whether it worked is in SO_ERROR, so
    // a refused connection would look open without this.
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
        return files::UniqueFd();
    return fd;
}

std::string hexOfText(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char symbol : text) {
        // A plain char may be negative, and shifting it would give a negative index into kDigits.
        const auto c = static_cast<unsigned char>(symbol);
        hex.push_back(kDigits[c >> 4]);
        hex.push_back(kDigits[c & 0xf]);
    }
    return hex;
}

// Takes the message before the name, the reverse of DBusError's own order, so that local failures
// can leave the name out. Only an error reply from the other side carries one.
DBusError dbusFailure(DBusError::Kind kind, std::string message, std::string name = {}) {
    return DBusError{kind, std::move(name), std::move(message)};
}

}  // namespace

// Bytes received but not yet consumed. They can hold part of a message or several at once, and
// they outlive a single call. The buffer is a wiping one because replies may carry secrets.
struct DBusConnection::Received {
    dbus::WipingBuffer bytes;
};

DBusConnection::DBusConnection(files::UniqueFd fd)
    : fd_(std::move(fd)), received_(std::make_unique<Received>()) {}

DBusConnection::~DBusConnection() = default;

// The variable wins; otherwise the socket in the runtime directory is used, but only if it exists,
// is a socket and belongs to this user. That keeps the program from talking to a bus someone else
// has put there.
std::optional<std::string> DBusConnection::sessionBusAddress() {
    if (auto address = environment::nonEmpty("DBUS_SESSION_BUS_ADDRESS")) return address;
    // Where a user service manager runs the bus, its socket has a fixed place, and a program
    // started without the variable (as agent hosts start servers) still finds it.
    const auto runtime = environment::nonEmpty("XDG_RUNTIME_DIR");
    if (!runtime) return std::nullopt;
    const std::string socket = *runtime + "/bus";
    struct stat st {};
    if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    return "unix:path=" + socket;
}

std::string DBusConnection::systemBusAddress() {
    return environment::nonEmpty("DBUS_SYSTEM_BUS_ADDRESS").value_or(kDefaultSystemBus);
}

Expected<std::unique_ptr<DBusConnection>, DBusError> DBusConnection::open(std::string_view address,
                                                                          Deadline deadline) {
    // Holds the failure of the latest entry that was tried, and is returned if none works. Entries
    // that cannot be used as Unix sockets are skipped without changing it, so this first text
    // survives only when no entry was usable.
    DBusError last = dbusFailure(DBusError::Kind::unreachable, "keine nutzbare Bus-Adresse");
    while (!address.empty()) {
        const std::size_t semicolon = std::min(address.find(';'), address.size());
        const std::string_view entry = address.substr(0, semicolon);
        address.remove_prefix(std::min(semicolon + 1, address.size()));
        const auto socket = unixSocketOf(entry);
        if (!socket) continue;
        // All entries share the one deadline, so a slow first one leaves less time for those after
        // it.
        files::UniqueFd fd = connectUnix(socket->first, socket->second, deadline);
        if (!fd) {
            last = dbusFailure(DBusError::Kind::unreachable, "Bus antwortet nicht");
            continue;
        }
        std::unique_ptr<DBusConnection> connection(new DBusConnection(std::move(fd)));
        auto said = connection->authenticate(deadline);
        if (!said) {
            last = said.error();
            continue;
        }
        // The bus requires Hello as the first call and answers with the unique name it has
        // assigned; other calls before it would get the client disconnected.
        auto hello = connection->call({kBusName, kBusPath, kBusName, "Hello", {}}, deadline);
        if (!hello) {
            last = hello.error();
            continue;
        }
        if (hello->size() != 1 || hello->front().kind() != 's') {
            last = dbusFailure(DBusError::Kind::protocol, "Hello ohne Namen");
            continue;
        }
        connection->uniqueName_ = hello->front().text;
        return connection;
    }
    return Unexpected(last);
}

// Called when the position in the byte stream can no longer be trusted. Closing the socket makes
// later calls fail early, and dropping the buffer keeps leftover bytes from being read as a
// message. Views into the buffer are invalid afterwards.
DBusError DBusConnection::broken(std::string why) {
    fd_ = files::UniqueFd();
    received_->bytes.clear();
    return dbusFailure(DBusError::Kind::protocol, std::move(why));
}

// Returns only when all bytes are handed to the kernel or the connection is given up. Partial
// sends continue at sent, and the deadline is looked at only while the socket's buffer is full.
DBusConnection::Done DBusConnection::send(const std::uint8_t* data, std::size_t size,
                                          Deadline deadline) {
    if (!fd_) return Unexpected(dbusFailure(DBusError::Kind::protocol, "Verbindung geschlossen"));
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a bus that has gone away into an EPIPE error; otherwise SIGPIPE would
        // by default end the whole process.
        const ssize_t n = ::send(fd_.get(), data + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_.get(), POLLOUT, 0};
            const int waited = ::poll(&ready, 1, millisecondsUntil(deadline));
            if (waited == 0) {
                // A message cut in the middle would garble every later one.
                return Unexpected(broken("Senden dauerte zu lange"));
            }
            if (waited < 0 && errno != EINTR) return Unexpected(broken("poll"));
            continue;
        }
        return Unexpected(broken("Verbindung getrennt"));
    }
    return std::monostate{};
}

// Adds at least one byte to the receive buffer or returns an error. Callers loop, since one fill
// may bring less than a message or more than one.
DBusConnection::Done DBusConnection::fill(Deadline deadline) {
    if (!fd_) return Unexpected(dbusFailure(DBusError::Kind::protocol, "Verbindung geschlossen"));
    for (;;) {
        std::uint8_t chunk[kReadChunkBytes];
        const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
        if (n > 0) {
            received_->bytes.append(chunk, static_cast<std::size_t>(n));
            // The stack copy is wiped because the bytes may belong to a secret that the receive
            // buffer protects.
            wipe(chunk, static_cast<std::size_t>(n));
            return std::monostate{};
        }
        if (n == 0) return Unexpected(broken("Bus hat die Verbindung beendet"));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Unexpected(broken("Lesefehler"));
        pollfd ready{fd_.get(), POLLIN, 0};
        const int waited = ::poll(&ready, 1, millisecondsUntil(deadline));
        // Unlike in send, a timeout here does no harm to the stream: the bytes so far stay
        // buffered and the next read goes on from them. A late reply is later dropped by its
        // serial.
        if (waited == 0) return Unexpected(dbusFailure(DBusError::Kind::timeout, "keine Antwort"));
        if (waited < 0 && errno != EINTR) return Unexpected(broken("poll"));
    }
}

// Runs the EXTERNAL handshake, in which the bus compares the claimed user id with the one the
// kernel reports for the socket. User id 1000 becomes the text "1000" and goes out as 31303030.
DBusConnection::Done DBusConnection::authenticate(Deadline deadline) {
    // The credentials byte, then the user id as decimal text, hex-encoded.
    std::string request(1, '\0');
    request += "AUTH EXTERNAL " + hexOfText(std::to_string(::getuid())) + "\r\n";
    auto sent =
        send(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), deadline);
    if (!sent) return sent;
    for (;;) {
        auto& bytes = received_->bytes;
        const auto* begin = reinterpret_cast<const char*>(bytes.data());
        const std::string_view seen(begin, bytes.size());
        const std::size_t end = seen.find("\r\n");
        if (end == std::string_view::npos) {
            // Checked only while no line end has been seen, so a peer that never ends its line
            // cannot make the buffer grow without limit.
            if (seen.size() > kMaxAuthLineBytes) return Unexpected(broken("Anmeldung zu lang"));
            auto more = fill(deadline);
            if (!more) return more;
            continue;
        }
        // Worked out before consume, because seen points into the buffer and may not be read once
        // that changes.
        const bool accepted = seen.substr(0, 3) == "OK ";
        bytes.consume(end + 2);
        if (!accepted) {
            fd_ = files::UniqueFd();
            return Unexpected(
                dbusFailure(DBusError::Kind::unreachable, "Bus lehnt die Anmeldung ab"));
        }
        static constexpr std::string_view kBegin = "BEGIN\r\n";
        // After BEGIN both sides switch to binary messages, so no further text line may follow.
        return send(reinterpret_cast<const std::uint8_t*>(kBegin.data()), kBegin.size(), deadline);
    }
}

Expected<std::vector<DBusValue>, DBusError> DBusConnection::call(const Call& call,
                                                                 Deadline deadline) {
    if (!fd_) return Unexpected(dbusFailure(DBusError::Kind::protocol, "Verbindung geschlossen"));
    dbus::Message message;
    message.type = dbus::MessageType::methodCall;
    // Serials tie replies to calls. D-Bus forbids 0, so the counter goes from its largest value to
    // 1.
    message.serial = nextSerial_++;
    if (nextSerial_ == 0) nextSerial_ = 1;
    message.destination = call.destination;
    message.path = call.path;
    message.interface = call.interface;
    message.member = call.member;
    message.body = call.arguments;
    dbus::WipingBuffer out;
    // Encoding comes before the first byte is sent, so arguments that do not fit fail without
    // harming the connection.
    if (!dbus::encode(message, out))
        return Unexpected(dbusFailure(DBusError::Kind::protocol, "Argumente passen nicht"));
    auto sent = send(out.data(), out.size(), deadline);
    if (!sent) return Unexpected(sent.error());
    return awaitReply(message.serial, deadline);
}

// Looks at buffered bytes before it reads more, since an earlier fill may already have brought the
// reply. The deadline is absolute, so unrelated messages do not extend the wait.
Expected<std::vector<DBusValue>, DBusError> DBusConnection::awaitReply(std::uint32_t serial,
                                                                       Deadline deadline) {
    for (;;) {
        auto& bytes = received_->bytes;
        // The fixed header is the least that messageLength needs to tell how long the whole
        // message is; until then only fill can help.
        if (bytes.size() >= dbus::kFixedHeaderBytes) {
            const auto length = dbus::messageLength(bytes.data());
            if (!length) return Unexpected(broken("keine D-Bus-Nachricht"));
            if (bytes.size() >= *length) {
                auto message = dbus::decode(bytes.data(), *length);
                // The message is consumed whether or not it is the one wanted, so the next round
                // starts at a message boundary.
                bytes.consume(*length);
                if (!message) return Unexpected(broken("Nachricht unlesbar"));
                // If call 7 timed out and call 8 is waiting, the late reply to 7 is decoded, fails
                // this test and is dropped.
                const bool answer = (message->type == dbus::MessageType::methodReturn ||
                                     message->type == dbus::MessageType::error) &&
                                    message->replySerial == serial;
                if (!answer) continue;  // a signal, a call to us, or a reply that came too late
                // An error reply is a normal answer: the connection stays open. Its text is the
                // first body value if that is a string, and empty otherwise.
                if (message->type == dbus::MessageType::error) {
                    std::string text;
                    if (!message->body.empty() && message->body.front().kind() == 's')
                        text = message->body.front().text;
                    return Unexpected(
                        dbusFailure(DBusError::Kind::remote, std::move(text), message->errorName));
                }
                // The explicit move is needed because body is a member, which a plain return would
                // copy.
                return std::move(message->body);
            }
        }
        auto more = fill(deadline);
        if (!more) return Unexpected(more.error());
    }
}

// Properties.Get answers with one variant around the value. Variants nested inside it are stripped
// as well, so callers see the plain value.
Expected<DBusValue, DBusError> DBusConnection::property(const std::string& destination,
                                                        const std::string& path,
                                                        const std::string& interface,
                                                        const std::string& name,
                                                        Deadline deadline) {
    auto reply = call({destination,
                       path,
                       kPropertiesInterface,
                       "Get",
                       {DBusValue::string(interface), DBusValue::string(name)}},
                      deadline);
    if (!reply) return Unexpected(reply.error());
    if (reply->size() != 1 || reply->front().kind() != 'v')
        return Unexpected(dbusFailure(DBusError::Kind::protocol, "Eigenschaft ohne Wert"));
    // unwrapped refers into reply, which ends with this function, so the result has to be a value
    // of its own.
    return reply->front().unwrapped();
}

}  // namespace varn
