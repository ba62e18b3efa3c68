#include "varn/capture/SystemAudioTap.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureAudioHost.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/ContinuousResampler.h"
#include "varn/capture/CoreAudioProcesses.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

constexpr std::uint32_t kFloatBits = 32;
constexpr std::uint32_t kFloatBytes = 4;

// The IO callback: only what it carries, no lock. Its converter carries the signal from buffer
// to buffer; each chain starts a new one, as its tap starts a new signal.
AudioHost::IOBlock ioBlock(bool interleaved, std::uint32_t channels, double sampleRate,
                           SystemAudioTap::SampleHandler handler, std::shared_ptr<AudioHost> host) {
    auto converter = std::make_shared<ContinuousResampler>(sampleRate, AudioConvert::kSpeechRate);
    return [=](std::span<const AudioHost::Buffer> buffers, const AudioHost::Time& time) {
        std::vector<float> mono;
        if (interleaved && !buffers.empty() && buffers[0].data != nullptr) {
            const std::span<const float> samples(static_cast<const float*>(buffers[0].data),
                                                 buffers[0].byteSize / kFloatBytes);
            mono = AudioConvert::downmix(samples, channels < 2 ? 1 : static_cast<int>(channels));
        } else if (!buffers.empty()) {
            // One buffer per channel; buffers without data count in the divisor only.
            mono.assign(buffers[0].byteSize / kFloatBytes, 0.0f);
            const auto count = static_cast<float>(buffers.size());
            for (const auto& buffer : buffers) {
                if (buffer.data == nullptr) continue;
                const auto* samples = static_cast<const float*>(buffer.data);
                const std::size_t frames =
                    std::min<std::size_t>(mono.size(), buffer.byteSize / kFloatBytes);
                for (std::size_t i = 0; i < frames; ++i)
                    mono[i] += samples[i] / count;
            }
        }
        if (mono.empty()) return;
        const std::uint64_t hostTime = time.hostTimeValid ? time.hostTime : host->currentHostTime();
        const auto samples = AudioConvert::int16(converter->convert(mono));
        handler(samples, hostTime);
    };
}

}  // namespace

std::shared_ptr<SystemAudioTap> SystemAudioTap::make(Target target, std::shared_ptr<AudioHost> host,
                                                     std::shared_ptr<QueueScheduler> scheduler) {
    if (!host) host = AudioHost::system();
    if (!scheduler) scheduler = QueueScheduler::system();
    auto tap =
        std::make_shared<SystemAudioTap>(Token{}, std::move(target), std::move(host), scheduler);
    tap->recovery_.attach(tap);
    return tap;
}

SystemAudioTap::SystemAudioTap(Token, Target target, std::shared_ptr<AudioHost> host,
                               const std::shared_ptr<QueueScheduler>& scheduler)
    : target_(std::move(target)),
      host_(std::move(host)),
      queue_("varn.meetings.tap", scheduler),
      recovery_("varn.meetings.tap.recover", scheduler,
                {[this] { return interruptIfMoved(); }, [this] { return rebuild(); },
                 [this] {
                     return CoreAudioProcesses::defaultDeviceName(
                         *host_, CaptureAudioHost::Direction::output);
                 }}) {}

SystemAudioTap::~SystemAudioTap() {
    stop();
}

void SystemAudioTap::start(SampleHandler onSamples) {
    std::lock_guard lock(mutex_);
    if (chain_ || handler_) throw CaptureError::alreadyRunning();
    chain_ = buildLocked(onSamples);
    handler_ = std::move(onSamples);

    for (const auto property :
         {AudioHost::SystemProperty::defaultOutputDevice, AudioHost::SystemProperty::devices}) {
        // A property that cannot be listened to is skipped.
        if (auto listener = CaptureAudioHost::addListener(host_, property, recovery_.noticeBlock()))
            listeners_.push_back(std::move(*listener));
    }
}

