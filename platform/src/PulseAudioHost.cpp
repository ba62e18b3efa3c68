/*
 * Answers audio host queries and makes recordings by talking to a PulseConnection, with everything
 * mutable held in one shared State. Server events enter through handle(), which wakes waiting
 * recordings, lets output recordings pick up or drop streams, updates the process table and then
 * tells the observers. record() registers each recording under a number and returns a handle that
 * knows just that number and a weak reference to the State. Where both are needed, the State's
 * `mutex` is taken before the connection's lock. Observers are called with none of the State's
 * mutexes held, so they may call back into the host.
 */
#include "PulseAudioHost.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "NoDeviceHost.h"
#include "PulseConnection.h"
#include "PulseOutputRecording.h"
#include "PulseRecordStream.h"
#include "PulseSources.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

namespace {

// Process objects are numbered upwards from here, so none of them is ever 0, which translatePID()
// answers when no stream has the pid.
constexpr AudioHost::ObjectID kFirstPulseObject = 100;
constexpr const char* kInputStreamName = "Varn Mikrofon";

using Connection = PulseConnection;
using Event = PulseConnection::Event;

// For lookups that fail here and not inside libpulse: the caller picks the code, and the detail is
// the library's own "no such entity".
AudioError noEntity(AudioError::Code code) {
    return {code, PA_ERR_NOENTITY};
}

// A device without a description is shown by its name, so the second field is empty only if the
// name is too.
AudioHost::Device hostDevice(const Connection::Device& device) {
    return {device.name, device.description.empty() ? device.name : device.description};
}

}  // namespace

struct PulseAudioHost::State : std::enable_shared_from_this<State> {
    // A playback stream as a process object; the index counts within one connection.
    struct Process {
        // Stream indexes are unique within one connection only, so an index means nothing without
        // the generation it was seen in.
        std::uint64_t generation = 0;
        std::uint32_t index = PA_INVALID_INDEX;
        StreamApplication application;
    };
    // A recording of an input: one stream.
    struct Input {
        std::unique_ptr<PulseRecordStream> stream;
        // Set once the stream has ended by itself. The entry stays in `inputs` until stop() erases
        // it, and isActive() answers false meanwhile.
        bool ended = false;
    };

    explicit State(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}

    // --- Under `mutex` ---
    ObjectID processObjectLocked(std::uint64_t generation, const Connection::StreamInfo& stream) {
        // The same stream keeps its number: if index 7 of generation 1 got 100, asking again finds
        // 100, while index 7 of another generation gets a new number. The application is stored as
        // it was when the stream was first seen and is not refreshed later.
        const auto key = std::make_pair(generation, stream.index);
        if (const auto found = processIDs.find(key); found != processIDs.end())
            return found->second;
        const ObjectID id = nextObject++;
        processIDs.emplace(key, id);
        processes.emplace(id, Process{generation, stream.index, stream.application});
        return id;
    }

    // Whether a playback stream is one of a process's: the same stream while the server has
    // it, else another one of the same application in the same process.
    static bool isOf(const Process& process, std::uint64_t generation,
                     const Connection::StreamInfo& stream) {
        // The index counts only together with its generation. A process without a pid can match
        // through this line alone, so two streams whose pids are both unknown are not taken for
        // the same process.
        if (process.generation == generation && stream.index == process.index) return true;
        return process.application.pid && stream.application.pid == process.application.pid &&
               stream.application.isSameApplication(process.application);
    }

    // Takes the streams every output recording takes now; reads the server first (the reads
    // must not hold the connection's lock), then opens and closes monitors under it.
    void reconcileLocked() {
        // Without output recordings nobody needs the lists, so each stream event is spared two
        // reads from the server.
        if (outputs.empty()) return;
        const auto streams = connection->sinkInputs();
        const auto sinks = connection->sinks();
        // A failed read is not an empty list: the recordings keep the streams they have until a
        // later event succeeds in reading.
        if (!streams || !sinks) return;
        const auto held = connection->lock();
        for (auto& [id, output] : outputs)
            output->reconcile(*streams, *sinks);
    }

