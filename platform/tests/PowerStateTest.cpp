// The power state from a scripted thermal-zone tree and power-profiles-daemon's interface on a
// private bus (python3-dbusmock's template).
#include "varn/platform/PowerState.h"

#include <gtest/gtest.h>

#include "ThermalZones.h"
#include "varn/platform/DBusConnection.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/PrivateBus.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

class PowerStateTest : public testing::SandboxTest {
protected:
    std::filesystem::path zones() const { return root() / "thermal"; }
    PowerState::Options zoneOptions() const {
        PowerState::Options options;
        options.thermalZones = zones();
        // The mock daemon is a Python program, and the test binary runs under the sanitizers:
        // their answers take longer than the real daemon's few hundred microseconds.
        options.busWaitMs = kMockWaitMs;
        return options;
    }
    static constexpr double kMockWaitMs = 2000;
    // A zone at `milliCelsius` with trip points of these types and temperatures.
    void zone(int index, long long milliCelsius,
              const std::vector<std::pair<std::string, long long>>& trips,
              const std::string& mode = "enabled") const {
        const auto folder = zones() / ("thermal_zone" + std::to_string(index));
        testing::writeFile(folder / "temp", std::to_string(milliCelsius) + "\n");
        testing::writeFile(folder / "mode", mode + "\n");
        for (std::size_t i = 0; i < trips.size(); ++i) {
            const std::string prefix = "trip_point_" + std::to_string(i) + "_";
            testing::writeFile(folder / (prefix + "type"), trips[i].first + "\n");
            testing::writeFile(folder / (prefix + "temp"), std::to_string(trips[i].second) + "\n");
        }
    }
};

const std::vector<std::pair<std::string, long long>> kLaptopTrips = {
    {"active", 60000}, {"passive", 80000}, {"hot", 95000}, {"critical", 105000}};

TEST_F(PowerStateTest, ThermalStateIsTheHottestZoneAgainstItsOwnTripPoints) {
    struct Case {
        const char* what;
        long long first;
        long long second;
        ThermalState expected;
    };
    const std::vector<Case> cases = {
        {"both cool", 45000, 30000, ThermalState::nominal},
        {"fans on", 60000, 30000, ThermalState::fair},
        {"throttled", 81000, 30000, ThermalState::serious},
        {"near the limit", 95000, 30000, ThermalState::critical},
        {"past the limit", 110000, 30000, ThermalState::critical},
        // The hotter zone has no trip points of its own; the cooler one is past its passive one.
        {"the other zone", 20000, 90000, ThermalState::serious},
    };
    const auto env = Env::manual();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(zones());
        zone(0, c.first, kLaptopTrips);
        zone(1, c.second, {{"passive", 85000}, {"active", 0}});
        zone(2, 99000, {});
        EXPECT_EQ(thermalStateOfZones(env->fileSystem(), zones()), c.expected);
    }
}

TEST_F(PowerStateTest, ZonesThatCannotTellCountAsNominal) {
    const auto env = Env::manual();
    EXPECT_EQ(thermalStateOfZones(env->fileSystem(), root() / "none"), ThermalState::nominal);
    zone(0, 110000, kLaptopTrips, "disabled");
    zone(1, 110000, {{"critical", 100000}});
    // A sensor that does not answer (EIO) on its temperature.
    env->files().failOn(FileCall::read, "temp", EIO);
    EXPECT_EQ(thermalStateOfZones(env->fileSystem(), zones()), ThermalState::nominal);
    env->files().reset();
    EXPECT_EQ(thermalStateOfZones(env->fileSystem(), zones()), ThermalState::critical);
}

TEST_F(PowerStateTest, LowPowerIsThePowerSaverProfileReadAgainAfterAWhile) {
    testing::PowerProfiles profiles;
    ASSERT_EQ(profiles.start("power-saver"), "");
    const auto env = Env::manual();
    zone(0, 81000, kLaptopTrips);
    PowerState state(*env, zoneOptions());
    EXPECT_EQ(state.current(), (PowerState::Reading{ThermalState::serious, true}));
    ASSERT_TRUE(profiles.setProfile("balanced"));
    EXPECT_TRUE(state.current().lowPower);  // kept for a while
    env->advance(2);
    // The caller gets the last reading at once; the new one is taken on the queue.
    EXPECT_TRUE(state.current().lowPower);
    env->runUntilIdle();
    EXPECT_EQ(state.current(), (PowerState::Reading{ThermalState::serious, false}));
    zone(0, 60000, kLaptopTrips);
    env->advance(2);
    (void)state.current();
    env->runUntilIdle();
    EXPECT_EQ(state.current(), (PowerState::Reading{ThermalState::fair, false}));
}

TEST_F(PowerStateTest, WithoutTheDaemonOrABusTheModeIsOff) {
    const auto env = Env::manual();
    // The sandbox's system bus is a socket that is not there.
    PowerState noBus(*env, zoneOptions());
    EXPECT_EQ(noBus.current(), PowerState::Reading{});
    testing::PowerProfiles profiles;
    ASSERT_EQ(profiles.start("power-saver"), "");
    profiles.stopDaemon();
    PowerState noDaemon(*env, zoneOptions());
    EXPECT_EQ(noDaemon.current(), PowerState::Reading{});
}

TEST_F(PowerStateTest, ADaemonThatDoesNotAnswerKeepsWhatWasKnown) {
    testing::PowerProfiles profiles;
    ASSERT_EQ(profiles.start("power-saver"), "");
    const auto env = Env::manual();
    PowerState state(*env, zoneOptions());
    EXPECT_TRUE(state.current().lowPower);
    // A process that holds the daemon's name and never answers.
    profiles.stopDaemon();
    auto silent = DBusConnection::open(profiles.address(),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(5));
    ASSERT_TRUE(silent);
    ASSERT_TRUE(
        (*silent)->call({"org.freedesktop.DBus",
                         "/org/freedesktop/DBus",
                         "org.freedesktop.DBus",
                         "RequestName",
                         {DBusValue::string("net.hadess.PowerProfiles"), DBusValue::uint32(0)}},
                        std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    env->advance(2);
    (void)state.current();
    env->runUntilIdle();
    EXPECT_TRUE(state.current().lowPower);
    // Asked again only after a pause.
    env->advance(29);
    (void)state.current();
    env->runUntilIdle();
    EXPECT_TRUE(state.current().lowPower);
}

}  // namespace
}  // namespace varn
