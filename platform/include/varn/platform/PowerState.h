// The machine's thermal state and low-power mode, as the device budget weighs them. Low-power
// mode is power-profiles-daemon's active profile on the system bus (net.hadess.PowerProfiles,
// "power-saver" means on); the thermal state comes from the kernel's thermal zones. Where
// neither exists the reading is nominal and off. The first reading is taken on the caller's
// thread, the bus given a few milliseconds at most; later callers get the last reading at once,
// and one that finds it older than a short while has it taken again on a queue of its own (a
// thermal sensor may take its time to answer). A profile daemon that does not answer in time
// keeps the last known mode and is asked again only after a pause. Thread-safe.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "varn/platform/Env.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class DBusConnection;

// In order of increasing heat, as the platform reports it.
enum class ThermalState { nominal, fair, serious, critical };

class PowerState {
public:
    struct Reading {
        ThermalState thermal = ThermalState::nominal;
        bool lowPower = false;
        bool operator==(const Reading&) const = default;
    };

    struct Options {
        std::filesystem::path thermalZones = "/sys/class/thermal";
        // The bus of the profile daemon; none: DBusConnection::systemBusAddress() when asked.
        std::optional<std::string> busAddress;
        // How long a reading is kept.
        double keepSeconds = 2;
        // How long the profile daemon may take on one reading.
        double busWaitMs = 4;
        // How long a daemon that did not answer (or a bus that is not there) is left alone.
        double retrySeconds = 30;
    };

    explicit PowerState(Env& env = Env::system());
    PowerState(Env& env, Options options);
    ~PowerState();
    PowerState(const PowerState&) = delete;
    PowerState& operator=(const PowerState&) = delete;

    Reading current();

    // This machine's, for the whole process.
    static PowerState& system();

private:
    Reading measure();
    std::optional<bool> readLowPower();

    Env& env_;
    Options options_;
    std::mutex mutex_;  // the reading and its time
    std::optional<Reading> reading_;
    double readAtMs_ = 0;
    bool refreshing_ = false;
    std::mutex measureMutex_;  // the bus and what it said
    bool lowPower_ = false;
    double busRetryAtMs_ = 0;
    std::unique_ptr<DBusConnection> bus_;
    // Last: destroyed first, finishing a refresh that uses the fields above.
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace varn
