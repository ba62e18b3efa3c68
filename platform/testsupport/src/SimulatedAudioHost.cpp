/*
 * Stands in for the system's audio with devices, processes and failures scripted by the test. All
 * of it lives in one State behind one mutex, shared with the streams handed out. record() enters a
 * recording in the state, push() hands frames to the queues of the matching active ones, and
 * setters that stand for system events tell the observers. Scripted failures are consulted first
 * in the calls that support them.
 */
#include "varn/testing/SimulatedAudioHost.h"

#include <algorithm>

#include "varn/platform/SerialQueue.h"

namespace varn::testing {

namespace {

// Well above 0, which serves as the value for no object.
constexpr AudioHost::ObjectID kFirstSimulatedObject = 100;
// libpulse's "no such entity", for objects the script does not know.
constexpr std::int32_t kNoEntity = 5;

using Direction = AudioHost::Direction;

// Anything that is not an input source, such as the processes kind, records what is being played
// and so counts as output.
Direction directionOf(const AudioHost::Source& source) {
    return source.kind == AudioHost::Source::Kind::input ? Direction::input : Direction::output;
}

}  // namespace

// Held by shared_ptr: a stream that outlives the host can still be asked and stopped.
struct SimulatedAudioHost::State {
    struct Process {
        ObjectID object;
        int pid;
        std::string bundleID;
        bool runningInput;
    };
    // A positive count is used up call by call, while a negative one lasts until it is cleared or
    // replaced.
    struct Failure {
        AudioError error;
        int times;
    };
    struct Active {
        Direction direction;
        Format format;
        // Not owned, so the queue must outlive the recording and any push under way.
        SerialQueue* queue;
        // Shared, so a delivery already queued keeps the handler alive after its recording has
        // been stopped.
        std::shared_ptr<const Handler> handler;
        // Turns false when the host ends the recording; the entry itself stays until the stream is
        // stopped.
        bool active = true;
    };

    explicit State(std::function<std::uint64_t()> clock) : clock(std::move(clock)) {}

    // A scripted answer for `call`, consuming one; counts the call. Caller holds `mutex`.
    std::optional<AudioError> scriptedLocked(Call call) const {
        // Counted before the script is looked up, so failed calls count as well.
        ++callCounts[call];
        const auto found = failures.find(call);
        if (found == failures.end()) return std::nullopt;
        // Copied because the entry may be erased on the next line. With times at 2, the first call
        // leaves 1, the second reaches 0 and erases the entry, and the third succeeds.
        const AudioError error = found->second.error;
        if (found->second.times > 0 && --found->second.times == 0) failures.erase(found);
        return error;
    }

    // The map is ordered by id, so observers are listed in the order they registered. The caller
    // holds the mutex.
    std::vector<std::function<void(Change)>> observersLocked() const {
        std::vector<std::function<void(Change)>> all;
        for (const auto& [id, observer] : observers)
            all.push_back(observer);
        return all;
    }

    // Calls the observers on a copy and without the mutex, so that one may call back into the host
    // or drop its observation; the mutex is not recursive. An observer removed after the copy was
    // taken can still be told once. Callers must not hold the mutex.
    void tell(Change change) {
        std::vector<std::function<void(Change)>> all;
        {
            std::lock_guard lock(mutex);
            all = observersLocked();
        }
        for (const auto& observer : all)
            observer(change);
    }

