#include "PulseAudioHost.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "NoDeviceHost.h"
#include "PulseConnection.h"
#include "PulseInputEngine.h"
#include "PulseRecordStream.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

constexpr AudioHost::ObjectID kFirstPulseObject = 100;
constexpr const char* kTapStreamName = "Varn Meetings";

using Connection = PulseConnection;
using Event = PulseConnection::Event;

}  // namespace

struct PulseAudioHost::State : std::enable_shared_from_this<State> {
    enum class DeviceKind { sink, source };
    // A playback stream as a process object; the index counts within one connection.
    struct Process {
        std::uint64_t generation = 0;
        std::uint32_t index = PA_INVALID_INDEX;
        StreamApplication application;
    };
    struct Tap {
        TapDescription description;
        // The one stream recorded alone, when the tap names one process.
        std::optional<Process> follow;
        // The sink whose whole mix is recorded; empty: the aggregate's master device.
        std::string sink;
        StreamFormat format;
    };
    struct Aggregate {
        ObjectID tap = 0;
        std::string master;
    };
    struct Proc {
        ObjectID device = 0;
        SerialQueue* queue = nullptr;
        std::shared_ptr<const IOBlock> block;
        bool started = false;
        std::unique_ptr<PulseRecordStream> stream;
    };
    struct Listener {
        SystemProperty property;
        std::function<void()> block;
    };

    explicit State(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}

    // --- Under `mutex` ---
    ObjectID deviceObjectLocked(DeviceKind kind, const std::string& name) {
        const auto key = std::make_pair(kind, name);
        if (const auto found = deviceIDs.find(key); found != deviceIDs.end()) return found->second;
        const ObjectID id = nextObject++;
        deviceIDs.emplace(key, id);
        devices.emplace(id, key);
        return id;
    }

    ObjectID processObjectLocked(std::uint64_t generation, const Connection::StreamInfo& stream) {
        const auto key = std::make_pair(generation, stream.index);
        if (const auto found = processIDs.find(key); found != processIDs.end())
            return found->second;
        const ObjectID id = nextObject++;
        processIDs.emplace(key, id);
        processes.emplace(id, Process{generation, stream.index, stream.application});
        return id;
    }

    // The playback stream a process object stands for now: the same stream while the server
    // has it, else another one of the same process.
    static std::optional<Connection::StreamInfo> streamOf(
        const Process& process, std::uint64_t generation,
        const std::vector<Connection::StreamInfo>& streams) {
        for (const auto& stream : streams) {
            if (process.generation == generation && stream.index == process.index) return stream;
        }
        if (!process.application.pid) return std::nullopt;
        for (const auto& stream : streams) {
            if (stream.application.pid == process.application.pid &&
                stream.application.isSameApplication(process.application))
                return stream;
        }
        return std::nullopt;
    }

    static const Connection::Device* named(const std::vector<Connection::Device>& devices,
                                           const std::string& name) {
        const auto found =
            std::find_if(devices.begin(), devices.end(),
                         [&name](const auto& device) { return device.name == name; });
        return found != devices.end() ? &*found : nullptr;
    }

    static const Connection::Device* indexed(const std::vector<Connection::Device>& devices,
                                             std::uint32_t index) {
        const auto found =
            std::find_if(devices.begin(), devices.end(),
                         [index](const auto& device) { return device.index == index; });
        return found != devices.end() ? &*found : nullptr;
    }

    Status serverStatus() const { return Connection::statusOf(connection->lastError()); }

    // The source a proc records and, for a tap of one stream, that stream.
    Status resolveLocked(const Tap& tap, const Aggregate& aggregate, std::string& source,
                         std::optional<std::uint32_t>& monitorStream) {
        const auto sinks = connection->sinks();
        if (!sinks) return serverStatus();
        const Connection::Device* sink = nullptr;
        if (tap.follow) {
            const auto inputs = connection->sinkInputs();
            if (!inputs) return serverStatus();
            const auto stream = streamOf(*tap.follow, connection->generation(), *inputs);
            if (!stream) return kBadObject;
            sink = indexed(*sinks, stream->device);
            monitorStream = stream->index;
        } else {
            sink = named(*sinks, tap.sink.empty() ? aggregate.master : tap.sink);
        }
        if (sink == nullptr) return Connection::statusOf(PA_ERR_NOENTITY);
        source = sink->monitorSource;
        return 0;
    }

