/*
 * Plays the part of the audio system from tables in memory, guarded by one mutex that the host
 * shares with its input engines. A caller sets up devices, processes, formats and failures, lets
 * other code use the host calls, then pushes audio or posts changes by hand and looks at the
 * counts and the last descriptions. System audio goes to started procs on their serial queues,
 * while microphone taps, listeners and observers run on the pushing thread. Their blocks are
 * copied under the mutex and called after its release, so a block may call the host again.
 */
#include "varn/platform/SimulatedAudioHost.h"

#include <algorithm>
#include <set>

#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

// '!obj': an object the host does not know.
constexpr AudioHost::Status kBadObject = 0x216F626A;
// Starts above zero because 0 stands for no object, the value calls clear their result to before
// they can fail.
constexpr AudioHost::ObjectID kFirstSimulatedObject = 100;

}  // namespace

class SimulatedInputEngine;

// Held by shared pointer by the host and each engine, so an engine that outlives the host still
// has its mutex and script.
struct SimulatedAudioHost::State {
    struct Device {
        std::string name;
        std::optional<std::string> uid;
    };
    struct Process {
        ObjectID object;
        int pid;
        std::string bundleID;
        bool runningInput;
    };
    struct Proc {
        ObjectID device;
        // Not owned: the queue must live until destroyIOProc(), and through a push that has
        // already copied the pointer.
        SerialQueue* queue;
        IOBlock block;
        bool started = false;
    };
    struct Listener {
        SystemProperty property;
        std::function<void()> block;
    };
    struct Failure {
        Status status;
        int times;
    };

    explicit State(std::function<std::uint64_t()> clock) : clock(std::move(clock)) {}

    // A scripted answer for `call`, consuming one; counts the call. Caller holds `mutex`.
    std::optional<Status> scriptedLocked(Call call) const {
        // Counted before the script is consulted, so calls() includes the calls that were made to
        // fail.
        ++callCounts[call];
        const auto found = failures.find(call);
        if (found == failures.end()) return std::nullopt;
        const Status status = found->second.status;
        // With times 2, the first call leaves 1, the second reaches 0 and erases the entry, and
        // the third finds no script. A negative count fails the first test and so lasts until it
        // is cleared or replaced.
        if (found->second.times > 0 && --found->second.times == 0) failures.erase(found);
        // Callers test whether there is an answer, not its value, so a scripted 0 also ends the
        // call early, reporting success with its work left undone.
        return status;
    }

    mutable std::mutex mutex;
    const std::function<std::uint64_t()> clock;
    ObjectID nextObject = kFirstSimulatedObject;
    std::map<ObjectID, Device> devices;
    ObjectID defaultInput = 0;
    ObjectID defaultOutput = 0;
    std::vector<Process> processes;
    mutable std::map<Call, Failure> failures;
    mutable std::map<Call, int> callCounts;
    StreamFormat tapFormat = StreamFormat::float32(48000, 2, true);
    InputEngine::Format inputFormat{48000, 1};
    std::set<ObjectID> taps;
    std::set<ObjectID> aggregates;
    std::map<ProcID, Proc> procs;
    ProcID nextProc = 1;
    std::map<ListenerID, Listener> listeners;
    ListenerID nextListener = 1;
    // In order of creation, as each engine enters itself when built and leaves when destroyed; the
    // pointers are valid only under the mutex.
    std::vector<SimulatedInputEngine*> engines;
    std::optional<TapDescription> lastTap;
    std::optional<Json> lastAggregate;
};

// An engine whose format, voice processing and start answers come from the host's script.
class SimulatedInputEngine final : public InputEngine {
public:
    explicit SimulatedInputEngine(std::shared_ptr<SimulatedAudioHost::State> state)
        : state_(std::move(state)) {
        std::lock_guard lock(state_->mutex);
        state_->engines.push_back(this);
    }
    ~SimulatedInputEngine() override {
        std::lock_guard lock(state_->mutex);
        std::erase(state_->engines, this);
    }

