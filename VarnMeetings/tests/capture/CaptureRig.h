// A simulated audio host on a manual scheduler's virtual time: host time = scheduler seconds
// in nanoseconds, two outputs, two inputs, and a recording sink.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "varn/capture/TrackRecovery.h"
#include "varn/capture/TrackSink.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/ManualScheduler.h"
#include "varn/testing/SimulatedAudioHost.h"

namespace varn::testing {

struct CaptureRig {
    CaptureRig() {
        speakers = host->addDevice("MacBook-Lautsprecher", "speakers-uid");
        headphones = host->addDevice("Kopfhörer", "headphones-uid");
        micA = host->addDevice("Mikro A", "mic-a-uid");
        headset = host->addDevice("Headset", "headset-uid");
        host->setDefaultDevice(AudioHost::Direction::output, speakers);
        host->setDefaultDevice(AudioHost::Direction::input, micA);
    }

    static std::uint64_t ticks(double seconds) {
        return static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    }
    std::uint64_t now() const { return ticks(scheduler->now()); }

    // The capture's queues run on the Env's scheduler, from 1000 s on.
    std::shared_ptr<ManualEnv> env = [] {
        auto made = Env::manual();
        made->advance(1000);
        return made;
    }();
    std::shared_ptr<ManualScheduler> scheduler{env, &env->queues()};
    std::shared_ptr<SimulatedAudioHost> host =
        SimulatedAudioHost::make([s = scheduler] { return ticks(s->now()); });
    AudioHost::ObjectID speakers = 0;
    AudioHost::ObjectID headphones = 0;
    AudioHost::ObjectID micA = 0;
    AudioHost::ObjectID headset = 0;
};

// Recovery callbacks that note each call in `log`: "interrupted", "retry <reason>",
// "reconnected <device>" ("-" for none). `log` must outlive the track.
inline TrackRecovery::Callbacks noteRecoveryIn(std::vector<std::string>& log) {
    return {
        [&log] { log.push_back("interrupted"); },
        [&log](const std::string& reason) { log.push_back("retry " + reason); },
        [&log](const std::optional<std::string>& device) {
            log.push_back("reconnected " + device.value_or("-"));
        },
    };
}

// Interleaved float frames of `channels` channels, every sample `value`.
inline std::vector<float> frames(std::size_t count, std::uint32_t channels, float value) {
    return std::vector<float>(count * channels, value);
}

class RecordingSink final : public TrackSink {
public:
    struct Buffer {
        std::vector<std::int16_t> samples;
        double t;
    };
    void append(std::span<const std::int16_t> samples, double t) override {
        std::lock_guard lock(mutex_);
        buffers_.push_back({{samples.begin(), samples.end()}, t});
    }
    std::vector<Buffer> buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Buffer> buffers_;
};

}  // namespace varn::testing
