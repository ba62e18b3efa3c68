// Owning handles for the libpulse objects the sound-server layers use, and the lock of the
// threaded main loop. libpulse's own calls are made only with that lock held (or on the main
// loop's thread, inside its callbacks, where libpulse holds it); the lock is recursive but may
// never be taken on the main loop's thread. Not thread-safe by themselves: the lock is.
#pragma once

#include <pulse/pulseaudio.h>

#include <memory>

namespace varn::pulse {

struct MainloopFree {
    void operator()(pa_threaded_mainloop* mainloop) const {
        // Joins the main loop's thread; must not be called with the lock held.
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
    }
};
using Mainloop = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;

struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
using Context = std::unique_ptr<pa_context, ContextRelease>;

struct StreamRelease {
    void operator()(pa_stream* stream) const {
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_moved_callback(stream, nullptr, nullptr);
        pa_stream_set_suspended_callback(stream, nullptr, nullptr);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_CREATING || state == PA_STREAM_READY) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};
using Stream = std::unique_ptr<pa_stream, StreamRelease>;

struct OperationRelease {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
using Operation = std::unique_ptr<pa_operation, OperationRelease>;

struct ProplistFree {
    void operator()(pa_proplist* proplist) const { pa_proplist_free(proplist); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistFree>;

// The main loop's lock for one scope.
class MainloopLock {
public:
    explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) {
        pa_threaded_mainloop_lock(mainloop_);
    }
    ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

private:
    pa_threaded_mainloop* mainloop_;
};

}  // namespace varn::pulse