    std::int32_t setVoiceProcessingEnabled(bool enabled) override {
        std::lock_guard lock(state_->mutex);
        if (const auto status = state_->scriptedLocked(SimulatedAudioHost::Call::voiceProcessing))
            return *status;
        voiceProcessing = enabled;
        return 0;
    }
    void setMinimumDucking() override {}
    void setMainMixerOutputVolume(float) override {}
    Format inputFormat() const override {
        std::lock_guard lock(state_->mutex);
        return state_->inputFormat;
    }
    // The requested format is ignored, and a second install replaces the first block without an
    // error.
    void installTap(std::uint32_t bufferFrames, const Format&, TapBlock block) override {
        std::lock_guard lock(state_->mutex);
        tapFrames = bufferFrames;
        tap = std::move(block);
    }
    void removeTap() override {
        std::lock_guard lock(state_->mutex);
        // A push that copied the block before this may still call it afterwards.
        tap = nullptr;
    }
    void prepare() override {}
    std::int32_t start() override {
        std::lock_guard lock(state_->mutex);
        if (const auto status = state_->scriptedLocked(SimulatedAudioHost::Call::engineStart))
            return *status;
        running = true;
        return 0;
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        // The tap and the observers stay, so a later start() delivers again without a new install,
        // and liveObjects() still counts them.
        running = false;
    }
    bool isRunning() const override {
        std::lock_guard lock(state_->mutex);
        return running;
    }
    ObserverID observeConfigurationChange(std::function<void()> block) override {
        std::lock_guard lock(state_->mutex);
        observers[++nextObserver] = std::move(block);
        return nextObserver;
    }
    void removeObserver(ObserverID observer) override {
        std::lock_guard lock(state_->mutex);
        observers.erase(observer);
    }

    // Guarded by the host state's mutex.
    bool voiceProcessing = false;
    // Public because the host reads and sets it with the mutex already held; isRunning() would
    // lock it a second time, which std::mutex does not allow.
    bool running = false;
    std::uint32_t tapFrames = 0;
    TapBlock tap;
    std::map<ObserverID, std::function<void()>> observers;
    ObserverID nextObserver = 0;

private:
    std::shared_ptr<SimulatedAudioHost::State> state_;
};

SimulatedAudioHost::SimulatedAudioHost(std::function<std::uint64_t()> clock)
    : state_(std::make_shared<State>(std::move(clock))) {}

AudioHost::ObjectID SimulatedAudioHost::addDevice(std::string name,
                                                  std::optional<std::string> uid) {
    std::lock_guard lock(state_->mutex);
    // One counter serves devices, processes, taps and aggregate devices, so an id of one kind is
    // never valid as another: a first device gets 100, a process added next 101.
    const ObjectID id = state_->nextObject++;
    state_->devices[id] = {std::move(name), std::move(uid)};
    return id;
}

// The new default is stored before the blocks run, so a listener that asks defaultDevice() gets
// it. The id is not checked against the devices, and setting the same one again still notifies.
void SimulatedAudioHost::setDefaultDevice(bool input, ObjectID device) {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(state_->mutex);
        (input ? state_->defaultInput : state_->defaultOutput) = device;
        const auto property =
            input ? SystemProperty::defaultInputDevice : SystemProperty::defaultOutputDevice;
        for (const auto& [id, listener] : state_->listeners) {
            if (listener.property == property) blocks.push_back(listener.block);
        }
    }
    for (const auto& block : blocks)
        block();
}

// Only notifies: the device table is changed by addDevice(), which tells no listener.
void SimulatedAudioHost::devicesChanged() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, listener] : state_->listeners) {
            if (listener.property == SystemProperty::devices) blocks.push_back(listener.block);
        }
    }
    for (const auto& block : blocks)
        block();
}

AudioHost::ObjectID SimulatedAudioHost::addProcess(int pid, std::string bundleID,
                                                   bool runningInput) {
    std::lock_guard lock(state_->mutex);
    const ObjectID id = state_->nextObject++;
    state_->processes.push_back({id, pid, std::move(bundleID), runningInput});
    return id;
}

