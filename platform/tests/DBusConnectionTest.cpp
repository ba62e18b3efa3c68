// The bus client against a private dbus-daemon: address lists, escapes, errors and time-outs.
#include "varn/platform/DBusConnection.h"

#include <gtest/gtest.h>

#include "varn/testing/PrivateBus.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using std::chrono::steady_clock;

// Tests here share nothing: SetUp starts a fresh daemon for the fixture. A non-empty result from
// start() is a failure text, and the fatal assertion then keeps the test body from running without
// a bus.
class DBusConnectionTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        ASSERT_EQ(bus.start(), "");
    }
    // A deadline is a fixed point in time, not a duration, so it is worked out anew for a call; a
    // stored one would shrink with the calls before it.
    static steady_clock::time_point soon() { return steady_clock::now() + std::chrono::seconds(5); }
    testing::PrivateBus bus;
};

TEST_F(DBusConnectionTest, TheFirstEntryOfAnAddressListThatAnswers) {
    std::string escaped;
    // Turns the slashes of the socket path into "%2f", so "/tmp/bus" becomes "%2ftmp%2fbus". The
    // connection succeeds only if open() decodes the value before using it as a path.
    for (const char c : (bus.folder() / "bus").string())
        escaped += c == '/' ? std::string("%2f") : std::string(1, c);
    // In these lists one entry leads to the bus; the others name a TCP port, a missing socket or
    // another transport and must be passed over. The last list also carries an extra guid option.
    for (const std::string& address :
         {"tcp:host=127.0.0.1,port=1;unix:path=" + escaped,
          "unix:path=" + (bus.folder() / "none").string() + ";" + bus.address(),
          "launchd:env=X;" + bus.address() + ",guid=0123"}) {
        auto connection = DBusConnection::open(address, soon());
        ASSERT_TRUE(connection) << address;
        // The bus hands out the unique name in its answer to Hello, so having one shows that the
        // handshake was completed. rfind with position 0 tests for the prefix alone.
        EXPECT_EQ((*connection)->uniqueName().rfind(":1.", 0), 0u);
    }
    // A missing port, a broken escape, a missing key or value and a socket that does not exist end
    // alike, as unreachable.
    for (const std::string& address : std::vector<std::string>{
             std::string(), "tcp:host=127.0.0.1", "unix:path=%zz", "unix:", "unix:path",
             "unix:path=" + (bus.folder() / "none").string()}) {
        const auto connection = DBusConnection::open(address, soon());
        ASSERT_FALSE(connection) << address;
        EXPECT_EQ(connection.error().kind, DBusError::Kind::unreachable) << address;
    }
}

TEST_F(DBusConnectionTest, RemoteErrorsAndSilencePassAsTheyAre) {
    auto connection = std::move(*DBusConnection::open(bus.address(), soon()));
    const auto unknown = connection->call(
        {"org.example.Nobody", "/org/example", "org.example.Nobody", "Hello", {}}, soon());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, DBusError::Kind::remote);
    EXPECT_EQ(unknown.error().name, "org.freedesktop.DBus.Error.ServiceUnknown");
    // A peer that holds a name and never answers: the deadline ends the wait, and the
    // connection stays usable.
    auto silent = std::move(*DBusConnection::open(bus.address(), soon()));
    // Owning the name makes the bus deliver Ping instead of answering ServiceUnknown as above,
    // which leaves the 50 ms deadline to end the wait.
    ASSERT_TRUE(silent->call({"org.freedesktop.DBus",
                              "/org/freedesktop/DBus",
                              "org.freedesktop.DBus",
                              "RequestName",
                              {DBusValue::string("org.example.Silent"), DBusValue::uint32(0)}},
                             soon()));
    const auto late =
        connection->call({"org.example.Silent", "/org/example", "org.example.Silent", "Ping", {}},
                         steady_clock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, DBusError::Kind::timeout);
    EXPECT_FALSE(connection->closed());
    EXPECT_TRUE(connection->call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}},
        soon()));
    // The bus gone: the connection says so and stays closed.
    bus.stop();
    // The connection was already open when the daemon went, so the failure is of kind protocol,
    // not the unreachable that open() reports.
    const auto gone = connection->call(
        {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}},
        soon());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().kind, DBusError::Kind::protocol);
    EXPECT_TRUE(connection->closed());
}

}  // namespace
}  // namespace varn