    // One of the targets plays to a sink. PipeWire lists a new stream before it routes it (its
    // sink index invalid at first): while all of the targets' streams are unrouted, the
    // routing is waited for, until the server routes one or kRoutingSeconds pass. Not under
    // `mutex`: the events that end the wait are handled under it.
    Expected<void, AudioError> awaitRouting(const std::vector<Process>& targets) {
        // Fixed once before the loop, so that a run of unrelated stream events cannot extend the
        // wait.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(kRoutingSeconds);
        for (;;) {
            std::uint64_t seen = 0;
            {
                // The count is taken before the lists are read. If it is 5 here and an event
                // arrives during the reads, it becomes 6, and the wait below returns at once and
                // reads again. Taken after the reads, that event would be missed and the wait
                // could run to the deadline.
                std::lock_guard guard(routingMutex);
                seen = streamEvents;
            }
            const auto streams = connection->sinkInputs();
            if (!streams) return Unexpected(streams.error());
            const auto sinks = connection->sinks();
            if (!sinks) return Unexpected(sinks.error());
            bool playing = false;
            for (const auto& stream : *streams) {
                const bool targeted = std::any_of(targets.begin(), targets.end(), [&](auto& t) {
                    return isOf(t, connection->generation(), stream);
                });
                if (!targeted) continue;
                playing = true;
                // One routed stream is enough to begin. A stream counts as routed when its sink
                // index is found in the sink list, which an invalid index is not.
                if (pulsesources::indexed(*sinks, stream.device) != nullptr) return {};
            }
            std::unique_lock guard(routingMutex);
            // With no stream of the targets listed there is nothing to wait for, so the call fails
            // at once; an empty `targets` ends here too. Otherwise it sleeps until an event
            // changes the count and loops, or fails when the deadline passes with the count
            // unchanged.
            if (!playing ||
                !routingChanged.wait_until(guard, deadline, [&] { return streamEvents != seen; }))
                return Unexpected(noEntity(AudioError::Code::noProcess));
        }
    }

    // The caller holds `mutex`; the connection's lock is taken here. On failure `input` keeps its
    // empty stream and the caller must not register it.
    Expected<void, AudioError> openInputLocked(std::uint64_t id, Input& input,
                                               const PulseRecordStream::Request& request,
                                               SerialQueue& queue,
                                               std::shared_ptr<const Handler> handler) {
        const Format format{request.rate, request.channels};
        // The queue is captured by address and must outlive the stream. The handler is shared with
        // every block put on the queue, so a block can still run after the stream is gone.
        auto deliver = [queue = &queue, handler = std::move(handler),
                        format](PulseRecordStream::Fragment&& fragment) {
            // The block owns the fragment because the handler gets a span into its samples, which
            // is valid only during that call.
            queue->async([handler, format, owned = std::move(fragment)] {
                (*handler)(std::span<const float>(owned.samples), format, owned.hostTime);
            });
        };
        // On libpulse's thread, which must never hold the last reference to anything: the
        // connection outlives the stream (its owner resets it first), the state is held weakly.
        auto ended = [weak = weak_from_this(), events = connection.get(), id] {
            // Posted instead of called directly: recordingEnded() takes `mutex`, which other
            // threads hold while they wait for the connection's lock.
            events->post([weak, id] {
                if (const auto state = weak.lock()) state->recordingEnded(id);
            });
        };
        const auto held = connection->lock();
        auto opened =
            PulseRecordStream::open(*connection, request, std::move(deliver), std::move(ended));
        if (!opened) return Unexpected(opened.error());
        input.stream = std::move(*opened);
        return {};
    }

    // An unknown number, such as that of a recording already stopped, is simply not active.
    bool isActive(std::uint64_t id) {
        std::lock_guard guard(mutex);
        const auto held = connection->lock();
        if (const auto input = inputs.find(id); input != inputs.end())
            return !input->second.ended && input->second.stream && input->second.stream->alive();
        const auto output = outputs.find(id);
        return output != outputs.end() && output->second->isActive();
    }