void SystemAudioTap::stop() {
    // Outside the lock, so it goes after the lock is released: removing a listener may wait
    // for a notice in flight.
    std::vector<CaptureAudioHost::Listener> listeners;
    {
        std::lock_guard lock(mutex_);
        handler_.reset();
        recovery_.endRun();
        listeners = std::exchange(listeners_, {});
        chain_.reset();
    }
}

SystemAudioTap::Chain SystemAudioTap::buildLocked(const SampleHandler& handler) {
    // Whatever fails, and however, the chain made so far goes with it, last part first.
    Chain chain;
    AudioHost::TapDescription description;
    if (target_.kind() == Target::Kind::processes) {
        description.kind = AudioHost::TapDescription::Kind::stereoMixdown;
        description.processes = target_.objects();
    } else {
        description.kind = AudioHost::TapDescription::Kind::stereoGlobal;
        if (const auto own = CoreAudioProcesses::processObject(*host_, ::getpid()))
            description.processes = {*own};
    }
    description.uuid = uuid::v4();
    description.name = kTapName;
    description.isPrivate = true;
    description.muteBehavior = AudioHost::TapDescription::MuteBehavior::unmuted;

    chain.tap =
        CaptureAudioHost::require(CaptureAudioHost::createProcessTap(host_, description),
                                  "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?)");
    const auto format = CaptureAudioHost::require(CaptureAudioHost::tapFormat(*host_, chain.tap),
                                                  "Tap-Format lesen");
    if (format.formatID != AudioHost::StreamFormat::kLinearPCM ||
        (format.formatFlags & AudioHost::StreamFormat::kFlagIsFloat) == 0 ||
        format.bitsPerChannel != kFloatBits)
        throw CaptureError::unsupportedFormat(format.describe());
    format_ = format;

    outputUID_ = CoreAudioProcesses::defaultOutputUID(*host_);

    const Json aggregate{
        {"name", kAggregateName},
        {"uid", "varn-meetings-" + uuid::v4()},
        {"master", *outputUID_},
        {"private", true},
        {"stacked", false},
        {"tapautostart", true},
        {"subdevices", Json::array({Json{{"uid", *outputUID_}}})},
        {"taps", Json::array({Json{{"drift", true}, {"uid", description.uuid}}})},
    };
    chain.aggregate = CaptureAudioHost::require(
        CaptureAudioHost::createAggregateDevice(host_, aggregate), "Aggregat-Gerät anlegen");
    chain.proc = CaptureAudioHost::require(
        CaptureAudioHost::createIOProc(host_, chain.aggregate, queue_,
                                       ioBlock(!format.isNonInterleaved(), format.channelsPerFrame,
                                               format.sampleRate, handler, host_)),
        "IOProc anlegen");
    CaptureAudioHost::require(CaptureAudioHost::startDevice(chain.proc), "Tap starten");
    return chain;
}

bool SystemAudioTap::interruptIfMoved() {
    std::lock_guard lock(mutex_);
    if (!handler_ || !recovery_.isCurrent()) return false;
    std::optional<std::string> uid;
    try {
        uid = CoreAudioProcesses::defaultOutputUID(*host_);
    } catch (const CaptureError&) {
    }
    // The same device with the IO callback in place needs nothing.
    if (uid && uid == outputUID_ && chain_) return false;
    chain_.reset();
    return true;
}

bool SystemAudioTap::rebuild() {
    std::lock_guard lock(mutex_);
    if (!handler_ || !recovery_.isCurrent()) return false;
    chain_ = buildLocked(*handler_);
    return true;
}

AudioHost::StreamFormat SystemAudioTap::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

bool SystemAudioTap::isRunning() const {
    std::lock_guard lock(mutex_);
    return chain_.has_value();
}

bool SystemAudioTap::isStarted() const {
    std::lock_guard lock(mutex_);
    return handler_.has_value();
}

void SystemAudioTap::setRecoveryCallbacks(TrackRecovery::Callbacks callbacks) {
    recovery_.setCallbacks(std::move(callbacks));
}

}  // namespace varn
