#include "PulseAudioHost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "PulseConnection.h"
#include "PulseRecordStream.h"
#include "PulseSources.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

constexpr AudioHost::ObjectID kFirstPulseObject = 100;
constexpr const char* kOutputStreamName = "Varn Meetings";
constexpr const char* kInputStreamName = "Varn Mikrofon";

using Connection = PulseConnection;
using Event = PulseConnection::Event;

AudioError noEntity(AudioError::Code code) {
    return {code, PA_ERR_NOENTITY};
}

}  // namespace

struct PulseAudioHost::State : std::enable_shared_from_this<State> {
    // A playback stream as a process object; the index counts within one connection.
    struct Process {
        std::uint64_t generation = 0;
        std::uint32_t index = PA_INVALID_INDEX;
        std::optional<int> pid;
        std::string binary;
    };
    // One recording's host side.
    struct Active {
        // The one stream recorded alone, followed from sink to sink.
        std::optional<Process> follow;
        PulseRecordStream::Request request;
        SerialQueue* queue = nullptr;
        std::shared_ptr<const Handler> handler;
        std::uint64_t generation = 0;
        // Under the connection's lock.
        std::unique_ptr<PulseRecordStream> stream;
        bool ended = false;
    };

    explicit State(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}

    // --- Under `mutex` ---
    ObjectID processObjectLocked(std::uint64_t generation, const Connection::StreamInfo& stream) {
        const auto key = std::make_pair(generation, stream.index);
        if (const auto found = processIDs.find(key); found != processIDs.end())
            return found->second;
        const ObjectID id = nextObject++;
        processIDs.emplace(key, id);
        processes.emplace(id, Process{generation, stream.index, stream.pid, stream.binary});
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
        if (!process.pid) return std::nullopt;
        for (const auto& stream : streams) {
            if (stream.pid == process.pid && stream.binary == process.binary) return stream;
        }
        return std::nullopt;
    }