    // Erasing the entry makes a second stop of the same number do nothing, and numbers are not
    // given out again. The stream is drained before the erase because the erase destroys it, and
    // both happen under the connection's lock.
    void stop(std::uint64_t id) {
        std::lock_guard guard(mutex);
        const auto held = connection->lock();
        if (const auto input = inputs.find(id); input != inputs.end()) {
            if (input->second.stream) input->second.stream->drain();
            inputs.erase(input);
        } else if (const auto output = outputs.find(id); output != outputs.end()) {
            output->second->stop();
            outputs.erase(output);
        }
    }

    // Calls copies of the observers with the list unlocked, so an observer may add or remove
    // observers without a deadlock. The price is that one removed just after the copy can still be
    // called once more.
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
    // A recording's stream (an input's, or an output recording's clock) ended by itself.
    void recordingEnded(std::uint64_t id) {
        {
            std::lock_guard guard(mutex);
            const auto held = connection->lock();
            if (const auto input = inputs.find(id); input != inputs.end()) {
                // A repeated report, or one for a stream that is still alive, changes nothing, so
                // observers hear of an input's end once.
                if (input->second.ended || (input->second.stream && input->second.stream->alive()))
                    return;
                input->second.ended = true;
            } else if (const auto output = outputs.find(id); output != outputs.end()) {
                // What its streams still hold is mixed; the rest is silent from now on.
                output->second->stop();
            } else {
                // The owner has stopped the recording before this report was handled; that is no
                // end by itself and is not announced.
                return;
            }
        }
        // After the block, with both locks released, because an observer may ask the host for
        // something that takes them.
        tell(Change::recordingEnded);
    }

    // Entry point for callers that do not hold `mutex`; an output recording's streamEnded callback
    // comes through here.
    void reconcile() {
        std::lock_guard guard(mutex);
        reconcileLocked();
    }

    void handle(Event event, std::uint32_t index) {
        // Device changes count as well: awaitRouting() needs the stream's sink to be in the sink
        // list, so a new sink can end its wait.
        const bool streams =
            event == Event::playbackStreamAdded || event == Event::playbackStreamChanged ||
            event == Event::playbackStreamRemoved || event == Event::devicesChanged;
        if (streams) {
            // First, so that a record() waiting for a stream's routing hears of it.
            std::lock_guard guard(routingMutex);
            // Raised under routingMutex, so a waiter cannot check the old count and then fall
            // asleep past this notification.
            ++streamEvents;
            routingChanged.notify_all();
        }
        std::vector<Change> changes;
        {
            std::lock_guard guard(mutex);
            if (streams) reconcileLocked();
            switch (event) {
                // The event does not say what changed, so the names are compared with the last
                // known ones. A move from sink A to sink B with the same source reports
                // defaultOutput alone. A failed read compares as an empty name, so losing a known
                // default is reported too.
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
                    changes.push_back(Change::devices);
                    break;
                case Event::playbackStreamAdded:
                case Event::playbackStreamChanged:
                    break;
                case Event::playbackStreamRemoved:
                    // Both maps lose the stream together. The lookup uses the current generation,
                    // so numbers from an earlier connection remain and can still match streams by
                    // application and pid. A stream nobody asked about has no number and nothing
                    // to erase.
                    if (const auto found = processIDs.find({connection->generation(), index});
                        found != processIDs.end()) {
                        processes.erase(found->second);
                        processIDs.erase(found);
                    }
                    break;
                case Event::connectionLost:
                    // What the lost server had as defaults is no basis for later comparisons.
                    defaults.reset();
                    changes.push_back(Change::server);
                    break;
                case Event::connectionRestored: {
                    // Read again here so that the next serverChanged is compared with the returned
                    // server's defaults and reports only real differences.
                    auto now = connection->defaults();
                    defaults = now ? std::optional<Connection::Defaults>(*now) : std::nullopt;
                    changes.push_back(Change::server);
                    break;
                }
            }
        }
        // Changes were collected under `mutex` and are told after its release, in the order they
        // were found.
        for (const auto change : changes)
            tell(change);
    }

