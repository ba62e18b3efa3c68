/*
 * Runs one libpulse context on a threaded main loop and turns its asynchronous replies into
 * blocking calls. A caller takes the loop's lock, has readyLocked connect if needed, starts a
 * request, and sleeps in waitUntil until a callback on the loop's thread fills a struct on the
 * caller's stack and signals. The context, its generation and the retry times are shared under
 * that lock, while the observers have a mutex of their own. Server events and the loss of the
 * server travel from the libpulse callbacks over the events queue to the observers. Attempts to
 * get a lost server back run on a second queue, and a failed one plans the next.
 */
#include "PulseConnection.h"

#include <algorithm>
#include <cstdlib>
#include <shared_mutex>
#include <utility>

#include "EnvironmentLock.h"
#include "FaultSignals.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Uuid.h"

namespace varn {

namespace {

constexpr const char* kClientName = "Varn";
constexpr pa_usec_t kMicrosecondsPerSecond = 1'000'000;
// These are the facilities onSubscription has cases for. Source outputs are not among them, so a
// record stream that comes or goes raises no event.
constexpr auto kSubscriptions = static_cast<pa_subscription_mask_t>(
    PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SINK_INPUT |
    PA_SUBSCRIPTION_MASK_SERVER);

// libpulse leaves a string field null when it has no value, and building a std::string from null
// is undefined.
std::string textOrEmpty(const char* value) {
    return value != nullptr ? std::string(value) : std::string();
}

// A missing list, a missing key and an empty value all read as empty text, so callers cannot tell
// them apart.
std::string property(const pa_proplist* properties, const char* key) {
    return properties != nullptr ? textOrEmpty(pa_proplist_gets(properties, key)) : std::string();
}

// The whole text must be a positive decimal number that fits an int: "4321" gives 4321, while
// "4321x", "0" and "-5" give nothing. The range is checked on the long, before the narrowing cast.
std::optional<int> processID(const pa_proplist* properties) {
    const std::string value = property(properties, PA_PROP_APPLICATION_PROCESS_ID);
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || pid <= 0 || pid > INT32_MAX) return std::nullopt;
    return static_cast<int>(pid);
}

StreamApplication applicationOf(const pa_proplist* properties) {
    return {.pid = processID(properties),
            .binary = property(properties, PA_PROP_APPLICATION_PROCESS_BINARY),
            .name = property(properties, PA_PROP_APPLICATION_NAME),
            .id = property(properties, PA_PROP_APPLICATION_ID),
            .sandboxID = property(properties, StreamApplication::kSandboxIDProperty)};
}

// What sinks and sources describe alike; libpulse gives them two structs with the same fields.
template <typename Info>
PulseConnection::Device commonDeviceOf(const Info& info) {
    // Everything is copied, because libpulse's struct and its strings last only as long as the
    // callback. The two monitor fields stay empty here; the deviceOf overloads fill the one that
    // fits a sink or a source.
    return {.index = info.index,
            .name = textOrEmpty(info.name),
            .description = textOrEmpty(info.description),
            .driver = textOrEmpty(info.driver),
            .masterDevice = property(info.proplist, "device.master_device"),
            .group = property(info.proplist, "node.group"),
            .mediaClass = property(info.proplist, "media.class"),
            .rate = static_cast<double>(info.sample_spec.rate),
            .channels = info.sample_spec.channels,
            .monitorOf = std::nullopt,
            .monitorSource = {}};
}

PulseConnection::Device deviceOf(const pa_sink_info& info) {
    PulseConnection::Device device = commonDeviceOf(info);
    device.monitorSource = textOrEmpty(info.monitor_source_name);
    return device;
}

PulseConnection::Device deviceOf(const pa_source_info& info) {
    PulseConnection::Device device = commonDeviceOf(info);
    // PA_INVALID_INDEX marks a source that monitors no sink; it becomes an empty optional, so no
    // caller can take it for a real index.
    if (info.monitor_of_sink != PA_INVALID_INDEX) device.monitorOf = info.monitor_of_sink;
    return device;
}

// `device` holds a sink's index here and a source's index in the overload below, so it can only be
// looked up in the matching list.
PulseConnection::StreamInfo streamOf(const pa_sink_input_info& info) {
    return {.index = info.index,
            .device = info.sink,
            .application = applicationOf(info.proplist),
            .group = property(info.proplist, "node.group"),
            .owner = property(info.proplist, PulseConnection::kOwnerProperty)};
}

PulseConnection::StreamInfo streamOf(const pa_source_output_info& info) {
    return {.index = info.index,
            .device = info.source,
            .application = applicationOf(info.proplist),
            .group = property(info.proplist, "node.group"),
            .owner = property(info.proplist, PulseConnection::kOwnerProperty)};
}

// What one list request gathers on the main loop's thread.
template <typename Item>
struct Gathered {
    // Needed by the callback to wake the caller, which is blocked in `list` and holds this struct
    // on its stack.
    const PulseConnection* connection = nullptr;
    std::vector<Item> items;
    bool complete = false;
    bool failed = false;
};

// libpulse calls this with eol 0 for an item, then a last time without an item: eol is positive
// after the end of the list and negative when the request failed. Only that last call signals, so
// the waiting caller is not woken for each item.
template <typename Info, typename Item>
void gather(pa_context*, const Info* info, int eol, void* userdata) {
    auto* gathered = static_cast<Gathered<Item>*>(userdata);
    if (eol != 0 || info == nullptr) {
        gathered->complete = true;
        gathered->failed = eol < 0;
        gathered->connection->signal();
        return;
    }
    // No exception may leave a libpulse callback.
    try {
        // Info picks the overload of deviceOf or streamOf; Item only decides between the two
        // names.
        if constexpr (std::is_same_v<Item, PulseConnection::Device>) {
            gathered->items.push_back(deviceOf(*info));
        } else {
            gathered->items.push_back(streamOf(*info));
        }
    } catch (...) {
        gathered->failed = true;
    }
}

// One list request: its items, or why there are none (called on the main loop's thread, the
// connection not ready, the request failed or ended early).
template <typename Info, typename Item, typename Request>
Expected<std::vector<Item>, AudioError> list(PulseConnection& connection, Request request) {
    // Checked before the lock is taken: libpulse forbids locking on the loop's own thread, and
    // waiting there would block the thread that has to deliver the reply.
    if (connection.onLoopThread()) return Unexpected(PulseConnection::errorOf(PA_ERR_BADSTATE));
    // Held until the items are returned, so the context found ready is the one asked. Waiting
    // inside `await` releases it for a time, which lets the callbacks run.
    const auto held = connection.lock();
    if (auto ready = connection.readyLocked(); !ready) return Unexpected(ready.error());
    Gathered<Item> gathered{
        .connection = &connection, .items = {}, .complete = false, .failed = false};
    // The callback writes to `gathered` on this stack. That holds because `await` returns only
    // once the operation is done or cancelled, and libpulse makes no callback for a cancelled one.
    if (auto done = connection.await(request(connection.context(), &gather<Info, Item>, &gathered));
        !done)
        return Unexpected(done.error());
    // An error reply finishes the operation too, so a successful `await` does not yet mean a list;
    // what the last callback noted decides.
    if (!gathered.complete || gathered.failed) return Unexpected(connection.contextError());
    return std::move(gathered.items);
}

struct ServerRead {
    const PulseConnection* connection = nullptr;
    std::optional<PulseConnection::Defaults> defaults;
    bool complete = false;
};

// Called once for a request. Without info the defaults stay empty but the read is still complete,
// which `defaults` answers with the context's error. A server without a default sink gives an
// empty name, not an error.
void readServer(pa_context*, const pa_server_info* info, void* userdata) {
    auto* read = static_cast<ServerRead*>(userdata);
    try {
        if (info != nullptr)
            read->defaults = {textOrEmpty(info->default_sink_name),
                              textOrEmpty(info->default_source_name)};
    } catch (...) {
        read->defaults.reset();
    }
    read->complete = true;
    read->connection->signal();
}

struct Deadline {
    pa_threaded_mainloop* mainloop = nullptr;
    bool passed = false;
};

// Runs on the loop's thread. Setting the flag is not enough: the waiter sleeps until it is
// signalled, and only then looks at `passed`.
void deadlinePassed(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    // The 0 means that the callback does not wait for the woken thread to take notice, which would
    // hold up the loop.
    pa_threaded_mainloop_signal(deadline->mainloop, 0);
}

}  // namespace