    // The first target's stream that plays to a sink, and that sink. PipeWire lists a new
    // stream before it routes it (its sink index invalid at first): a target whose streams are
    // all unrouted is waited for, until the server routes one or kRoutingSeconds pass. Not
    // under `mutex`: the events that end the wait are handled under it.
    Expected<std::pair<Connection::StreamInfo, Connection::Device>, AudioError> routed(
        const std::vector<Process>& targets) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kRoutingSeconds);
        for (;;) {
            std::uint64_t seen = 0;
            {
                std::lock_guard guard(routingMutex);
                seen = streamEvents;
            }
            const auto inputs = connection->sinkInputs();
            if (!inputs) return Unexpected(inputs.error());
            const auto sinks = connection->sinks();
            if (!sinks) return Unexpected(sinks.error());
            bool playing = false;
            for (const auto& target : targets) {
                const auto stream = streamOf(target, connection->generation(), *inputs);
                if (!stream) continue;
                playing = true;
                if (const auto* sink = pulsesources::indexed(*sinks, stream->device))
                    return std::pair(*stream, *sink);
            }
            std::unique_lock guard(routingMutex);
            if (!playing ||
                !routingChanged.wait_until(guard, deadline, [&] { return streamEvents != seen; }))
                return Unexpected(noEntity(AudioError::Code::noProcess));
        }
    }

    // Where a recording of one followed process records now: the monitor of its stream's sink,
    // restricted to that stream.
    Expected<void, AudioError> resolveLocked(Active& active) {
        const auto inputs = connection->sinkInputs();
        if (!inputs) return Unexpected(inputs.error());
        const auto sinks = connection->sinks();
        if (!sinks) return Unexpected(sinks.error());
        const auto stream = streamOf(*active.follow, connection->generation(), *inputs);
        if (!stream) return Unexpected(noEntity(AudioError::Code::noProcess));
        const auto* sink = pulsesources::indexed(*sinks, stream->device);
        if (sink == nullptr) return Unexpected(noEntity(AudioError::Code::noProcess));
        active.request.source = sink->monitorSource;
        active.request.monitorStream = stream->index;
        return {};
    }

    Expected<void, AudioError> openLocked(std::uint64_t id, Active& active) {
        if (active.follow) {
            if (auto resolved = resolveLocked(active); !resolved) return resolved;
        }
        const Format format{active.request.rate, active.request.channels};
        auto deliver = [queue = active.queue, handler = active.handler, format](
                           std::vector<float>&& frames, std::uint64_t hostTime) {
            queue->async([handler, format, hostTime, owned = std::move(frames)] {
                (*handler)(std::span<const float>(owned), format, hostTime);
            });
        };
        // On libpulse's thread, which must never hold the last reference to anything: the
        // connection outlives the stream (its owner resets it first), the state is held weakly.
        auto ended = [weak = weak_from_this(), events = connection.get(), id] {
            events->post([weak, id] {
                if (const auto state = weak.lock()) state->streamEnded(id);
            });
        };
        const auto held = connection->lock();
        auto opened = PulseRecordStream::open(*connection, active.request, std::move(deliver),
                                              std::move(ended));
        if (!opened) return Unexpected(opened.error());
        active.stream = std::move(*opened);
        return {};
    }

    // Followed recordings whose stream went record again where their process now plays.
    void reattachLocked() {
        for (auto& [id, active] : recordings) {
            if (!active.follow || active.ended) continue;
            {
                const auto held = connection->lock();
                if (active.stream && active.stream->alive()) continue;
                active.stream.reset();
            }
            (void)openLocked(id, active);
        }
    }

    bool isActive(std::uint64_t id) {
        std::lock_guard guard(mutex);
        const auto found = recordings.find(id);
        if (found == recordings.end() || found->second.ended) return false;
        const auto held = connection->lock();
        if (found->second.stream && found->second.stream->alive()) return true;
        // A followed process between two of its streams still counts.
        return found->second.follow && connection->connected() &&
               connection->generation() == found->second.generation;
    }

    void stop(std::uint64_t id) {
        std::lock_guard guard(mutex);
        const auto found = recordings.find(id);
        if (found == recordings.end()) return;
        {
            const auto held = connection->lock();
            if (found->second.stream) found->second.stream->drain();
            found->second.stream.reset();
        }
        recordings.erase(found);
    }

    void tell(Change change) {
        std::vector<std::function<void(Change)>> all;
        {
            std::lock_guard guard(observersMutex);
            for (const auto& [id, observer] : observers)
                all.push_back(observer);
        }
        for (const auto& observer : all)
            observer(change);
    }

    // --- On the connection's events queue ---
    void streamEnded(std::uint64_t id) {
        {
            std::lock_guard guard(mutex);
            const auto found = recordings.find(id);
            if (found == recordings.end() || found->second.ended) return;
            auto& active = found->second;
            {
                const auto held = connection->lock();
                if (active.stream && active.stream->alive()) return;
                active.stream.reset();
            }
            const bool sameServer =
                connection->connected() && connection->generation() == active.generation;
            if (active.follow && sameServer) {
                // Waits for its process's next stream if this did not find one.
                (void)openLocked(id, active);
                return;
            }
            active.ended = true;
        }
        tell(Change::recordingEnded);
    }

    void handle(Event event, std::uint32_t index) {
        if (event == Event::playbackStreamAdded || event == Event::playbackStreamChanged ||
            event == Event::devicesChanged) {
            // First, so that a record() waiting for a stream's routing (holding `mutex`) hears
            // of it.
            std::lock_guard guard(routingMutex);
            ++streamEvents;
            routingChanged.notify_all();
        }
        std::vector<Change> changes;
        {
            std::lock_guard guard(mutex);
            switch (event) {
                case Event::serverChanged: {
                    auto now = connection->defaults();
                    const std::optional<Connection::Defaults> current =
                        now ? std::optional<Connection::Defaults>(*now) : std::nullopt;
                    const auto before = std::exchange(defaults, current);
                    const auto sink = [](const auto& d) { return d ? d->sink : std::string(); };
                    const auto source = [](const auto& d) { return d ? d->source : std::string(); };
                    if (sink(before) != sink(current)) changes.push_back(Change::defaultOutput);
                    if (source(before) != source(current)) changes.push_back(Change::defaultInput);
                    break;
                }
                case Event::devicesChanged:
                    reattachLocked();
                    changes.push_back(Change::devices);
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
                    changes.push_back(Change::server);
                    break;
                case Event::connectionRestored: {
                    auto now = connection->defaults();
                    defaults = now ? std::optional<Connection::Defaults>(*now) : std::nullopt;
                    changes.push_back(Change::server);
                    break;
                }
            }
        }
        for (const auto change : changes)
            tell(change);
    }

    const std::shared_ptr<Connection> connection;
    std::uint64_t observer = 0;

    mutable std::mutex mutex;
    ObjectID nextObject = kFirstPulseObject;
    std::map<std::pair<std::uint64_t, std::uint32_t>, ObjectID> processIDs;
    std::map<ObjectID, Process> processes;
    std::map<std::uint64_t, Active> recordings;
    std::uint64_t nextRecording = 1;
    std::optional<Connection::Defaults> defaults;

    std::mutex routingMutex;
    std::condition_variable routingChanged;
    std::uint64_t streamEvents = 0;

    std::mutex observersMutex;
    std::map<std::uint64_t, std::function<void(Change)>> observers;
    std::uint64_t nextObserver = 1;
};

