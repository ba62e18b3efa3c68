/*
 * Runs a D-Bus daemon in a temporary folder, with either a real GNOME keyring or a mocked
 * power-profiles service on it, so tests can use those services apart from the user's own.
 * PrivateBus owns the folder and the bus process, and Keyring and PowerProfiles each hold one and
 * start their daemon on it. Their constructors redirect the bus address variable of this process
 * and their destructors restore it, so an object must exist before the code under test looks the
 * address up. Each start() returns an empty string on success and otherwise an explanation, with
 * the daemon's log where there is one.
 */
#include "varn/testing/PrivateBus.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/SecretStore.h"
#include "varn/testing/ServiceSpawn.h"

namespace varn::testing {

namespace {

using BusClock = std::chrono::steady_clock;
constexpr auto kBusPoll = std::chrono::milliseconds(10);
constexpr auto kBusCall = std::chrono::seconds(5);
constexpr double kBusStopSeconds = 5;
constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kSecretsObject = "/org/freedesktop/secrets";
constexpr const char* kSecretService = "org.freedesktop.Secret.Service";
constexpr const char* kProfilesName = "net.hadess.PowerProfiles";
constexpr const char* kProfilesPath = "/net/hadess/PowerProfiles";

void writeBusFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Asks the child to end with SIGTERM, polls for up to kBusStopSeconds, then forces it with SIGKILL
// and reaps it. Pids of 0 and below must be turned away, because kill() would take them as a
// process group or as every process it may signal.
void endChild(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = BusClock::now() + std::chrono::duration<double>(kBusStopSeconds);
    int status = 0;
    while (BusClock::now() < deadline) {
        const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
        std::this_thread::sleep_for(kBusPoll);
    }
    ::kill(pid, SIGKILL);
    // A signal can interrupt the blocking wait, and giving up then would leave a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A true result has also reaped the child, so its pid is no longer ours. That is why
// PrivateBus::start() then clears pid_ instead of calling stop().
bool childEnded(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

BusClock::time_point callDeadline() {
    return BusClock::now() + kBusCall;
}

// Saves the old value before overwriting it. An empty optional records that the variable was
// unset, so restoreVariable() removes it again rather than leaving it set to an empty string.
void pointVariableAt(const char* name, const std::string& value,
                     std::optional<std::string>& saved) {
    saved = environment::get(name);
    environment::set(name, value);
}

void restoreVariable(const char* name, const std::optional<std::string>& saved) {
    if (saved) {
        environment::set(name, *saved);
    } else {
        environment::unset(name);
    }
}

}  // namespace

PrivateBus::PrivateBus() {
    // Short: the socket's path must fit a sockaddr_un.
    std::string pattern = "/tmp/varn-bus-XXXXXX";
    // mkdtemp replaces the X characters in place, so afterwards the pattern holds the real folder
    // name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make the bus's folder");
    folder_ = pattern;
    for (const char* sub : {"home", "run"})
        std::filesystem::create_directory(folder_ / sub);
    // XDG_RUNTIME_DIR is meant to be accessible to its owner alone, and create_directory follows
    // the umask instead.
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
}

PrivateBus::~PrivateBus() {
    // The daemon goes first, so it isn't still using the folder while that is removed. The
    // error_code overload keeps a failed removal from throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string PrivateBus::address() const {
    return "unix:path=" + (folder_ / "bus").string();
}

// Both bus variables name the same socket, so a child finds this daemon whether it asks for the
// session bus or the system bus.
std::vector<std::string> PrivateBus::environment() const {
    return {
        "HOME=" + (folder_ / "home").string(),
        "XDG_RUNTIME_DIR=" + (folder_ / "run").string(),
        "XDG_DATA_HOME=" + (folder_ / "home" / ".local" / "share").string(),
        "PATH=" + environment::get("PATH").value_or("/usr/bin:/bin"),
        "DBUS_SESSION_BUS_ADDRESS=" + address(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + address(),
    };
}

std::string PrivateBus::log(const std::string& logName) const {
    std::ifstream in(folder_ / logName, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t PrivateBus::spawn(const std::vector<std::string>& argv, const std::string& input,
                        const std::string& logName) {
    // The input file is named after the log, for example keyring.log.in, so services with
    // different logs don't overwrite each other's input.
    const auto inputFile = folder_ / (logName + ".in");
    writeBusFile(inputFile, input);
    // The env array only points into these strings, so they must stay alive and unchanged until
    // spawnService() returns. The array ends with a null pointer, as the envp convention requires.
    std::vector<std::string> variables = environment();
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);
    return spawnService(argv, folder_ / logName, env.data(), inputFile);
}

std::string PrivateBus::start() {
    // A repeated call is harmless while pid_ is set, which lets Keyring::start() and
    // PowerProfiles::start() call this each time.
    if (pid_ > 0) return {};
    writeBusFile(folder_ / "bus.conf",
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                 "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig>\n  <type>session</type>\n  <listen>" +
                     address() +
                     "</listen>\n  <auth>EXTERNAL</auth>\n"
                     "  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n"
                     "    <allow receive_sender=\"*\"/>\n"
                     "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
    // With --nofork the daemon stays our direct child, so pid_ is the process that childEnded()
    // and endChild() must act on.
    pid_ = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
                  "--nopidfile"},
                 {}, "bus.log");
    if (pid_ <= 0) {
        pid_ = -1;
        return "dbus-daemon could not be started (scripts/setup.sh installs it)";
    }
    const auto deadline = BusClock::now() + std::chrono::duration<double>(kStartSeconds);
    while (BusClock::now() < deadline) {
        if (childEnded(pid_)) {
            pid_ = -1;
            return "dbus-daemon ended while starting:\n" + log("bus.log");
        }
        // A successful connection is the sign of readiness, and the connection itself is dropped
        // at once.
        if (connect()) return {};
        std::this_thread::sleep_for(kBusPoll);
    }
    // The log can still be read after stopping, since the folder lasts until the destructor.
    stop();
    return "dbus-daemon did not answer in time:\n" + log("bus.log");
}

void PrivateBus::stop() {
    endChild(pid_);
    pid_ = -1;
}

std::unique_ptr<DBusConnection> PrivateBus::connect() const {
    auto connection = DBusConnection::open(address(), callDeadline());
    if (!connection) return nullptr;
    return std::move(*connection);
}

// Polls until the name has an owner on the bus. It gives up early when the owner process ends, and
// at once when no connection can be made, while a failed call is simply tried again until
// kStartSeconds have passed.
bool PrivateBus::awaitName(const std::string& name, pid_t owner) {
    auto bus = connect();
    const auto deadline = BusClock::now() + std::chrono::duration<double>(kStartSeconds);
    while (bus && BusClock::now() < deadline) {
        if (childEnded(owner)) return false;
        auto owned = bus->call({"org.freedesktop.DBus",
                                "/org/freedesktop/DBus",
                                "org.freedesktop.DBus",
                                "NameHasOwner",
                                {DBusValue::string(name)}},
                               callDeadline());
        // NameHasOwner replies with a single boolean, read here as the number 1.
        if (owned && owned->size() == 1 && owned->front().number == 1) return true;
        std::this_thread::sleep_for(kBusPoll);
    }
    return false;
}

// The address depends only on the folder, so it can be published before the bus runs. The shared
// SecretStore is reset here, after a successful start and on destruction, the points where the
// service behind the address changes.
Keyring::Keyring() {
    pointVariableAt("DBUS_SESSION_BUS_ADDRESS", bus_.address(), savedAddress_);
    SecretStore::setShared(nullptr);
}

Keyring::~Keyring() {
    // The daemon ends before the bus it is connected to, and the variable is restored only once
    // both are gone.
    stopDaemon();
    bus_.stop();
    restoreVariable("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
    SecretStore::setShared(nullptr);
}

// Starts the bus, then the daemon unless one is already recorded. --foreground keeps the daemon as
// our child, so daemon_ stays its pid. A failed start clears daemon_, so a later call can try
// again.
std::string Keyring::start() {
    if (auto failed = bus_.start(); !failed.empty()) return failed;
    if (daemon_ > 0) return {};
    // --unlock reads the login keyring's password from standard input, making the keyring
    // when there is none yet.
    daemon_ =
        bus_.spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                   kPassword, "keyring.log");
    if (daemon_ <= 0 || !bus_.awaitName(kSecrets, daemon_)) {
        stopDaemon();
        return "gnome-keyring-daemon did not answer (scripts/setup.sh installs it):\n" +
               bus_.log("keyring.log");
    }
    SecretStore::setShared(nullptr);
    return {};
}

void Keyring::stopDaemon() {
    endChild(daemon_);
    daemon_ = -1;
}

namespace {

// The login collection of the keyring on `bus`, with a plain session opened on it.
std::optional<std::pair<std::string, std::string>> keyringLogin(DBusConnection& bus) {
    auto session =
        bus.call({kSecrets,
                  kSecretsObject,
                  kSecretService,
                  "OpenSession",
                  {DBusValue::string("plain"), DBusValue::variant(DBusValue::string(""))}},
                 callDeadline());
    auto alias = bus.call(
        {kSecrets, kSecretsObject, kSecretService, "ReadAlias", {DBusValue::string("default")}},
        callDeadline());
    // OpenSession replies with two values, the second being the session's path, and ReadAlias with
    // one. The returned pair is therefore the collection first and the session second.
    if (!session || session->size() != 2 || !alias || alias->size() != 1) return std::nullopt;
    return std::make_pair((*alias)[0].text, (*session)[1].text);
}

}  // namespace

bool Keyring::lock() {
    auto bus = bus_.connect();
    if (!bus) return false;
    const auto login = keyringLogin(*bus);
    if (!login) return false;
    auto locked = bus->call({kSecrets,
                             kSecretsObject,
                             kSecretService,
                             "Lock",
                             {DBusValue::array("o", {DBusValue::objectPath(login->first)})}},
                            callDeadline());
    // The reply holds the list of objects locked and a prompt path. One entry in the list means
    // the collection was locked straight away, without waiting for a prompt.
    return locked && locked->size() == 2 && locked->front().items.size() == 1;
}

// Uses gnome-keyring's own interface because it accepts the password in the call, where the
// standard Unlock may ask for a prompt that no one in a test would answer. The secret is a
// structure of session, parameters, value and content type, and in a plain session the parameters
// are empty and the value is the password's bytes as they are.
bool Keyring::unlock() {
    auto bus = bus_.connect();
    if (!bus) return false;
    const auto login = keyringLogin(*bus);
    if (!login) return false;
    const std::string password = kPassword;
    auto unlocked = bus->call(
        {kSecrets,
         kSecretsObject,
         "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
         "UnlockWithMasterPassword",
         {DBusValue::objectPath(login->first),
          DBusValue::structure(
              {DBusValue::objectPath(login->second), DBusValue::byteArray(nullptr, 0),
               DBusValue::byteArray(reinterpret_cast<const std::uint8_t*>(password.data()),
                                    password.size()),
               DBusValue::string("text/plain")})}},
        callDeadline());
    return static_cast<bool>(unlocked);
}

// The input is passed by way of a file in the bus's folder, rewritten on each call, because
// runTool() is given a path for it.
ToolResult Keyring::secretTool(const std::vector<std::string>& arguments,
                               const std::string& input) const {
    const auto inputFile = folder() / "secret-tool.in";
    writeBusFile(inputFile, input);
    std::vector<std::string> argv{"secret-tool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(argv, inputFile.string());
}

std::vector<std::string> Keyring::labels(const std::string& service,
                                         const std::string& account) const {
    std::vector<std::string> found;
    auto bus = bus_.connect();
    if (!bus) return found;
    auto matches =
        bus->call({kSecrets,
                   kSecretsObject,
                   kSecretService,
                   "SearchItems",
                   {DBusValue::stringDictionary({{"service", service}, {"account", account}})}},
                  callDeadline());
    if (!matches || matches->size() != 2) return found;
    // SearchItems replies with two lists, the unlocked and the locked items, so both are counted
    // whatever the keyring's state.
    for (const auto& list : *matches) {
        for (const auto& item : list.items) {
            auto label = bus->property(kSecrets, item.text, "org.freedesktop.Secret.Item", "Label",
                                       callDeadline());
            // An item whose label can't be read still gets an entry, which keeps count() right.
            found.push_back(label ? label->text : std::string("?"));
        }
    }
    return found;
}

// Zero can also mean that the bus or the search failed, since labels() returns an empty list then.
std::size_t Keyring::count(const std::string& service, const std::string& account) const {
    return labels(service, account).size();
}

PowerProfiles::PowerProfiles() {
    pointVariableAt("DBUS_SYSTEM_BUS_ADDRESS", bus_.address(), savedAddress_);
}

PowerProfiles::~PowerProfiles() {
    stopDaemon();
    bus_.stop();
    restoreVariable("DBUS_SYSTEM_BUS_ADDRESS", savedAddress_);
}

// The profile matters only when this call launches the mock: "balanced" becomes {"ActiveProfile":
// "balanced"}. While daemon_ is set the argument is ignored, and setProfile() is the way to change
// it. The text goes into the JSON without escaping, so it must contain no quotes or backslashes.
std::string PowerProfiles::start(const std::string& profile) {
    if (auto failed = bus_.start(); !failed.empty()) return failed;
    if (daemon_ > 0) return {};
    // Debian's interpreter, where python3-dbusmock is installed.
    daemon_ =
        bus_.spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "power_profiles_daemon",
                    "--parameters", "{\"ActiveProfile\": \"" + profile + "\"}"},
                   {}, "profiles.log");
    if (daemon_ <= 0 || !bus_.awaitName(kProfilesName, daemon_)) {
        stopDaemon();
        return "the power-profiles mock did not answer (scripts/setup.sh installs "
               "python3-dbusmock):\n" +
               bus_.log("profiles.log");
    }
    return {};
}

void PowerProfiles::stopDaemon() {
    endChild(daemon_);
    daemon_ = -1;
}

bool PowerProfiles::setProfile(const std::string& profile) {
    auto bus = bus_.connect();
    if (!bus) return false;
    // The standard Properties call takes the interface, the property and a variant. The service's
    // interface has the same name as its bus name, so kProfilesName appears twice.
    auto set = bus->call({kProfilesName,
                          kProfilesPath,
                          "org.freedesktop.DBus.Properties",
                          "Set",
                          {DBusValue::string(kProfilesName), DBusValue::string("ActiveProfile"),
                           DBusValue::variant(DBusValue::string(profile))}},
                         callDeadline());
    return static_cast<bool>(set);
}

}  // namespace varn::testing