// A function-local static is initialised once even when threads race for it, so all connections of
// the process share one token.
const std::string& PulseConnection::ownerToken() {
    static const std::string token = uuid::v4();
    return token;
}

std::optional<std::string> PulseConnection::configuredServer() {
    return environment::nonEmpty("PULSE_SERVER");
}

// The loop must run before the connection is tried, since its thread delivers the state changes
// that `ready` waits for. The object must already be owned by a shared_ptr then, because the
// callbacks take weak references to it. When this first attempt fails, generation_ is still 0, so
// no retry is planned and the caller gets null.
std::shared_ptr<PulseConnection> PulseConnection::open(std::optional<std::string> server,
                                                       Env& env) {
    pulse::Mainloop mainloop(pa_threaded_mainloop_new());
    if (!mainloop) return nullptr;
    pa_threaded_mainloop_set_name(mainloop.get(), "varn.pulse");
    if (pa_threaded_mainloop_start(mainloop.get()) < 0) return nullptr;
    auto connection =
        std::make_shared<PulseConnection>(Token{}, std::move(mainloop), std::move(server), env);
    if (!connection->ready()) return nullptr;
    return connection;
}

// Events and reconnects have separate queues, so an attempt that waits out its time-out does not
// hold up the delivery of events.
PulseConnection::PulseConnection(Token, pulse::Mainloop mainloop, std::optional<std::string> server,
                                 Env& env)
    : mainloop_(std::move(mainloop)),
      server_(std::move(server)),
      env_(env),
      events_("varn.audio.events", QueueScheduler::system()),
      reconnects_("varn.audio.reconnect", env.scheduler()) {}

