#include "varn/platform/PowerState.h"

#include <chrono>

#include "ThermalZones.h"
#include "varn/platform/DBusConnection.h"

namespace varn {

namespace {

constexpr const char* kProfilesBusName = "net.hadess.PowerProfiles";
constexpr const char* kProfilesObject = "/net/hadess/PowerProfiles";
constexpr const char* kPowerSaver = "power-saver";
constexpr double kMsPerSecond = 1000;

}  // namespace

PowerState::PowerState(Env& env) : PowerState(env, Options{}) {}

PowerState::PowerState(Env& env, Options options)
    : env_(env),
      options_(std::move(options)),
      queue_(std::make_unique<SerialQueue>("varn.power-state", env.scheduler())) {}

PowerState::~PowerState() = default;

PowerState& PowerState::system() {
    // Never destroyed: a reading may be asked for while the process exits.
    static auto* const state = new PowerState();
    return *state;
}

std::optional<bool> PowerState::readLowPower() {
    const double now = env_.monotonicClock().nowMs();
    if (now < busRetryAtMs_) return std::nullopt;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::microseconds(static_cast<std::int64_t>(options_.busWaitMs * kMsPerSecond));
    const auto giveUp = [&] { busRetryAtMs_ = now + options_.retrySeconds * kMsPerSecond; };
    if (!bus_ || bus_->closed()) {
        auto opened = DBusConnection::open(
            options_.busAddress.value_or(DBusConnection::systemBusAddress()), deadline);
        if (!opened) {
            bus_.reset();
            giveUp();
            // No bus at all: the default. One that was slow: what was known.
            if (opened.error().kind == DBusError::Kind::timeout) return std::nullopt;
            return false;
        }
        bus_ = std::move(*opened);
    }
    auto profile = bus_->property(kProfilesBusName, kProfilesObject, kProfilesBusName,
                                  "ActiveProfile", deadline);
    if (profile && profile->kind() == 's') return profile->text == kPowerSaver;
    giveUp();
    // No daemon on the bus (or one without the property): the default. A daemon that did not
    // answer in time keeps what was known; its late answer is dropped by the next call.
    if (!profile && profile.error().kind != DBusError::Kind::remote) return std::nullopt;
    return false;
}

PowerState::Reading PowerState::measure() {
    std::lock_guard lock(measureMutex_);
    if (const auto lowPower = readLowPower()) lowPower_ = *lowPower;
    return Reading{thermalStateOfZones(env_.fileSystem(), options_.thermalZones), lowPower_};
}

PowerState::Reading PowerState::current() {
    {
        std::lock_guard lock(mutex_);
        if (reading_) {
            const double now = env_.monotonicClock().nowMs();
            if (now - readAtMs_ >= options_.keepSeconds * kMsPerSecond && !refreshing_) {
                refreshing_ = true;
                queue_->async([this] {
                    const Reading fresh = measure();
                    std::lock_guard done(mutex_);
                    reading_ = fresh;
                    readAtMs_ = env_.monotonicClock().nowMs();
                    refreshing_ = false;
                });
            }
            return *reading_;
        }
    }
    // The first reading, on the caller's thread.
    const Reading first = measure();
    std::lock_guard lock(mutex_);
    if (!reading_) {
        reading_ = first;
        readAtMs_ = env_.monotonicClock().nowMs();
    }
    return *reading_;
}

}  // namespace varn