void SimulatedAudioHost::fail(Call call, Status status, int times) {
    std::lock_guard lock(state_->mutex);
    // Zero leaves an earlier script for the call in place. Stored, it would never run down, since
    // only positive counts do.
    if (times == 0) return;
    state_->failures[call] = {status, times};
}

void SimulatedAudioHost::clearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

// One format serves all taps, so taps that exist already report the new one from now on.
void SimulatedAudioHost::setTapFormat(const StreamFormat& format) {
    std::lock_guard lock(state_->mutex);
    state_->tapFormat = format;
}

void SimulatedAudioHost::setInputFormat(const InputEngine::Format& format) {
    std::lock_guard lock(state_->mutex);
    state_->inputFormat = format;
}

bool SimulatedAudioHost::pushSystemAudio(
    const std::vector<std::optional<std::vector<float>>>& buffers, std::uint32_t channelsPerBuffer,
    Time time) {
    std::vector<std::pair<SerialQueue*, IOBlock>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, proc] : state_->procs) {
            if (proc.started) targets.emplace_back(proc.queue, proc.block);
        }
    }
    // True means queued, not delivered; with no started proc nothing is kept for later.
    if (targets.empty()) return false;
    // The blocks run later on their queues, when the caller's buffers may be gone, so one copy is
    // shared by all of them.
    const auto owned =
        std::make_shared<const std::vector<std::optional<std::vector<float>>>>(buffers);
    for (auto& [queue, block] : targets) {
        queue->async([block = std::move(block), owned, channelsPerBuffer, time] {
            // Built inside the work because its entries point into the shared copy, which the
            // closure keeps alive; a block must copy what it needs after it returns.
            std::vector<Buffer> list;
            for (const auto& buffer : *owned) {
                if (buffer) {
                    // The size is in bytes: 960 floats, 480 frames of two channels, give 3840.
                    list.push_back({buffer->data(),
                                    static_cast<std::uint32_t>(buffer->size() * sizeof(float)),
                                    channelsPerBuffer});
                } else {
                    // A missing buffer keeps its place in the list, with null data and size 0, so
                    // the positions of the others do not shift.
                    list.push_back({nullptr, 0, channelsPerBuffer});
                }
            }
            block(list, time);
        });
    }
    return true;
}

bool SimulatedAudioHost::pushMicrophone(
    const std::optional<std::vector<std::vector<float>>>& channels, std::uint32_t frameLength,
    InputEngine::Time time) {
    std::vector<InputEngine::TapBlock> taps;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto* engine : state_->engines) {
            if (engine->running && engine->tap) taps.push_back(engine->tap);
        }
    }
    if (taps.empty()) return false;
    InputEngine::Buffer buffer;
    // Passed on as given, without a check against the channel lengths; with no channels the taps
    // get a length and no samples.
    buffer.frameLength = frameLength;
    if (channels) {
        for (const auto& channel : *channels)
            buffer.channels.emplace_back(channel);
    }
    // The taps have returned when this does, so their effect can be checked at once, whereas
    // system audio must first pass through its queues.
    for (const auto& tap : taps)
        tap(buffer, time);
    return true;
}

void SimulatedAudioHost::postConfigurationChange() {
    std::vector<std::function<void()>> blocks;
    {
        std::lock_guard lock(state_->mutex);
        // Stopped engines are included: observers are told whether or not the engine runs.
        for (const auto* engine : state_->engines) {
            for (const auto& [id, block] : engine->observers)
                blocks.push_back(block);
        }
    }
    for (const auto& block : blocks)
        block();
}

void SimulatedAudioHost::stopEngines() {
    std::lock_guard lock(state_->mutex);
    for (auto* engine : state_->engines)
        engine->running = false;
}