    mutable std::mutex mutex;
    const std::function<std::uint64_t()> clock;
    // Devices and processes draw from this one counter, so an id names one or the other: a first
    // device gets 100 and a process added next gets 101.
    ObjectID nextObject = kFirstSimulatedObject;
    std::map<ObjectID, Device> devices;
    // 0 matches no device, so a new host has no default until the test sets one.
    ObjectID defaultInput = 0;
    ObjectID defaultOutput = 0;
    std::vector<Process> processes;
    // Mutable, like the counts, because const queries use up failures and are counted too.
    mutable std::map<Call, Failure> failures;
    mutable std::map<Call, int> callCounts;
    Format outputFormat{48000, 2};
    Format inputFormat{48000, 1};
    std::map<std::uint64_t, Active> recordings;
    std::uint64_t nextRecording = 1;
    std::map<std::uint64_t, std::function<void(Change)>> observers;
    std::uint64_t nextObserver = 1;
    // What the latest record() asked for, kept even when that call failed.
    std::optional<Source> lastSource;
};

namespace {

// A recording of the simulated host: stopping it removes it from the host's list.
class SimulatedStream final : public AudioHost::Recording::Stream {
public:
    SimulatedStream(std::shared_ptr<SimulatedAudioHost::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    // False both after stop(), when the entry is gone, and after the host ended the recording,
    // when the entry is only marked.
    bool isActive() const override {
        std::lock_guard lock(state_->mutex);
        const auto found = state_->recordings.find(id_);
        return found != state_->recordings.end() && found->second.active;
    }
    void stop() override {
        std::lock_guard lock(state_->mutex);
        // Erasing an id that is already gone does nothing, so stopping twice is harmless.
        state_->recordings.erase(id_);
    }

private:
    std::shared_ptr<SimulatedAudioHost::State> state_;
    std::uint64_t id_;
};

}  // namespace

SimulatedAudioHost::SimulatedAudioHost(std::function<std::uint64_t()> clock)
    : state_(std::make_shared<State>(std::move(clock))) {}

AudioHost::ObjectID SimulatedAudioHost::addDevice(std::string name, std::string uid) {
    std::lock_guard lock(state_->mutex);
    const ObjectID id = state_->nextObject++;
    state_->devices[id] = {std::move(uid), std::move(name)};
    return id;
}

// The id is not checked: 0 or an unknown one stands for having no default device. Observers are
// told even when the value stays the same, and only after the lock is released, since tell() takes
// it again.
void SimulatedAudioHost::setDefaultDevice(Direction direction, ObjectID device) {
    {
        std::lock_guard lock(state_->mutex);
        (direction == Direction::input ? state_->defaultInput : state_->defaultOutput) = device;
    }
    state_->tell(direction == Direction::input ? Change::defaultInput : Change::defaultOutput);
}

void SimulatedAudioHost::devicesChanged() {
    state_->tell(Change::devices);
}

AudioHost::ObjectID SimulatedAudioHost::addProcess(int pid, std::string bundleID,
                                                   bool runningInput) {
    std::lock_guard lock(state_->mutex);
    const ObjectID id = state_->nextObject++;
    state_->processes.push_back({id, pid, std::move(bundleID), runningInput});
    return id;
}

void SimulatedAudioHost::fail(Call call, AudioError error, int times) {
    std::lock_guard lock(state_->mutex);
    // Zero times means no failure is added; one scripted earlier for the same call stays in place.
    if (times == 0) return;
    // Replaces what was scripted for this call, so failures for one call do not queue up.
    state_->failures[call] = {error, times};
}

void SimulatedAudioHost::clearFailures() {
    std::lock_guard lock(state_->mutex);
    state_->failures.clear();
}

// Affects later recordings only, since each keeps the format chosen when it began.
void SimulatedAudioHost::setFormat(Direction direction, const Format& format) {
    std::lock_guard lock(state_->mutex);
    (direction == Direction::input ? state_->inputFormat : state_->outputFormat) = format;
}

// Hands one buffer to each active recording in the given direction and returns false when there is
// none. True means the buffer was queued, not that a handler has seen it.
bool SimulatedAudioHost::push(Direction direction, const std::vector<float>& frames,
                              std::uint64_t hostTime) {
    // Collected under the lock and used after it, so the queues are not entered with the mutex
    // held.
    std::vector<State::Active> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [id, recording] : state_->recordings) {
            if (recording.active && recording.direction == direction) targets.push_back(recording);
        }
    }
    if (targets.empty()) return false;
    // One copy of the frames is shared by all targets, because the caller's vector may be gone
    // when the handlers run.
    const auto owned = std::make_shared<const std::vector<float>>(frames);
    for (auto& target : targets) {
        target.queue->async([handler = target.handler, format = target.format, owned, hostTime] {
            (*handler)(std::span<const float>(*owned), format, hostTime);
        });
    }
    return true;
}

// Acts as the system taking the recordings away. They are marked and not erased, so liveObjects()
// still counts them until their streams are stopped. Observers are told even if no recording
// matched.
void SimulatedAudioHost::endRecordings(Direction direction) {
    {
        std::lock_guard lock(state_->mutex);
        for (auto& [id, recording] : state_->recordings) {
            if (recording.direction == direction) recording.active = false;
        }
    }
    state_->tell(Change::recordingEnded);
}

// Recordings not yet stopped plus observers not yet removed; a test can expect 0 after its cleanup
// to show that nothing leaked.
std::size_t SimulatedAudioHost::liveObjects() const {
    std::lock_guard lock(state_->mutex);
    return state_->recordings.size() + state_->observers.size();
}

int SimulatedAudioHost::calls(Call call) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->callCounts.find(call);
    return found == state_->callCounts.end() ? 0 : found->second;
}

std::optional<AudioHost::Source> SimulatedAudioHost::lastSource() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastSource;
}

std::uint64_t SimulatedAudioHost::currentHostTime() const {
    // The clock is const and set once, so it is read without the mutex.
    return state_->clock();
}