// The context is dropped under the lock because the loop's thread is still running. The inner
// scope then ends to release the lock before the loop itself goes; unlocking afterwards would
// touch a freed loop.
PulseConnection::~PulseConnection() {
    {
        const auto held = lock();
        context_.reset();
    }
    mainloop_.reset();
}

Expected<void, AudioError> PulseConnection::ready() {
    if (onLoopThread()) return Unexpected(errorOf(PA_ERR_BADSTATE));
    const auto held = lock();
    return readyLocked();
}

// On the loop's thread the answer is false whatever the state, since the lock cannot be taken
// there.
bool PulseConnection::connected() const {
    if (onLoopThread()) return false;
    const auto held = lock();
    return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
}

// Answers at once when the context is ready. Otherwise one caller connects while others wait for
// its result, and before the next attempt is due the last error is given. Waiting releases the
// lock, so a caller must fetch the context again afterwards and not keep an earlier pointer.
Expected<void, AudioError> PulseConnection::readyLocked() {
    const auto isReady = [this] {
        return context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
    };
    if (isReady()) return {};
    if (onLoopThread()) return Unexpected(errorOf(PA_ERR_BADSTATE));
    if (connecting_) {
        // Another caller is connecting (waiting with the lock released): its answer is ours.
        (void)waitUntil([this] { return !connecting_; });
        if (isReady()) return {};
        return Unexpected(errorOf(connectError_));
    }
    // Between the attempts of a server that went away, the answer is the last one.
    if (now() < nextAttempt_) return Unexpected(errorOf(connectError_));
    // connectLocked releases the lock while it waits. Without this flag a second caller could
    // enter then and replace the context the first one is waiting for.
    connecting_ = true;
    const bool connected = connectLocked();
    connecting_ = false;
    // Wakes the callers that wait for connecting_ to clear.
    signal();
    if (!connected) {
        // A server that went away is tried again later; a first connection that fails is none.
        if (generation_ > 0) scheduleReconnectLocked();
        return Unexpected(errorOf(connectError_));
    }
    nextAttempt_ = 0;
    retryWait_ = kFirstRetrySeconds;
    // connectLocked has already counted this connection: 1 is the first and is not announced, 2
    // and above are restored ones. The notice is posted because the lock is held here and
    // observers may call back into the connection.
    if (generation_ > 1) {
        post([weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->dispatch(Event::connectionRestored, 0);
        });
    }
    return {};
}