std::size_t SimulatedAudioHost::liveObjects() const {
    std::lock_guard lock(state_->mutex);
    // Counts what has to be torn down, so 0 means that nothing was left behind; scripted devices
    // and processes are left out. A tap, an aggregate device and a proc make 3, and an engine with
    // a tap and one observer adds 2.
    std::size_t count = state_->taps.size() + state_->aggregates.size() + state_->procs.size() +
                        state_->listeners.size();
    for (const auto* engine : state_->engines)
        count += (engine->tap ? 1 : 0) + engine->observers.size();
    return count;
}

int SimulatedAudioHost::calls(Call call) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->callCounts.find(call);
    return found == state_->callCounts.end() ? 0 : found->second;
}

std::optional<AudioHost::TapDescription> SimulatedAudioHost::lastTapDescription() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastTap;
}

std::optional<Json> SimulatedAudioHost::lastAggregateDescription() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastAggregate;
}

bool SimulatedAudioHost::voiceProcessingEnabled() const {
    std::lock_guard lock(state_->mutex);
    // The last entry is the newest engine still alive; without one the answer is false.
    return !state_->engines.empty() && state_->engines.back()->voiceProcessing;
}

std::uint64_t SimulatedAudioHost::currentHostTime() const {
    return state_->clock();
}

AudioHost::Status SimulatedAudioHost::translatePID(int pid, ObjectID& process) const {
    std::lock_guard lock(state_->mutex);
    // Cleared before the script is asked, so a failed call leaves 0 and not a stale id.
    process = 0;
    if (const auto status = state_->scriptedLocked(Call::translatePID)) return *status;
    for (const auto& entry : state_->processes) {
        // An unknown pid is no error: the call succeeds with process 0. If a pid was added twice,
        // the later entry wins.
        if (entry.pid == pid) process = entry.object;
    }
    return 0;
}

AudioHost::Status SimulatedAudioHost::processObjects(std::vector<ObjectID>& processes) const {
    std::lock_guard lock(state_->mutex);
    processes.clear();
    if (const auto status = state_->scriptedLocked(Call::processObjects)) return *status;
    for (const auto& entry : state_->processes)
        processes.push_back(entry.object);
    return 0;
}

// Neither scripted nor counted; an unknown object leaves the result untouched.
AudioHost::Status SimulatedAudioHost::processBundleID(ObjectID process,
                                                      std::string& bundleID) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->processes) {
        if (entry.object == process) {
            bundleID = entry.bundleID;
            return 0;
        }
    }
    return kBadObject;
}

AudioHost::Status SimulatedAudioHost::processIsRunningInput(ObjectID process, bool& running) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->processes) {
        if (entry.object == process) {
            running = entry.runningInput;
            return 0;
        }
    }
    return kBadObject;
}

AudioHost::Status SimulatedAudioHost::defaultDevice(bool input, ObjectID& device) const {
    std::lock_guard lock(state_->mutex);
    device = 0;
    if (const auto status = state_->scriptedLocked(Call::defaultDevice)) return *status;
    device = input ? state_->defaultInput : state_->defaultOutput;
    return 0;
}

AudioHost::Status SimulatedAudioHost::deviceName(ObjectID device, std::string& name) const {
    std::lock_guard lock(state_->mutex);
    if (const auto status = state_->scriptedLocked(Call::deviceName)) return *status;
    const auto found = state_->devices.find(device);
    if (found == state_->devices.end()) return kBadObject;
    name = found->second.name;
    return 0;
}

AudioHost::Status SimulatedAudioHost::deviceUID(ObjectID device,
                                                std::optional<std::string>& uid) const {
    std::lock_guard lock(state_->mutex);
    uid.reset();
    if (const auto status = state_->scriptedLocked(Call::deviceUID)) return *status;
    const auto found = state_->devices.find(device);
    if (found == state_->devices.end()) return kBadObject;
    // Success with no value is possible: a device may have been added without a uid.
    uid = found->second.uid;
    return 0;
}