    // Declared first and therefore destroyed last, after the recordings below that use it. The
    // pointer is const and can be read without `mutex`.
    const std::shared_ptr<Connection> connection;
    // The host's own registration with the connection, given back in the destructor; not one of
    // `observers`.
    std::uint64_t observer = 0;

    mutable std::mutex mutex;
    ObjectID nextObject = kFirstPulseObject;
    // The inverse of `processes`: every entry here has its counterpart there, and the two are
    // filled and erased together under `mutex`.
    std::map<std::pair<std::uint64_t, std::uint32_t>, ObjectID> processIDs;
    std::map<ObjectID, Process> processes;
    std::map<std::uint64_t, Input> inputs;
    std::map<std::uint64_t, std::shared_ptr<PulseOutputRecording>> outputs;
    // Inputs and outputs draw from the same counter, so a number is in one of the two maps at most
    // and the lookups may try them in turn.
    std::uint64_t nextRecording = 1;
    // Kept only to tell which default a serverChanged event has altered. defaultDevice() and
    // record() ask the connection instead.
    std::optional<Connection::Defaults> defaults;

    // Separate from `mutex`, so that handle() can wake a waiting record() before it takes `mutex`
    // and reads the server.
    std::mutex routingMutex;
    std::condition_variable routingChanged;
    std::uint64_t streamEvents = 0;

    // Its own mutex lets observers come and go while `mutex` is held for a slow read.
    std::mutex observersMutex;
    std::map<std::uint64_t, std::function<void(Change)>> observers;
    std::uint64_t nextObserver = 1;
};