    Status attachLocked(ProcID id, Proc& proc) {
        const auto aggregate = aggregates.find(proc.device);
        if (aggregate == aggregates.end()) return kBadObject;
        const auto tap = taps.find(aggregate->second.tap);
        if (tap == taps.end()) return kBadObject;
        PulseRecordStream::Request request{.source = {},
                                           .monitorStream = std::nullopt,
                                           .rate = tap->second.format.sampleRate,
                                           .channels = tap->second.format.channelsPerFrame,
                                           .fragmentFrames = kTapFragmentFrames,
                                           .name = kTapStreamName};
        if (const auto status = resolveLocked(tap->second, aggregate->second, request.source,
                                              request.monitorStream);
            status != 0)
            return status;
        const std::uint32_t channels = request.channels;
        auto deliver = [queue = proc.queue, block = proc.block, channels](
                           std::vector<float>&& samples, std::uint64_t hostTime) {
            queue->async([block, channels, hostTime, owned = std::move(samples)] {
                const Buffer buffer{owned.data(),
                                    static_cast<std::uint32_t>(owned.size() * sizeof(float)),
                                    channels};
                (*block)(std::span<const Buffer>(&buffer, 1), Time{hostTime, true});
            });
        };
        // On libpulse's thread, which must never hold the last reference to anything: the
        // connection outlives the stream (its owner resets it first), the state is held weakly.
        auto ended = [weak = weak_from_this(), events = connection.get(), id] {
            events->post([weak, id] {
                if (const auto state = weak.lock()) state->procEnded(id);
            });
        };
        const auto held = connection->lock();
        return PulseRecordStream::open(*connection, request, std::move(deliver), std::move(ended),
                                       proc.stream);
    }

    void detachLocked(Proc& proc) {
        const auto held = connection->lock();
        if (proc.stream) proc.stream->drain();
        proc.stream.reset();
    }

    // Started procs whose stream ended record again where their target now plays.
    void reattachLocked() {
        for (auto& [id, proc] : procs) {
            if (!proc.started) continue;
            {
                const auto held = connection->lock();
                if (proc.stream && proc.stream->alive()) continue;
                proc.stream.reset();
            }
            (void)attachLocked(id, proc);
        }
    }

    std::vector<std::function<void()>> listenersLocked(
        std::initializer_list<SystemProperty> properties) const {
        std::vector<std::function<void()>> blocks;
        for (const auto& [id, listener] : listeners) {
            if (std::find(properties.begin(), properties.end(), listener.property) !=
                properties.end())
                blocks.push_back(listener.block);
        }
        return blocks;
    }

    // --- On the connection's events queue ---
    void procEnded(ProcID id) {
        std::lock_guard guard(mutex);
        const auto found = procs.find(id);
        if (found == procs.end() || !found->second.started) return;
        {
            const auto held = connection->lock();
            if (found->second.stream && found->second.stream->alive()) return;
            found->second.stream.reset();
        }
        (void)attachLocked(id, found->second);
    }

    void handle(Event event, std::uint32_t index) {
        std::vector<std::function<void()>> blocks;
        {
            std::lock_guard guard(mutex);
            switch (event) {
                case Event::serverChanged: {
                    const auto now = connection->defaults();
                    const auto before = std::exchange(defaults, now);
                    const auto sink = [](const auto& d) { return d ? d->sink : std::string(); };
                    const auto source = [](const auto& d) { return d ? d->source : std::string(); };
                    if (sink(before) != sink(now))
                        blocks = listenersLocked({SystemProperty::defaultOutputDevice});
                    if (source(before) != source(now)) {
                        for (auto& block : listenersLocked({SystemProperty::defaultInputDevice}))
                            blocks.push_back(std::move(block));
                    }
                    break;
                }
                case Event::devicesChanged:
                    reattachLocked();
                    blocks = listenersLocked({SystemProperty::devices});
                    break;
                case Event::playbackStreamAdded:
                case Event::playbackStreamChanged:
                    reattachLocked();
                    break;
                case Event::playbackStreamRemoved:
                    if (const auto found = processIDs.find({connection->generation(), index});
                        found != processIDs.end()) {
                        processes.erase(found->second);
                        processIDs.erase(found);
                    }
                    break;
                case Event::connectionLost:
                    defaults.reset();
                    blocks = listenersLocked({SystemProperty::defaultInputDevice,
                                              SystemProperty::defaultOutputDevice,
                                              SystemProperty::devices});
                    break;
                case Event::connectionRestored:
                    defaults = connection->defaults();
                    reattachLocked();
                    blocks = listenersLocked({SystemProperty::defaultInputDevice,
                                              SystemProperty::defaultOutputDevice,
                                              SystemProperty::devices});
                    break;
            }
        }
        for (const auto& block : blocks)
            block();
    }