namespace {

// A recording of the host, held weakly: the host may go first.
class PulseStream final : public AudioHost::Recording::Stream {
public:
    PulseStream(std::weak_ptr<PulseAudioHost::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    bool isActive() const override {
        const auto state = state_.lock();
        return state && state->isActive(id_);
    }
    void stop() override {
        if (const auto state = state_.lock()) state->stop(id_);
    }

private:
    std::weak_ptr<PulseAudioHost::State> state_;
    std::uint64_t id_;
};

}  // namespace

PulseAudioHost::PulseAudioHost(std::shared_ptr<PulseConnection> connection)
    : state_(std::make_shared<State>(std::move(connection))) {
    if (auto defaults = state_->connection->defaults()) state_->defaults = *defaults;
    state_->observer = state_->connection->addObserver(
        [weak = std::weak_ptr<State>(state_)](Event event, std::uint32_t index) {
            if (const auto state = weak.lock()) state->handle(event, index);
        });
}

PulseAudioHost::~PulseAudioHost() {
    state_->connection->removeObserver(state_->observer);
    std::lock_guard guard(state_->mutex);
    const auto held = state_->connection->lock();
    for (auto& [id, active] : state_->recordings)
        active.stream.reset();
}

std::uint64_t PulseAudioHost::currentHostTime() const {
    return HostClock::now();
}

Expected<AudioHost::Recording, AudioError> PulseAudioHost::record(const Source& source,
                                                                  const Format& format,
                                                                  SerialQueue& queue,
                                                                  Handler handler) {
    auto& connection = *state_->connection;
    State::Active active;
    active.queue = &queue;
    active.handler = std::make_shared<const Handler>(std::move(handler));
    active.generation = connection.generation();
    Format own;
    std::optional<Device> device;

    if (source.kind == Source::Kind::input) {
        const auto chosen = pulsesources::input(connection, source.voiceProcessing);
        if (!chosen) return Unexpected(chosen.error());
        active.request.source = chosen->name;
        active.request.fragmentFrames = kInputFragmentFrames;
        active.request.name = kInputStreamName;
        own = chosen->format;
        device = chosen->device;
    } else {
        const auto sinks = connection.sinks();
        if (!sinks) return Unexpected(sinks.error());
        const Connection::Device* sink = nullptr;
        if (source.kind == Source::Kind::outputMix) {
            const auto defaults = connection.defaults();
            if (!defaults) return Unexpected(defaults.error());
            sink = pulsesources::named(*sinks, defaults->sink);
            if (sink == nullptr) return Unexpected(noEntity(AudioError::Code::noDevice));
        } else {
            std::vector<State::Process> targets;
            {
                std::lock_guard guard(state_->mutex);
                for (const ObjectID object : source.processes) {
                    if (const auto found = state_->processes.find(object);
                        found != state_->processes.end())
                        targets.push_back(found->second);
                }
            }
            // The sink of the first target that plays decides where the recording listens.
            const auto routed = state_->routed(targets);
            if (!routed) return Unexpected(routed.error());
            sink = pulsesources::named(*sinks, routed->second.name);
            if (sink == nullptr) return Unexpected(noEntity(AudioError::Code::noProcess));
            // The server restricts a monitor to one stream only: several are recorded as the
            // mix of their sink.
            if (targets.size() == 1) active.follow = targets.front();
        }
        active.request.source = sink->monitorSource;
        active.request.fragmentFrames = kOutputFragmentFrames;
        active.request.name = kOutputStreamName;
        own = {sink->rate, sink->channels};
        device = Device{sink->name, sink->description.empty() ? sink->name : sink->description};
    }
    const Format chosen = format.isValid() ? format : own;
    active.request.rate = chosen.sampleRate;
    active.request.channels = chosen.channels;

    std::lock_guard guard(state_->mutex);
    const std::uint64_t id = state_->nextRecording++;
    if (auto opened = state_->openLocked(id, active); !opened) return Unexpected(opened.error());
    state_->recordings.emplace(id, std::move(active));
    return Recording(chosen, std::move(device), std::make_unique<PulseStream>(state_, id));
}

Expected<std::optional<AudioHost::Device>, AudioError> PulseAudioHost::defaultDevice(
    Direction direction) const {
    auto& connection = *state_->connection;
    const auto defaults = connection.defaults();
    if (!defaults) return Unexpected(defaults.error());
    const auto list = direction == Direction::output ? connection.sinks() : connection.sources();
    if (!list) return Unexpected(list.error());
    const auto* device = pulsesources::named(
        *list, direction == Direction::output ? defaults->sink : defaults->source);
    // A monitor is no input: without a microphone there is no default input.
    if (device == nullptr || device->monitorOf) return std::optional<Device>();
    return std::optional<Device>(
        Device{device->name, device->description.empty() ? device->name : device->description});
}

Expected<AudioHost::ObjectID, AudioError> PulseAudioHost::translatePID(int pid) const {
    std::lock_guard guard(state_->mutex);
    const auto streams = state_->connection->sinkInputs();
    if (!streams) return Unexpected(streams.error());
    const std::uint64_t generation = state_->connection->generation();
    for (const auto& stream : *streams) {
        if (stream.pid == pid) return state_->processObjectLocked(generation, stream);
    }
    return ObjectID{0};
}

Expected<std::vector<AudioHost::ObjectID>, AudioError> PulseAudioHost::processObjects() const {
    std::lock_guard guard(state_->mutex);
    const auto streams = state_->connection->sinkInputs();
    if (!streams) return Unexpected(streams.error());
    const std::uint64_t generation = state_->connection->generation();
    std::vector<ObjectID> objects;
    for (const auto& stream : *streams)
        objects.push_back(state_->processObjectLocked(generation, stream));
    return objects;
}

Expected<std::string, AudioError> PulseAudioHost::processBundleID(ObjectID process) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return Unexpected(noEntity(AudioError::Code::noProcess));
    return found->second.binary;
}

Expected<bool, AudioError> PulseAudioHost::processIsRunningInput(ObjectID process) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return Unexpected(noEntity(AudioError::Code::noProcess));
    if (!found->second.pid) return false;
    const auto outputs = state_->connection->sourceOutputs();
    if (!outputs) return Unexpected(outputs.error());
    const auto sources = state_->connection->sources();
    if (!sources) return Unexpected(sources.error());
    // Recording a monitor (as this program's own recordings of outputs do) is no use of an
    // input.
    return std::any_of(outputs->begin(), outputs->end(), [&](const auto& output) {
        const auto* source = pulsesources::indexed(*sources, output.device);
        return output.pid == found->second.pid && source != nullptr && !source->monitorOf;
    });
}

Expected<AudioHost::Observation, AudioError> PulseAudioHost::observe(
    std::function<void(Change)> observer) {
    std::lock_guard guard(state_->observersMutex);
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    return Observation([weak = std::weak_ptr<State>(state_), id] {
        if (const auto state = weak.lock()) {
            std::lock_guard held(state->observersMutex);
            state->observers.erase(id);
        }
    });
}

}  // namespace varn
