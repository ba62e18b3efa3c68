/*
 * Turns the status codes and out-parameters of AudioHost into Result values, and ties the objects
 * it creates to handles that release them. A query returns the value or a Refusal with the status.
 * A creator returns a handle whose Held destroys the host object at the end of its life, so a
 * caller must keep the handle for as long as the object is needed. An IOProc is created on an
 * aggregate device and then started through startDevice().
 */
#include "varn/capture/CaptureAudioHost.h"

#include <utility>

namespace varn {

namespace {

constexpr AudioHost::Status kSuccess = 0;

// The host's answer as a result: the out-parameter on success, else the status.
template <class T>
CaptureAudioHost::Result<T> answer(AudioHost::Status status, T value) {
    // On failure the value is discarded, whatever the host left in it.
    if (status != kSuccess) return Unexpected(CaptureAudioHost::Refusal{status});
    return value;
}

CaptureAudioHost::Result<void> answer(AudioHost::Status status) {
    if (status != kSuccess) return Unexpected(CaptureAudioHost::Refusal{status});
    return {};
}

}  // namespace

// For steps a caller cannot go on without: the label "Tap" with status -50 throws "Tap
// fehlgeschlagen (OSStatus -50)".
void CaptureAudioHost::require(Result<void> result, std::string_view label) {
    if (!result) throw CaptureError::osStatus(std::string(label), result.error().status);
}

// A destructor has no way to return a refusal, so the status is dropped, here and in the other
// handles.
CaptureAudioHost::ProcessTap::Held::~Held() {
    (void)host->destroyProcessTap(id);
}

CaptureAudioHost::AggregateDevice::Held::~Held() {
    (void)host->destroyAggregateDevice(id);
}

CaptureAudioHost::IOProc::Held::~Held() {
    // Stopping a device that never started is harmless, and a failed start leaves it unknown.
    (void)host->stopDevice(device, proc);
    (void)host->destroyIOProc(device, proc);
}

// Ends the registration made by addListener().
CaptureAudioHost::Listener::Held::~Held() {
    (void)host->removeListener(id);
}

CaptureAudioHost::Result<CaptureAudioHost::ObjectID> CaptureAudioHost::processObject(
    const AudioHost& host, int pid) {
    ObjectID process = 0;
    // The host call needs a statement of its own. As an argument of answer() it could run after
    // the value was copied, because C++ leaves the order of arguments open. The same holds for the
    // queries below.
    const auto status = host.translatePID(pid, process);
    return answer(status, process);
}

CaptureAudioHost::Result<std::vector<CaptureAudioHost::ObjectID>> CaptureAudioHost::processObjects(
    const AudioHost& host) {
    std::vector<ObjectID> processes;
    const auto status = host.processObjects(processes);
    return answer(status, std::move(processes));
}

CaptureAudioHost::Result<std::string> CaptureAudioHost::bundleID(const AudioHost& host,
                                                                 ObjectID process) {
    std::string bundle;
    const auto status = host.processBundleID(process, bundle);
    return answer(status, std::move(bundle));
}

CaptureAudioHost::Result<bool> CaptureAudioHost::isRunningInput(const AudioHost& host,
                                                                ObjectID process) {
    bool running = false;
    const auto status = host.processIsRunningInput(process, running);
    return answer(status, running);
}

CaptureAudioHost::Result<CaptureAudioHost::ObjectID> CaptureAudioHost::defaultDevice(
    const AudioHost& host, Direction direction) {
    ObjectID device = 0;
    // The host takes a flag, true for input; any other direction asks for the output device.
    const auto status = host.defaultDevice(direction == Direction::input, device);
    return answer(status, device);
}

CaptureAudioHost::Result<std::string> CaptureAudioHost::deviceName(const AudioHost& host,
                                                                   ObjectID device) {
    std::string name;
    const auto status = host.deviceName(device, name);
    return answer(status, std::move(name));
}

// Absence has two forms: a Refusal when the host call failed, and a success holding nullopt when
// the host gave no UID. A caller has to check both.
CaptureAudioHost::Result<std::optional<std::string>> CaptureAudioHost::deviceUID(
    const AudioHost& host, ObjectID device) {
    std::optional<std::string> uid;
    const auto status = host.deviceUID(device, uid);
    return answer(status, std::move(uid));
}

CaptureAudioHost::Result<AudioHost::StreamFormat> CaptureAudioHost::tapFormat(
    const AudioHost& host, const ProcessTap& tap) {
    AudioHost::StreamFormat format;
    const auto status = host.tapFormat(tap.id(), format);
    return answer(status, format);
}

CaptureAudioHost::Result<CaptureAudioHost::ProcessTap> CaptureAudioHost::createProcessTap(
    const std::shared_ptr<AudioHost>& host, const AudioHost::TapDescription& description) {
    // The status alone decides; 0 is just a starting value. The handle is built after success, so
    // a refused creation has nothing to release.
    ObjectID id = 0;
    if (const auto status = host->createProcessTap(description, id); status != kSuccess)
        return Unexpected(Refusal{status});
    ProcessTap tap;
    // Braces, not make_unique: clang 14 (the fuzz build) cannot build an aggregate from
    // parentheses.
    tap.held_ = std::unique_ptr<ProcessTap::Held>(new ProcessTap::Held{host, id});
    return tap;
}

CaptureAudioHost::Result<CaptureAudioHost::AggregateDevice> CaptureAudioHost::createAggregateDevice(
    const std::shared_ptr<AudioHost>& host, const Json& description) {
    // Same pattern as the tap: no handle exists until the host has accepted the description.
    ObjectID id = 0;
    if (const auto status = host->createAggregateDevice(description, id); status != kSuccess)
        return Unexpected(Refusal{status});
    AggregateDevice device;
    device.held_ = std::unique_ptr<AggregateDevice::Held>(new AggregateDevice::Held{host, id});
    return device;
}

CaptureAudioHost::Result<CaptureAudioHost::IOProc> CaptureAudioHost::createIOProc(
    const std::shared_ptr<AudioHost>& host, const AggregateDevice& device, SerialQueue& queue,
    AudioHost::IOBlock block) {
    std::optional<AudioHost::ProcID> id;
    // The host may report success and still leave `id` empty; the Refusal then carries status 0,
    // so a caller must test the Result and not the status.
    const auto status = host->createIOProc(device.id(), queue, std::move(block), id);
    // Without an identifier the callback can be neither started nor removed: a refusal.
    if (status != kSuccess || !id) return Unexpected(Refusal{status});
    IOProc proc;
    // Stores the device's identifier, not its handle, so it does not keep the device alive.
    // Release the IOProc before the AggregateDevice, because its destructor still stops that
    // device.
    proc.held_ = std::unique_ptr<IOProc::Held>(new IOProc::Held{host, device.id(), *id});
    return proc;
}

// The proc must come from a successful createIOProc() and still own its handle, since held_ is
// read without a check. There is no matching stop function here; destroying the IOProc stops the
// device.
CaptureAudioHost::Result<void> CaptureAudioHost::startDevice(const IOProc& proc) {
    return answer(proc.held_->host->startDevice(proc.held_->device, proc.held_->proc));
}

// The block stays registered while the Listener lives; a caller that drops the result removes it
// at once.
CaptureAudioHost::Result<CaptureAudioHost::Listener> CaptureAudioHost::addListener(
    const std::shared_ptr<AudioHost>& host, AudioHost::SystemProperty property,
    std::function<void()> block) {
    AudioHost::ListenerID id = 0;
    if (const auto status = host->addListener(property, std::move(block), id); status != kSuccess)
        return Unexpected(Refusal{status});
    Listener listener;
    listener.held_ = std::unique_ptr<Listener::Held>(new Listener::Held{host, id});
    return listener;
}

// The engine answers with a status as the host does, so a refusal has the same form and require()
// can turn it into an exception.
CaptureAudioHost::Result<void> CaptureAudioHost::enableVoiceProcessing(InputEngine& engine) {
    return answer(engine.setVoiceProcessingEnabled(true));
}

CaptureAudioHost::Result<void> CaptureAudioHost::start(InputEngine& engine) {
    return answer(engine.start());
}

}  // namespace varn
