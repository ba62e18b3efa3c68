// Test support: a private D-Bus message bus (`dbus-daemon --nofork` on a socket in a temporary
// folder of its own), and what tests run on it: GNOME Keyring's Secret Service with a login
// keyring unlocked from a password on standard input, or power-profiles-daemon as
// python3-dbusmock's template. Nothing touches the user's own bus or keyring: each daemon runs
// with HOME and XDG_RUNTIME_DIR inside the folder. Every daemon is this process's child, stopped
// by its pid (SIGTERM, then SIGKILL) and reaped, and killed by the kernel too when the thread
// that started it ends.
//
// Not thread-safe: one test drives them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varn/platform/Bytes.h"
#include "varn/platform/DBusConnection.h"
#include "varn/testing/Tool.h"

namespace varn::testing {

class PrivateBus {
public:
    // How long a daemon may take to answer before the test fails.
    static constexpr double kStartSeconds = 10;

    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the bus and waits until it answers: an empty text, else what went wrong.
    std::string start();
    void stop();
    std::string address() const;
    const std::filesystem::path& folder() const { return folder_; }
    // The environment of a daemon or tool on this bus: HOME and XDG_RUNTIME_DIR inside the
    // folder, PATH, and both bus addresses pointing here.
    std::vector<std::string> environment() const;
    // Starts a daemon on this bus with `input` on its standard input; its pid, or -1.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& input,
                const std::string& logName);
    // Waits until `name` has an owner on this bus.
    bool awaitName(const std::string& name, pid_t owner);
    // A fresh connection of this process to the bus.
    std::unique_ptr<DBusConnection> connect() const;
    std::string log(const std::string& logName) const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

// GNOME Keyring on a private bus, with DBUS_SESSION_BUS_ADDRESS pointing at it (and the
// process-wide keychain resolved again) while it lives.
class Keyring {
public:
    static constexpr const char* kPassword = "varn-test";

    Keyring();
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // An empty text once the Secret Service answers, else what went wrong.
    std::string start();
    // Stops the keyring daemon (the bus stays); start() brings it back with the same keyring.
    void stopDaemon();
    std::string address() const { return bus_.address(); }
    const std::filesystem::path& folder() const { return bus_.folder(); }

    // Locks the login collection, as a screen lock or the user would.
    bool lock();
    // Unlocks it with its password, without a prompt.
    bool unlock();
    // secret-tool (libsecret's command line client) against this keyring.
    ToolResult secretTool(const std::vector<std::string>& arguments,
                          const std::string& input = {}) const;
    // How many items have these two attributes.
    std::size_t count(const std::string& service, const std::string& account) const;
    // The labels of those items.
    std::vector<std::string> labels(const std::string& service, const std::string& account) const;

private:
    PrivateBus bus_;
    pid_t daemon_ = -1;
    std::optional<std::string> savedAddress_;
};

// power-profiles-daemon's D-Bus interface (python3-dbusmock's template) on a private bus, with
// DBUS_SYSTEM_BUS_ADDRESS pointing at it while it lives.
class PowerProfiles {
public:
    PowerProfiles();
    ~PowerProfiles();
    PowerProfiles(const PowerProfiles&) = delete;
    PowerProfiles& operator=(const PowerProfiles&) = delete;

    // Starts the mock with `profile` active: an empty text once it answers.
    std::string start(const std::string& profile = "balanced");
    void stopDaemon();
    // Switches the active profile as the desktop's power menu would.
    bool setProfile(const std::string& profile);
    std::string address() const { return bus_.address(); }

private:
    PrivateBus bus_;
    pid_t daemon_ = -1;
    std::optional<std::string> savedAddress_;
};

}  // namespace varn::testing