// Checks in a fixed order: scripted failure, default device, then the processes asked for. The
// recording is entered in the state only after these pass, so a failed call leaves nothing to
// clean up.
Expected<AudioHost::Recording, AudioError> SimulatedAudioHost::record(const Source& source,
                                                                      const Format& format,
                                                                      SerialQueue& queue,
                                                                      Handler handler) {
    std::lock_guard lock(state_->mutex);
    state_->lastSource = source;
    const bool voice =
        source.kind == Source::Kind::input && source.voiceProcessing == VoiceProcessing::on;
    // Input with voice processing on is counted and failed under its own call, so
    // calls(Call::record) does not include it.
    if (const auto error = state_->scriptedLocked(voice ? Call::voiceProcessing : Call::record))
        return Unexpected(*error);
    const Direction direction = directionOf(source);
    const ObjectID deviceID =
        direction == Direction::input ? state_->defaultInput : state_->defaultOutput;
    const auto device = state_->devices.find(deviceID);
    if (device == state_->devices.end())
        return Unexpected(AudioError{AudioError::Code::noDevice, kNoEntity});
    if (source.kind == Source::Kind::processes) {
        // One known process is enough. An empty list has none and is refused with noProcess.
        const bool known =
            std::any_of(source.processes.begin(), source.processes.end(), [this](ObjectID object) {
                return std::any_of(state_->processes.begin(), state_->processes.end(),
                                   [object](const auto& p) { return p.object == object; });
            });
        if (!known) return Unexpected(AudioError{AudioError::Code::noProcess, kNoEntity});
    }
    const Format own = direction == Direction::input ? state_->inputFormat : state_->outputFormat;
    // An invalid format means no preference, and the recording then takes the host's own format
    // for that direction.
    const Format chosen = format.isValid() ? format : own;
    const std::uint64_t id = state_->nextRecording++;
    state_->recordings.emplace(
        id, State::Active{.direction = direction,
                          .format = chosen,
                          .queue = &queue,
                          .handler = std::make_shared<const Handler>(std::move(handler)),
                          .active = true});
    return Recording(chosen, device->second, std::make_unique<SimulatedStream>(state_, id));
}

Expected<std::optional<AudioHost::Device>, AudioError> SimulatedAudioHost::defaultDevice(
    Direction direction) const {
    std::lock_guard lock(state_->mutex);
    if (const auto error = state_->scriptedLocked(Call::defaultDevice)) return Unexpected(*error);
    const ObjectID id =
        direction == Direction::input ? state_->defaultInput : state_->defaultOutput;
    const auto found = state_->devices.find(id);
    // Having no default device is a successful empty answer here, whereas record() reports it as
    // an error.
    if (found == state_->devices.end()) return std::optional<Device>();
    return std::optional<Device>(found->second);
}

// An unknown pid is not an error: the answer is 0, which no object has. When a pid was added
// twice, the first entry wins.
Expected<AudioHost::ObjectID, AudioError> SimulatedAudioHost::translatePID(int pid) const {
    std::lock_guard lock(state_->mutex);
    if (const auto error = state_->scriptedLocked(Call::translatePID)) return Unexpected(*error);
    for (const auto& entry : state_->processes) {
        if (entry.pid == pid) return entry.object;
    }
    return ObjectID{0};
}

Expected<std::vector<AudioHost::ObjectID>, AudioError> SimulatedAudioHost::processObjects() const {
    std::lock_guard lock(state_->mutex);
    if (const auto error = state_->scriptedLocked(Call::processObjects)) return Unexpected(*error);
    std::vector<ObjectID> objects;
    for (const auto& entry : state_->processes)
        objects.push_back(entry.object);
    return objects;
}

// Neither counted nor open to scripted failures, like processIsRunningInput(); only an unknown
// object gives an error.
Expected<std::string, AudioError> SimulatedAudioHost::processBundleID(ObjectID process) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->processes) {
        if (entry.object == process) return entry.bundleID;
    }
    return Unexpected(AudioError{AudioError::Code::noProcess, kNoEntity});
}

Expected<bool, AudioError> SimulatedAudioHost::processIsRunningInput(ObjectID process) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->processes) {
        if (entry.object == process) return entry.runningInput;
    }
    return Unexpected(AudioError{AudioError::Code::noProcess, kNoEntity});
}

Expected<AudioHost::Observation, AudioError> SimulatedAudioHost::observe(
    std::function<void(Change)> observer) {
    std::lock_guard lock(state_->mutex);
    if (const auto error = state_->scriptedLocked(Call::observe)) return Unexpected(*error);
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    // Holds the state weakly, so an observation kept longer than the host and its streams does not
    // keep the state alive, and its removal then does nothing.
    return Observation([weak = std::weak_ptr<State>(state_), id] {
        if (const auto state = weak.lock()) {
            std::lock_guard held(state->mutex);
            state->observers.erase(id);
        }
    });
}

}  // namespace varn::testing