AudioHost::Status SimulatedAudioHost::createProcessTap(const TapDescription& description,
                                                       ObjectID& tap) {
    std::lock_guard lock(state_->mutex);
    tap = 0;
    // Kept before the script is asked, so a description is there to inspect even when the call
    // fails.
    state_->lastTap = description;
    if (const auto status = state_->scriptedLocked(Call::createProcessTap)) return *status;
    tap = state_->nextObject++;
    state_->taps.insert(tap);
    return 0;
}

AudioHost::Status SimulatedAudioHost::tapFormat(ObjectID tap, StreamFormat& format) const {
    std::lock_guard lock(state_->mutex);
    if (const auto status = state_->scriptedLocked(Call::tapFormat)) return *status;
    if (!state_->taps.contains(tap)) return kBadObject;
    format = state_->tapFormat;
    return 0;
}

AudioHost::Status SimulatedAudioHost::destroyProcessTap(ObjectID tap) {
    std::lock_guard lock(state_->mutex);
    // Like the other teardown calls, it cannot be scripted to fail; a second destroy of the same
    // tap gives kBadObject.
    return state_->taps.erase(tap) == 1 ? 0 : kBadObject;
}

AudioHost::Status SimulatedAudioHost::createAggregateDevice(const Json& description,
                                                            ObjectID& device) {
    std::lock_guard lock(state_->mutex);
    device = 0;
    state_->lastAggregate = description;
    if (const auto status = state_->scriptedLocked(Call::createAggregateDevice)) return *status;
    device = state_->nextObject++;
    state_->aggregates.insert(device);
    return 0;
}

AudioHost::Status SimulatedAudioHost::destroyAggregateDevice(ObjectID device) {
    std::lock_guard lock(state_->mutex);
    // Procs made on the device stay until destroyIOProc() and go on counting as live.
    return state_->aggregates.erase(device) == 1 ? 0 : kBadObject;
}

AudioHost::Status SimulatedAudioHost::createIOProc(ObjectID device, SerialQueue& queue,
                                                   IOBlock block, std::optional<ProcID>& proc) {
    std::lock_guard lock(state_->mutex);
    proc.reset();
    if (const auto status = state_->scriptedLocked(Call::createIOProc)) return *status;
    // Only aggregate devices take procs; an id from addDevice() is refused.
    if (!state_->aggregates.contains(device)) return kBadObject;
    const ProcID id = state_->nextProc++;
    state_->procs[id] = {device, &queue, std::move(block), false};
    proc = id;
    return 0;
}

AudioHost::Status SimulatedAudioHost::destroyIOProc(ObjectID device, ProcID proc) {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->procs.find(proc);
    // The device must be the one the proc was made on, so a mismatched pair changes nothing.
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    state_->procs.erase(found);
    return 0;
}

AudioHost::Status SimulatedAudioHost::startDevice(ObjectID device, ProcID proc) {
    std::lock_guard lock(state_->mutex);
    if (const auto status = state_->scriptedLocked(Call::startDevice)) return *status;
    const auto found = state_->procs.find(proc);
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    found->second.started = true;
    return 0;
}

AudioHost::Status SimulatedAudioHost::stopDevice(ObjectID device, ProcID proc) {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->procs.find(proc);
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    found->second.started = false;
    return 0;
}

AudioHost::Status SimulatedAudioHost::addListener(SystemProperty property,
                                                  std::function<void()> block,
                                                  ListenerID& listener) {
    std::lock_guard lock(state_->mutex);
    listener = 0;
    if (const auto status = state_->scriptedLocked(Call::addListener)) return *status;
    listener = state_->nextListener++;
    state_->listeners[listener] = {property, std::move(block)};
    return 0;
}

AudioHost::Status SimulatedAudioHost::removeListener(ListenerID listener) {
    std::lock_guard lock(state_->mutex);
    // A notification under way may still run the block, as it works on copies.
    return state_->listeners.erase(listener) == 1 ? 0 : kBadObject;
}

std::unique_ptr<InputEngine> SimulatedAudioHost::makeInputEngine() {
    return std::make_unique<SimulatedInputEngine>(state_);
}

}  // namespace varn