    const std::shared_ptr<Connection> connection;
    NoDeviceHost offline;
    std::uint64_t observer = 0;

    mutable std::mutex mutex;
    ObjectID nextObject = kFirstPulseObject;
    std::map<std::pair<DeviceKind, std::string>, ObjectID> deviceIDs;
    std::map<ObjectID, std::pair<DeviceKind, std::string>> devices;
    std::map<std::pair<std::uint64_t, std::uint32_t>, ObjectID> processIDs;
    std::map<ObjectID, Process> processes;
    std::map<ObjectID, Tap> taps;
    std::map<ObjectID, Aggregate> aggregates;
    std::map<ProcID, Proc> procs;
    ProcID nextProc = 1;
    std::map<ListenerID, Listener> listeners;
    ListenerID nextListener = 1;
    std::optional<Connection::Defaults> defaults;
};

PulseAudioHost::PulseAudioHost(std::shared_ptr<PulseConnection> connection)
    : state_(std::make_shared<State>(std::move(connection))) {
    state_->defaults = state_->connection->defaults();
    state_->observer = state_->connection->addObserver(
        [weak = std::weak_ptr<State>(state_)](Event event, std::uint32_t index) {
            if (const auto state = weak.lock()) state->handle(event, index);
        });
}

PulseAudioHost::~PulseAudioHost() {
    state_->connection->removeObserver(state_->observer);
    std::lock_guard guard(state_->mutex);
    const auto held = state_->connection->lock();
    for (auto& [id, proc] : state_->procs)
        proc.stream.reset();
}

std::uint64_t PulseAudioHost::currentHostTime() const {
    return HostClock::now();
}

AudioHost::Status PulseAudioHost::translatePID(int pid, ObjectID& process) const {
    std::lock_guard guard(state_->mutex);
    process = 0;
    const auto streams = state_->connection->sinkInputs();
    if (!streams) return state_->offline.translatePID(pid, process);
    const std::uint64_t generation = state_->connection->generation();
    for (const auto& stream : *streams) {
        if (stream.application.pid == pid) {
            process = state_->processObjectLocked(generation, stream);
            break;
        }
    }
    return 0;
}

AudioHost::Status PulseAudioHost::processObjects(std::vector<ObjectID>& processes) const {
    std::lock_guard guard(state_->mutex);
    processes.clear();
    const auto streams = state_->connection->sinkInputs();
    if (!streams) return state_->offline.processObjects(processes);
    const std::uint64_t generation = state_->connection->generation();
    for (const auto& stream : *streams)
        processes.push_back(state_->processObjectLocked(generation, stream));
    return 0;
}

AudioHost::Status PulseAudioHost::processBundleID(ObjectID process, std::string& bundleID) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return kBadObject;
    bundleID = found->second.application.bundleID();
    return 0;
}

AudioHost::Status PulseAudioHost::processIsRunningInput(ObjectID process, bool& running) const {
    std::lock_guard guard(state_->mutex);
    running = false;
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return kBadObject;
    const auto outputs = state_->connection->sourceOutputs();
    const auto sources = state_->connection->sources();
    if (!outputs || !sources) return state_->offline.processIsRunningInput(process, running);
    // Recording a monitor (as this program's own taps do) is no use of an input. An
    // application may record in another process than the one it plays in.
    running = std::any_of(outputs->begin(), outputs->end(), [&](const auto& output) {
        const auto* source = State::indexed(*sources, output.device);
        return output.application.isSameApplication(found->second.application) &&
               source != nullptr && !source->monitorOf;
    });
    return 0;
}

