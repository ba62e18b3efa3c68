// A client connection to a D-Bus message bus (the session bus of the desktop keyring, the system
// bus of the power profile), spoken directly over its Unix socket: EXTERNAL authentication,
// Hello, then method calls that each wait for their reply until a deadline. No library, no
// thread: a process that never asks for a secret or a power reading never touches the bus.
// Signals and calls from others are read and dropped. One owner at a time: not thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "varn/platform/DBusValue.h"
#include "varn/platform/Expected.h"
#include "varn/platform/Files.h"

namespace varn {

struct DBusError {
    enum class Kind {
        unreachable,  // no bus at the address, or it refused this client
        timeout,      // no reply before the deadline
        protocol,     // the connection broke or carried what is no D-Bus message
        remote,       // the peer answered with an error (`name`, `message`)
    };
    Kind kind = Kind::unreachable;
    std::string name;
    std::string message;
};

class DBusConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    struct Call {
        std::string destination;
        std::string path;
        std::string interface;
        std::string member;
        std::vector<DBusValue> arguments;
    };

    // Connects to the first address of a bus address list ("unix:path=…;unix:abstract=…") that
    // answers, authenticates as this process's user and says Hello.
    static Expected<std::unique_ptr<DBusConnection>, DBusError> open(std::string_view address,
                                                                     Deadline deadline);
    // The session bus: DBUS_SESSION_BUS_ADDRESS, else the socket `bus` in XDG_RUNTIME_DIR where
    // there is one; no value when neither names a bus.
    static std::optional<std::string> sessionBusAddress();
    // The system bus: DBUS_SYSTEM_BUS_ADDRESS, else its well-known socket.
    static std::string systemBusAddress();

    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    // Sends the call and waits for its reply: the reply's arguments, or why there are none.
    // After `protocol` the connection is closed and every later call fails the same way; after
    // `timeout` it stays usable (a late reply is dropped when it comes).
    Expected<std::vector<DBusValue>, DBusError> call(const Call& call, Deadline deadline);
    // org.freedesktop.DBus.Properties.Get: the property's value, without its variant.
    Expected<DBusValue, DBusError> property(const std::string& destination, const std::string& path,
                                            const std::string& interface, const std::string& name,
                                            Deadline deadline);

    // The name the bus gave this connection (":1.42").
    const std::string& uniqueName() const { return uniqueName_; }
    bool closed() const { return !fd_; }

private:
    using Done = Expected<std::monostate, DBusError>;
    struct Received;
    explicit DBusConnection(files::UniqueFd fd);
    Done authenticate(Deadline deadline);
    Done send(const std::uint8_t* data, std::size_t size, Deadline deadline);
    // Reads until a reply to `serial` has come.
    Expected<std::vector<DBusValue>, DBusError> awaitReply(std::uint32_t serial, Deadline deadline);
    // Reads what the socket has, waiting until the deadline for at least one byte.
    Done fill(Deadline deadline);
    DBusError broken(std::string why);

    files::UniqueFd fd_;
    std::uint32_t nextSerial_ = 1;
    std::string uniqueName_;
    std::unique_ptr<Received> received_;
};

}  // namespace varn