// A recording of the host, held weakly: the host may go first. Named, not in the anonymous
// namespace: the sanitizers' build keeps every internal table of a linked object, which would
// carry the sound server's calls into programs that never record.
class PulseAudioHost::RecordingStream final : public AudioHost::Recording::Stream {
public:
    RecordingStream(std::weak_ptr<PulseAudioHost::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    // Once the host's State is gone the recording counts as inactive, and stop() has nothing left
    // to do.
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

PulseAudioHost::PulseAudioHost(std::shared_ptr<PulseConnection> connection)
    : state_(std::make_shared<State>(std::move(connection))) {
    // Known defaults from the start keep the first serverChanged from reporting defaults that did
    // not change. If the read fails they stay empty, and the host is usable all the same.
    if (auto defaults = state_->connection->defaults()) state_->defaults = *defaults;
    // The connection holds the State weakly, since the State owns the connection and a strong
    // reference would keep both alive for good.
    state_->observer = state_->connection->addObserver(
        [weak = std::weak_ptr<State>(state_)](Event event, std::uint32_t index) {
            if (const auto state = weak.lock()) state->handle(event, index);
        });
}

// Events are cut off first, then the recordings are ended under both locks. Clearing is explicit
// because a callback on another thread may have locked its weak reference and keep the State alive
// a little longer.
PulseAudioHost::~PulseAudioHost() {
    state_->connection->removeObserver(state_->observer);
    std::lock_guard guard(state_->mutex);
    const auto held = state_->connection->lock();
    state_->inputs.clear();
    state_->outputs.clear();
}

std::uint64_t PulseAudioHost::currentHostTime() const {
    return HostClock::now();
}

// An input becomes one record stream. Outputs and processes become a PulseOutputRecording with a
// predicate, `takes`, that picks its playback streams. Either way the caller gets a handle holding
// the recording's number, and the handler is shared by the blocks that will call it.
Expected<AudioHost::Recording, AudioError> PulseAudioHost::record(const Source& source,
                                                                  const Format& format,
                                                                  SerialQueue& queue,
                                                                  Handler handler) {
    auto& connection = *state_->connection;
    auto shared = std::make_shared<const Handler>(std::move(handler));

    if (source.kind == Source::Kind::input) {
        const auto chosen = pulsesources::input(connection, source.voiceProcessing);
        if (!chosen) return Unexpected(chosen.error());
        // An invalid format is the caller's way to ask for the source's own; the returned
        // Recording carries the one really used.
        const Format used = format.isValid() ? format : chosen->format;
        const PulseRecordStream::Request request{.source = chosen->name,
                                                 .monitorStream = std::nullopt,
                                                 .rate = used.sampleRate,
                                                 .channels = used.channels,
                                                 .fragmentFrames = kInputFragmentFrames,
                                                 .name = kInputStreamName,
                                                 .countOnly = false,
                                                 .properties = {}};
        // Held from taking the number until the entry is in the map. A stream that ends
        // immediately reports on another thread, waits for this mutex and then finds its entry. A
        // failed open merely leaves a number unused.
        std::lock_guard guard(state_->mutex);
        const std::uint64_t id = state_->nextRecording++;
        State::Input input;
        if (auto opened = state_->openInputLocked(id, input, request, queue, std::move(shared));
            !opened)
            return Unexpected(opened.error());
        state_->inputs.emplace(id, std::move(input));
        return Recording(used, chosen->device, std::make_unique<RecordingStream>(state_, id));
    }

    // The default output is the clock of every recording of outputs, of processes too: their
    // streams are followed wherever they play, and the mix runs on while they play nowhere.
    const auto defaults = connection.defaults();
    if (!defaults) return Unexpected(defaults.error());
    const auto sinks = connection.sinks();
    if (!sinks) return Unexpected(sinks.error());
    const auto* sink = pulsesources::named(*sinks, defaults->sink);
    if (sink == nullptr) return Unexpected(noEntity(AudioError::Code::noDevice));
    const Format used = format.isValid() ? format : Format{sink->rate, sink->channels};

    PulseOutputRecording::Takes takes;
    if (source.kind == Source::Kind::outputMix) {
        // Bound to the sink that is the default now: if its index is 3, streams playing to 3 are
        // taken, and one that moves to sink 4 no longer matches, even if 4 becomes the default.
        takes = [index = sink->index](const Connection::StreamInfo& stream) {
            return stream.device == index;
        };
    } else {
        std::vector<State::Process> targets;
        {
            // Copies are taken because an entry may vanish while the routing is awaited, and the
            // mutex is released first because the wait needs handle() to run. Unknown objects are
            // skipped; if none is left, awaitRouting() answers noProcess.
            std::lock_guard guard(state_->mutex);
            for (const ObjectID object : source.processes) {
                if (const auto found = state_->processes.find(object);
                    found != state_->processes.end())
                    targets.push_back(found->second);
            }
        }
        if (auto routed = state_->awaitRouting(targets); !routed) return Unexpected(routed.error());
        takes = [targets,
                 generation = connection.generation()](const Connection::StreamInfo& stream) {
            return std::any_of(targets.begin(), targets.end(), [&](const auto& target) {
                return State::isOf(target, generation, stream);
            });
        };
    }

    // As with inputs, one lock spans the number, the map entry and the first reconcile, so early
    // callbacks find a registered recording.
    std::lock_guard guard(state_->mutex);
    const std::uint64_t id = state_->nextRecording++;
    const std::weak_ptr<State> weak = state_;
    PulseOutputRecording::Setup setup{.output = *sink,
                                      .format = used,
                                      .takes = std::move(takes),
                                      .queue = &queue,
                                      .handler = std::move(shared),
                                      .ended =
                                          [weak, id] {
                                              if (const auto state = weak.lock())
                                                  state->recordingEnded(id);
                                          },
                                      .streamEnded =
                                          [weak] {
                                              if (const auto state = weak.lock())
                                                  state->reconcile();
                                          }};
    std::shared_ptr<PulseOutputRecording> recording;
    {
        // A scope of its own: reconcileLocked() below reads the server, which must not happen
        // under the connection's lock.
        const auto held = connection.lock();
        auto opened = PulseOutputRecording::open(connection, std::move(setup));
        if (!opened) return Unexpected(opened.error());
        recording = std::move(*opened);
    }
    state_->outputs.emplace(id, std::move(recording));
    // Takes the streams that are already playing. Without this they would stay out of the mix
    // until the next stream or device event.
    state_->reconcileLocked();
    return Recording(used, hostDevice(*sink), std::make_unique<RecordingStream>(state_, id));
}

// Reads the default's name and looks it up in the matching list. A name that is not listed gives
// an empty optional, while a server that cannot be read gives an error.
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
    return std::optional<Device>(hostDevice(*device));
}

// The first listed stream with this pid decides, so a process with several streams is represented
// by one of them; isOf() brings in the others when it is recorded. A stream seen for the first
// time gets its number here.
Expected<AudioHost::ObjectID, AudioError> PulseAudioHost::translatePID(int pid) const {
    std::lock_guard guard(state_->mutex);
    const auto streams = state_->connection->sinkInputs();
    if (!streams) return Unexpected(streams.error());
    const std::uint64_t generation = state_->connection->generation();
    for (const auto& stream : *streams) {
        if (stream.application.pid == pid) return state_->processObjectLocked(generation, stream);
    }
    return ObjectID{0};
}

// One object for each playback stream, so an application playing two streams appears twice.
// Streams already numbered keep their numbers.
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

// Answered from the stored application without asking the server, so it works only for numbers
// handed out earlier by translatePID() or processObjects().
Expected<std::string, AudioError> PulseAudioHost::processBundleID(ObjectID process) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return Unexpected(noEntity(AudioError::Code::noProcess));
    return found->second.application.bundleID();
}