AudioHost::Status PulseAudioHost::defaultDevice(bool input, ObjectID& device) const {
    std::lock_guard guard(state_->mutex);
    device = 0;
    const auto defaults = state_->connection->defaults();
    if (!defaults) return state_->offline.defaultDevice(input, device);
    if (!input) {
        if (!defaults->sink.empty())
            device = state_->deviceObjectLocked(State::DeviceKind::sink, defaults->sink);
        return 0;
    }
    const auto sources = state_->connection->sources();
    if (!sources) return state_->offline.defaultDevice(input, device);
    // A monitor is no input: without a microphone there is no default input.
    const auto* source = State::named(*sources, defaults->source);
    if (source != nullptr && !source->monitorOf)
        device = state_->deviceObjectLocked(State::DeviceKind::source, source->name);
    return 0;
}

AudioHost::Status PulseAudioHost::deviceName(ObjectID device, std::string& name) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->devices.find(device);
    if (found == state_->devices.end()) return kBadObject;
    const auto& [kind, deviceName] = found->second;
    const auto list = kind == State::DeviceKind::sink ? state_->connection->sinks()
                                                      : state_->connection->sources();
    if (!list) return state_->offline.deviceName(device, name);
    const auto* entry = State::named(*list, deviceName);
    if (entry == nullptr) return kBadObject;
    name = entry->description.empty() ? entry->name : entry->description;
    return 0;
}

AudioHost::Status PulseAudioHost::deviceUID(ObjectID device,
                                            std::optional<std::string>& uid) const {
    std::lock_guard guard(state_->mutex);
    uid.reset();
    const auto found = state_->devices.find(device);
    if (found == state_->devices.end()) {
        // Device 0 (no default) is unknown here and to the device-less host alike.
        return device == 0 ? state_->offline.deviceUID(device, uid) : kBadObject;
    }
    const auto& [kind, deviceName] = found->second;
    const auto list = kind == State::DeviceKind::sink ? state_->connection->sinks()
                                                      : state_->connection->sources();
    if (!list) return state_->offline.deviceUID(device, uid);
    if (State::named(*list, deviceName) == nullptr) return kBadObject;
    uid = deviceName;
    return 0;
}

AudioHost::Status PulseAudioHost::createProcessTap(const TapDescription& description,
                                                   ObjectID& tap) {
    std::lock_guard guard(state_->mutex);
    tap = 0;
    auto& connection = *state_->connection;
    const auto sinks = connection.sinks();
    const auto inputs = connection.sinkInputs();
    const auto defaults = connection.defaults();
    if (!sinks || !inputs || !defaults) return state_->offline.createProcessTap(description, tap);

    State::Tap made{.description = description, .follow = {}, .sink = {}, .format = {}};
    const Connection::Device* sink = State::named(*sinks, defaults->sink);
    if (description.kind == TapDescription::Kind::stereoMixdown && !description.processes.empty()) {
        std::vector<State::Process> targets;
        for (const ObjectID object : description.processes) {
            if (const auto found = state_->processes.find(object); found != state_->processes.end())
                targets.push_back(found->second);
        }
        // The sink of the first target that still plays decides where the tap listens.
        std::optional<Connection::StreamInfo> playing;
        for (const auto& target : targets) {
            if ((playing = State::streamOf(target, connection.generation(), *inputs))) break;
        }
        if (!playing) return kBadObject;
        sink = State::indexed(*sinks, playing->device);
        if (targets.size() == 1) {
            made.follow = targets.front();
        } else if (sink != nullptr) {
            // The server restricts a monitor to one stream only: several are recorded as the
            // mix of their sink.
            made.sink = sink->name;
        }
    }
    if (sink == nullptr) return Connection::statusOf(PA_ERR_NOENTITY);
    made.format = StreamFormat::float32(sink->rate, sink->channels, true);
    tap = state_->nextObject++;
    state_->taps.emplace(tap, std::move(made));
    return 0;
}