bool PulseConnection::connectLocked() {
    // A context that failed or was terminated cannot be connected again, so each attempt makes a
    // new one.
    context_.reset();
    pulse::Proplist properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_ID, "varn");
    pulse::Context context;
    {
        // libpulse reads the environment (its settings file, PULSE_* variables, the runtime
        // folder) while it makes and connects a context; this runs on whatever thread
        // reconnects, so it takes turns with changes to the environment.
        const std::shared_lock reading(environment::lock());
        context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(mainloop_.get()),
                                                   kClientName, properties.get()));
        if (!context) return false;
        // Both callbacks are set before connecting, so that no state change can be missed.
        pa_context_set_state_callback(context.get(), &PulseConnection::onContextState, this);
        pa_context_set_subscribe_callback(context.get(), &PulseConnection::onSubscription, this);
        // Never start a server of our own: no server is an answer too.
        if (pa_context_connect(context.get(), server_ ? server_->c_str() : nullptr,
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            connectError_ = pa_context_errno(context.get());
            return false;
        }
    }
    // Stored before the wait, because waitUntil looks at context_ and would return at once without
    // it. The environment lock is already released here, so a slow server does not hold up changes
    // to the environment.
    context_ = std::move(context);
    // True means settled, not connected: a failed context ends the wait as well, so the state is
    // looked at again below.
    const bool connected = waitUntil([this] {
        const auto state = pa_context_get_state(context_.get());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!connected || pa_context_get_state(context_.get()) != PA_CONTEXT_READY) {
        // The error number belongs to the context and has to be read before the reset. An attempt
        // that never settled has none and counts as a time-out.
        connectError_ = connected ? pa_context_errno(context_.get()) : PA_ERR_TIMEOUT;
        context_.reset();
        return false;
    }
    ++generation_;
    // From here on a bad state is a loss that onContextState announces. While connecting, the flag
    // is false and the failure is reported by the return value alone.
    wasReady_ = true;
    // The request is sent but its reply is not waited for; being ready does not depend on it.
    pulse::Operation subscribed(
        pa_context_subscribe(context_.get(), kSubscriptions, nullptr, nullptr));
    return true;
}

double PulseConnection::now() const {
    return env_.monotonicClock().nowMs() / 1000;
}

// Uses the current wait and doubles it for the next failure: from 0.5 the waits run 0.5, 1, 2, 4
// and then stay at 4. The planned attempt holds only a weak reference, so it does not keep the
// connection alive.
void PulseConnection::scheduleReconnectLocked() {
    const double wait = retryWait_;
    nextAttempt_ = now() + wait;
    retryWait_ = std::min(retryWait_ * 2, kLongestRetrySeconds);
    // An attempt a read made in between plans its own next one; this one then finds it not
    // due yet and leaves it be.
    reconnects_.asyncAfter(wait, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->reconnect();
    });
}

void PulseConnection::reconnect() {
    const auto held = lock();
    // A read may have connected again while this attempt was waiting for its time.
    if (context_ && pa_context_get_state(context_.get()) == PA_CONTEXT_READY) return;
    // A failed attempt plans the next one.
    (void)readyLocked();
}

std::uint64_t PulseConnection::generation() const {
    const auto held = lock();
    return generation_;
}

// Without a context there is no error number to ask for; a terminated connection stands in for it
// and becomes noServer.
AudioError PulseConnection::contextError() const {
    return errorOf(context_ ? pa_context_errno(context_.get()) : PA_ERR_CONNECTIONTERMINATED);
}

// libpulse's error numbers are positive, so 0 or less becomes PA_ERR_UNKNOWN. The number is kept
// beside the code, which tells apart the many errors that end up as `refused`; PA_ERR_BADSTATE,
// the answer on the loop's thread, is one of them.
AudioError PulseConnection::errorOf(int error) {
    if (error <= 0) error = PA_ERR_UNKNOWN;
    const auto code = [error] {
        switch (error) {
            case PA_ERR_CONNECTIONREFUSED:
            case PA_ERR_CONNECTIONTERMINATED:
            case PA_ERR_KILLED:
                return AudioError::Code::noServer;
            case PA_ERR_NOENTITY:
                return AudioError::Code::noDevice;
            case PA_ERR_TIMEOUT:
                return AudioError::Code::timedOut;
            case PA_ERR_NOTSUPPORTED:
            case PA_ERR_INVALID:
                return AudioError::Code::unsupported;
            default:
                return AudioError::Code::refused;
        }
    }();
    return {code, error};
}