Expected<bool, AudioError> PulseAudioHost::processIsRunningInput(ObjectID process) const {
    std::lock_guard guard(state_->mutex);
    const auto found = state_->processes.find(process);
    if (found == state_->processes.end()) return Unexpected(noEntity(AudioError::Code::noProcess));
    const auto outputs = state_->connection->sourceOutputs();
    if (!outputs) return Unexpected(outputs.error());
    const auto sources = state_->connection->sources();
    if (!sources) return Unexpected(sources.error());
    // Recording a monitor (as this program's own recordings of outputs do) is no use of an
    // input. An application may record in another process than the one it plays in.
    return std::any_of(outputs->begin(), outputs->end(), [&](const auto& output) {
        // A record stream whose source is not in the list, for instance one not yet routed, does
        // not count as using an input.
        const auto* source = pulsesources::indexed(*sources, output.device);
        return output.application.isSameApplication(found->second.application) &&
               source != nullptr && !source->monitorOf;
    });
}

Expected<AudioHost::Observation, AudioError> PulseAudioHost::observe(
    std::function<void(Change)> observer) {
    std::lock_guard guard(state_->observersMutex);
    const std::uint64_t id = state_->nextObserver++;
    state_->observers.emplace(id, std::move(observer));
    // The closure refers to the State weakly, so an observation may outlast the host; its removal
    // then does nothing.
    return Observation([weak = std::weak_ptr<State>(state_), id] {
        if (const auto state = weak.lock()) {
            std::lock_guard held(state->observersMutex);
            state->observers.erase(id);
        }
    });
}

std::shared_ptr<AudioHost> AudioHost::system() {
    // One host per server for the process's life, as the platform's audio system is one: its
    // process objects keep their numbers for every caller, whoever asked first. It rides out
    // the server's restarts by itself. Never destroyed, like the system scheduler: its thread
    // may still run while the process exits.
    static std::mutex mutex;
    static auto* hosts = new std::map<std::string, std::shared_ptr<AudioHost>>();
    const auto server = PulseConnection::configuredServer();
    // Held while the connection is opened, so two first callers cannot open two connections to the
    // same server.
    std::lock_guard guard(mutex);
    const auto known = hosts->find(server.value_or(""));
    if (known != hosts->end()) return known->second;
    if (auto connection = PulseConnection::open(server)) {
        auto host = std::make_shared<PulseAudioHost>(std::move(connection));
        hosts->emplace(server.value_or(""), host);
        return host;
    }
    // The failure is not stored in `hosts`: a later call tries the server again and may get the
    // real host.
    static const auto none = std::make_shared<NoDeviceHost>();
    return none;
}

}  // namespace varn