AudioHost::Status PulseAudioHost::tapFormat(ObjectID tap, StreamFormat& format) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->taps.find(tap);
    if (found == state_->taps.end()) return kBadObject;
    format = found->second.format;
    return 0;
}

AudioHost::Status PulseAudioHost::destroyProcessTap(ObjectID tap) {
    std::lock_guard guard(state_->mutex);
    return state_->taps.erase(tap) == 1 ? 0 : kBadObject;
}

AudioHost::Status PulseAudioHost::createAggregateDevice(const Json& description, ObjectID& device) {
    std::lock_guard guard(state_->mutex);
    device = 0;
    const auto master = description.find("master");
    const auto tapList = description.find("taps");
    if (master == description.end() || !master->is_string() || tapList == description.end() ||
        !tapList->is_array() || tapList->empty() || !(*tapList)[0].is_object() ||
        !(*tapList)[0].contains("uid") || !(*tapList)[0]["uid"].is_string())
        return kIllegalOperation;
    const std::string uuid = (*tapList)[0]["uid"].get<std::string>();
    const auto tap = std::find_if(state_->taps.begin(), state_->taps.end(), [&uuid](const auto& t) {
        return t.second.description.uuid == uuid;
    });
    if (tap == state_->taps.end()) return kBadObject;
    device = state_->nextObject++;
    state_->aggregates.emplace(device, State::Aggregate{tap->first, master->get<std::string>()});
    return 0;
}

AudioHost::Status PulseAudioHost::destroyAggregateDevice(ObjectID device) {
    std::lock_guard guard(state_->mutex);
    if (state_->aggregates.erase(device) == 0) return kBadObject;
    for (auto proc = state_->procs.begin(); proc != state_->procs.end();) {
        if (proc->second.device != device) {
            ++proc;
            continue;
        }
        state_->detachLocked(proc->second);
        proc = state_->procs.erase(proc);
    }
    return 0;
}

AudioHost::Status PulseAudioHost::createIOProc(ObjectID device, SerialQueue& queue, IOBlock block,
                                               std::optional<ProcID>& proc) {
    std::lock_guard guard(state_->mutex);
    proc.reset();
    if (!state_->aggregates.contains(device)) return kBadObject;
    const ProcID id = state_->nextProc++;
    state_->procs.emplace(id,
                          State::Proc{.device = device,
                                      .queue = &queue,
                                      .block = std::make_shared<const IOBlock>(std::move(block)),
                                      .started = false,
                                      .stream = nullptr});
    proc = id;
    return 0;
}

AudioHost::Status PulseAudioHost::destroyIOProc(ObjectID device, ProcID proc) {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->procs.find(proc);
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    state_->detachLocked(found->second);
    state_->procs.erase(found);
    return 0;
}

AudioHost::Status PulseAudioHost::startDevice(ObjectID device, ProcID proc) {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->procs.find(proc);
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    if (found->second.started) return 0;
    if (!state_->connection->ready()) return state_->offline.startDevice(device, proc);
    if (const auto status = state_->attachLocked(proc, found->second); status != 0) return status;
    found->second.started = true;
    return 0;
}

AudioHost::Status PulseAudioHost::stopDevice(ObjectID device, ProcID proc) {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->procs.find(proc);
    if (found == state_->procs.end() || found->second.device != device) return kBadObject;
    found->second.started = false;
    state_->detachLocked(found->second);
    return 0;
}

AudioHost::Status PulseAudioHost::addListener(SystemProperty property, std::function<void()> block,
                                              ListenerID& listener) {
    std::lock_guard guard(state_->mutex);
    listener = state_->nextListener++;
    state_->listeners.emplace(listener, State::Listener{property, std::move(block)});
    return 0;
}

AudioHost::Status PulseAudioHost::removeListener(ListenerID listener) {
    std::lock_guard guard(state_->mutex);
    return state_->listeners.erase(listener) == 1 ? 0 : kBadObject;
}

std::unique_ptr<InputEngine> PulseAudioHost::makeInputEngine() {
    return std::make_unique<PulseInputEngine>(state_->connection);
}

}  // namespace varn