// Sleeps in pa_threaded_mainloop_wait, which releases the lock and holds it again on return, so
// `done` runs under the lock. A signal wakes the waiters whatever it was meant for, hence the loop
// that asks `done` again after each one.
bool PulseConnection::waitUntil(const std::function<bool()>& done, double seconds) {
    // The loop's thread cannot wait for itself, and without a context there is nothing to wait
    // for, so the present state is the answer.
    if (onLoopThread() || !context_) return done();
    Deadline deadline{.mainloop = mainloop_.get(), .passed = false};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(mainloop_.get());
    // The deadline counts on libpulse's own clock, not on the Env's: 2.0 seconds are 2,000,000
    // microseconds from now.
    pa_time_event* timer = pa_context_rttime_new(
        context_.get(), pa_rtclock_now() + static_cast<pa_usec_t>(seconds * kMicrosecondsPerSecond),
        &deadlinePassed, &deadline);
    bool answered = false;
    for (;;) {
        // Asked before the deadline is looked at, so an answer that arrives together with the
        // time-out still counts.
        if (done()) {
            answered = true;
            break;
        }
        if (deadline.passed) break;
        // Checked for null in each round, as another caller may have dropped the context while
        // this one slept. A failed context sends no more replies, so waiting for the deadline
        // would be pointless.
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) {
            answered = done();
            break;
        }
        pa_threaded_mainloop_wait(mainloop_.get());
    }
    // The timer points to `deadline` on this stack. It is freed with the lock held, so it cannot
    // fire once this function has returned.
    if (timer != nullptr) api->time_free(timer);
    return answered;
}

// Takes over the operation. Null means that libpulse could not even start the request, and the
// context knows why.
Expected<void, AudioError> PulseConnection::await(pa_operation* started) {
    if (started == nullptr) return Unexpected(contextError());
    const pulse::Operation operation(started);
    const bool finished = waitUntil(
        [&operation] { return pa_operation_get_state(operation.get()) == PA_OPERATION_DONE; });
    if (finished) return {};
    // After this libpulse no longer calls the request's callback, whose userdata is on the
    // caller's stack and about to go.
    pa_operation_cancel(operation.get());
    // A context that is still good means the server was merely silent too long; otherwise the
    // context's own error tells why it failed.
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get())))
        return Unexpected(errorOf(PA_ERR_TIMEOUT));
    return Unexpected(contextError());
}

void PulseConnection::signal() const {
    pa_threaded_mainloop_signal(mainloop_.get(), 0);
}

bool PulseConnection::onLoopThread() const {
    return pa_threaded_mainloop_in_thread(mainloop_.get()) != 0;
}

Expected<PulseConnection::Defaults, AudioError> PulseConnection::defaults() {
    if (onLoopThread()) return Unexpected(errorOf(PA_ERR_BADSTATE));
    const auto held = lock();
    if (auto ready = readyLocked(); !ready) return Unexpected(ready.error());
    ServerRead read{.connection = this, .defaults = std::nullopt, .complete = false};
    if (auto done = await(pa_context_get_server_info(context_.get(), &readServer, &read)); !done)
        return Unexpected(done.error());
    if (!read.complete || !read.defaults) return Unexpected(contextError());
    return *read.defaults;
}

// The Info type selects the callback and the conversion, and the function passed is the libpulse
// request. As in the three reads below, the caller may block for a connection attempt and then for
// the reply.
Expected<std::vector<PulseConnection::Device>, AudioError> PulseConnection::sinks() {
    return list<pa_sink_info, Device>(*this, pa_context_get_sink_info_list);
}

Expected<std::vector<PulseConnection::Device>, AudioError> PulseConnection::sources() {
    return list<pa_source_info, Device>(*this, pa_context_get_source_info_list);
}

Expected<std::vector<PulseConnection::StreamInfo>, AudioError> PulseConnection::sinkInputs() {
    return list<pa_sink_input_info, StreamInfo>(*this, pa_context_get_sink_input_info_list);
}

Expected<std::vector<PulseConnection::StreamInfo>, AudioError> PulseConnection::sourceOutputs() {
    return list<pa_source_output_info, StreamInfo>(*this, pa_context_get_source_output_info_list);
}

// Tokens start at 1 and are not reused, so 0 never names an observer. The map is ordered by token,
// so observers are called in the order they were added.
std::uint64_t PulseConnection::addObserver(Observer observer) {
    std::lock_guard guard(observersMutex_);
    const std::uint64_t token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

// An unknown token does nothing. A dispatch under way works on its own copy, so the observer may
// still be called after this returns.
void PulseConnection::removeObserver(std::uint64_t token) {
    std::lock_guard guard(observersMutex_);
    observers_.erase(token);
}

void PulseConnection::post(std::function<void()> work) {
    events_.async(std::move(work));
}

// Copies the observers under the mutex and calls them without it, so that an observer can add or
// remove observers without a deadlock.
void PulseConnection::dispatch(Event event, std::uint32_t index) {
    std::vector<Observer> observers;
    {
        std::lock_guard guard(observersMutex_);
        for (const auto& [token, observer] : observers_)
            observers.push_back(observer);
    }
    for (const auto& observer : observers)
        observer(event, index);
}

void PulseConnection::onContextState(pa_context* context, void* userdata) {
    // Every connection's state changes reach libpulse's thread, which blocks all signals: from
    // the first one on, a fault there is reported. On any other thread this changes nothing.
    letFaultsThrough();
    auto* self = static_cast<PulseConnection*>(userdata);
    // Wakes connectLocked, whose wait depends on the context's state.
    self->signal();
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || !self->wasReady_) return;
    // The server went away (or dropped us): say so once, and keep trying to get it back.
    self->wasReady_ = false;
    try {
        // Handed to the events queue because this thread may neither take the lock nor block in an
        // observer. Observers hear of the loss before the first retry is planned, with the wait
        // set back to half a second.
        self->post([weak = self->weak_from_this()] {
            const auto strong = weak.lock();
            if (!strong) return;
            strong->dispatch(Event::connectionLost, 0);
            const auto held = strong->lock();
            strong->retryWait_ = kFirstRetrySeconds;
            strong->scheduleReconnectLocked();
        });
    } catch (...) {
        // Nothing may leave a libpulse callback; the next read connects again by itself.
    }
}

void PulseConnection::onSubscription(pa_context*, pa_subscription_event_type_t type,
                                     std::uint32_t index, void* userdata) {
    auto* self = static_cast<PulseConnection*>(userdata);
    // One value packs what changed and how: a sink that was removed has the sink facility and the
    // remove kind, and becomes devicesChanged.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    std::optional<Event> event;
    switch (facility) {
        case PA_SUBSCRIPTION_EVENT_SERVER:
            event = Event::serverChanged;
            break;
        case PA_SUBSCRIPTION_EVENT_SINK:
        case PA_SUBSCRIPTION_EVENT_SOURCE:
            // Volume and state changes are no change of the device list.
            if (kind != PA_SUBSCRIPTION_EVENT_CHANGE) event = Event::devicesChanged;
            break;
        case PA_SUBSCRIPTION_EVENT_SINK_INPUT:
            // Whatever is neither new nor removed counts as a change of the stream.
            event = kind == PA_SUBSCRIPTION_EVENT_NEW      ? Event::playbackStreamAdded
                    : kind == PA_SUBSCRIPTION_EVENT_REMOVE ? Event::playbackStreamRemoved
                                                           : Event::playbackStreamChanged;
            break;
        default:
            break;
    }
    if (!event) return;
    try {
        // The index is that of the sink, source or stream the server named, and goes to the
        // observers untouched. The object may be gone by the time they look it up.
        self->post([weak = self->weak_from_this(), event = *event, index] {
            if (const auto strong = weak.lock()) strong->dispatch(event, index);
        });
    } catch (...) {
        // Nothing may leave a libpulse callback; a lost event is a missed notice, no more.
    }
}

}  // namespace varn
